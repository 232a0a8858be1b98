// The development server's link side: listens on loopback, speaks the server
// half of the link protocol (CONNECT/CONNACK by the token rule of token_rule.h,
// PINGREQ/PINGRESP, PUBLISH/PUBACK and QUERY/QUERYACK through topic handlers,
// DISCONNECT) and injects faults for tests. One thread serves every connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/link/topic_handler.h"

namespace ZeltDev {

// Faults applied to what the server sends; may be changed while it runs.
// Delays count on the process clock (ZeltCloud::clock().tick_ms()).
struct LinkFaults {
    std::vector<size_t> split_at;  // cut every outgoing frame at these byte offsets
    int64_t connack_delay_ms = 0;
    bool withhold_connack = false;  // held until release_withheld()
    bool withhold_pingresp = false;
    int64_t pingresp_delay_ms = 0;
    bool withhold_acks = false;     // PUBACK and QUERYACK
    int64_t ack_delay_ms = 0;
    int corrupt_checksums = 0;      // the next n frames carry a wrong checksum
    bool publish_after_disconnect = false;  // answer DISCONNECT with a PUBLISH first
    // QUERYACK of this topic is padded to `large_query_bytes` of payload and
    // streamed: the first `large_first_chunk` frame bytes at once, then one
    // chunk of `large_chunk` bytes each `large_chunk_interval_ms` of the clock.
    std::string large_query_topic;
    size_t large_query_bytes = 0;
    size_t large_first_chunk = 16;
    size_t large_chunk = 4096;
    int64_t large_chunk_interval_ms = 1000;
};

// What the server has seen, for tests and the console.
struct LinkStats {
    int connections = 0;
    int connects = 0;
    int pings = 0;
    int publishes = 0;
    int queries = 0;
    int pubacks = 0;     // client PUBACKs of server pushes
    int querycons = 0;
    int disconnects = 0;
    int last_disconnect_reason = -1;
    int bad_digests = 0;
    int corrupt_streams = 0;
    int open_sessions = 0;
    // Fields of the last CONNECT.
    uint8_t connect_flags = 0;
    std::string client_id, will_topic, will_message, app_key, token, extra;
};

struct LinkServerOptions {
    uint16_t port = 0;    // 0: any free port
    int environment = 0;  // which link key (0 default, 1 second)
};

class LinkServer {
public:
    explicit LinkServer(LinkServerOptions options = {});
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Binds 127.0.0.1 and starts serving; false (with `error`) on failure.
    bool start(std::string* error = nullptr);
    void stop();
    uint16_t port() const { return port_; }

    void register_handler(const std::string& topic, std::shared_ptr<TopicHandler> handler);
    void set_faults(const LinkFaults& faults);
    LinkFaults faults() const;
    // Sends every frame held back by a withhold fault.
    void release_withheld();
    // Closes every client connection at once.
    void close_connections();
    // Pushes a server PUBLISH to every accepted session.
    void push_publish(const std::string& topic, const std::string& target_id, const std::string& payload,
                      int qos = 1);
    // Sends DISCONNECT(status, text) to every accepted session, then closes it.
    void disconnect_clients(uint16_t status, const std::string& text);
    // Sends any frame (header byte and plain body) to every accepted session.
    void push_frame(uint8_t header, const std::string& body);
    LinkStats stats() const;

private:
    struct Session;
    struct Outgoing;

    void run();
    void accept_client();
    bool read_client(Session& s);  // false when the connection is to end
    void handle_frame(Session& s, const struct ClientFrame& frame);
    void queue(Session& s, std::string frame, bool withheld, int64_t due_ms, bool streamed = false);
    bool flush(Session& s);  // false when the connection broke
    bool send_all(int fd, const char* data, size_t n);
    std::string frame(uint8_t header, std::string body);

    LinkServerOptions options_;
    const uint8_t* key_;
    std::atomic<uint16_t> port_{0};
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;  // everything below
    LinkFaults faults_;
    LinkStats stats_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::map<std::string, std::shared_ptr<TopicHandler>> handlers_;
    std::shared_ptr<TopicHandler> default_handler_;
    uint16_t next_push_id_ = 0;
};

}  // namespace ZeltDev
