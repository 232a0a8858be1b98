// The development server's link side: listens on loopback, speaks the server
// half of the link protocol (CONNECT/CONNACK by the token rule of token_rule.h,
// PINGREQ/PINGRESP, PUBLISH/PUBACK and QUERY/QUERYACK through topic handlers,
// DISCONNECT) and injects faults for tests. One thread serves every connection.
//
// With `messaging` on, a MessageHub (message_hub.h) answers every topic that
// has no registered handler of its own:
//  - PUBLISH on a message topic ("ppMsg", "pdMsg", "pgMsg", "chatMsg", "pcMsg",
//    "pmcMsg", "pmpMsg", "prMsg", each with an optional S/N/P suffix) is
//    decoded as an UpStreamMessage and acknowledged with a fresh uid "MSG-<n>"
//    and its server time (ms, unique and increasing even on a still clock).
//    The PUBACK status is 0 unless a test chose one (set_topic_status,
//    queue_next_status); a status other than 0 and 21502 refuses the message:
//    no uid, nothing kept. Undecodable messages get status 1.
//  - Recipients: the target id for categories 1, 5, 7, 8; the `users` listed
//    (or the members given by set_group) for 2, 3, 12; the sender never.
//    Each recipient's inbox keeps the message; so does the sender's, as a
//    sent copy (direction 1) for her other devices. Chatroom messages (4) go
//    to the chatroom's log only, read by "chrmPull" (the newest `count` after
//    `syncTime`) and "qryCHMsg"; members ("joinChrm", "joinChrmR" for an
//    existing chatroom, "exitChrm") get "s_ntf" type 2 with the chatroom id.
//  - Delivery to online sessions of a recipient: kPush sends the message
//    whole ("s_msg", a DownStreamMessage); kNotify sends "s_ntf" (NotifyMsg
//    type 1 with the message time) and the client pulls; kAuto (default)
//    pushes whole only to a session whose last "pullMsg" drained its inbox
//    and that was not notified since, so a client never gets a message whole
//    before its first sync is over. The sender's other sessions get the
//    UpStreamMessage as "<stem>Msg" (qos 1), followed by a PUBACK with the dup
//    flag that confirms it with the uid and time.
//  - Mentions: a recipient's copy of a message, pushed ("s_msg") or listed by
//    "pullMsg", has bit 6 (64) of its status word set when the content is a
//    JSON object whose "mentionedInfo" object has "type" 1 (everyone) or a
//    "userIdList" array holding that recipient's user id. Content that does
//    not parse, or is shaped otherwise, mentions nobody. The stored message
//    (messages()), sent copies, chatroom and history answers keep the status
//    word as accepted.
//  - "pullMsg": inbox entries newer than `syncTime` (received) or `syncSend`
//    (sent copies), oldest first, at most `batch` (default 200); `hasMsg` is
//    1 when the answer ends the inbox and 0 while more remain, as the client
//    reads it; `syncTime` is the newest received time listed.
//  - "qry*Msg": the conversation's messages, `count` (default 20) before
//    `time` newest first (order 0; time 0: from the newest) or after `time`
//    oldest first (order 1); `syncTime` is the last listed, `hasMsg` 1 while
//    more remain. "clean*Msg" hides, for the asking user only, the
//    conversation up to `time` (0: everything so far).
// Test switches: set_delivery, set_batch, set_topic_status, queue_next_status,
// set_group on messages(); disconnect_user, push_status here.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/link/message_hub.h"
#include "devserver/link/topic_handler.h"
#include "devserver/tls/tls_terminator.h"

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
    // A session the server ends (disconnect_user, disconnect_clients) sends
    // its DISCONNECT but keeps its socket open until the client closes it.
    bool linger_after_disconnect = false;
    // QUERYACK of this topic is padded to `large_query_bytes` of payload and
    // streamed: the first `large_first_chunk` frame bytes at once, then one
    // chunk of `large_chunk` bytes each `large_chunk_interval_ms` of the clock.
    std::string large_query_topic;
    size_t large_query_bytes = 0;
    size_t large_first_chunk = 16;
    size_t large_chunk = 4096;
    int64_t large_chunk_interval_ms = 1000;
    // Acknowledgements of these topics are held until release_withheld()
    // (the request itself is handled).
    std::set<std::string> withhold_topics;
    // Requests of these topics are not handled but answered at once with the
    // chosen status (and no payload).
    std::map<std::string, uint16_t> topic_status;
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
    // Serve chat messages, inboxes and history with a MessageHub (off: every
    // topic without a registered handler is echoed).
    bool messaging = false;
    DeliveryMode delivery = DeliveryMode::kAuto;
    size_t batch = 200;  // messages per pullMsg answer
    // TLS listener: with a certificate (chain) and key in PEM files, the
    // server also listens on 127.0.0.1:`tls_port` (0: any free port) and
    // serves the link over TLS there.
    std::string tls_cert;
    std::string tls_key;
    uint16_t tls_port = 0;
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
    // The TLS listener's port; 0 without one.
    uint16_t tls_port() const;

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
    // Sends DISCONNECT(status, text) to the sessions of one user, then closes them.
    void disconnect_user(const std::string& user_id, uint16_t status, const std::string& text);
    // Pushes a status change ("s_stat" with a UserInfo) to the sessions of
    // `to_user`; false when messaging is off.
    bool push_status(const std::string& to_user, const std::string& user_id, const std::string& user_name);
    // Sends pushes a test built (for example MessageHub::set_chatroom_status)
    // to their sessions.
    void send_pushes(const std::vector<LinkPush>& pushes);
    // The messaging side; null when messaging is off.
    MessageHub* messages() const { return hub_.get(); }
    LinkStats stats() const;

private:
    struct Session;
    struct Outgoing;

    void run();
    void accept_client();
    bool read_client(Session& s);  // false when the connection is to end
    bool peer_still_open(Session& s);  // a lingering session: false once the client has gone
    void handle_frame(Session& s, const struct ClientFrame& frame);
    void queue(Session& s, std::string frame, bool withheld, int64_t due_ms, bool streamed = false);
    bool flush(Session& s);  // false when the connection broke
    bool send_all(int fd, const char* data, size_t n);
    std::string frame(uint8_t header, std::string body);
    std::string publish_frame(const std::string& topic, const std::string& target_id, const std::string& payload,
                              int qos);
    void queue_pushes(const std::vector<LinkPush>& pushes);
    void drop_session(Session& s);

    LinkServerOptions options_;
    const uint8_t* key_;
    std::atomic<uint16_t> port_{0};
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::unique_ptr<TlsTerminator> tls_;  // set by start, reset by stop (owner thread only)

    mutable std::mutex mutex_;  // everything below
    LinkFaults faults_;
    LinkStats stats_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::map<std::string, std::shared_ptr<TopicHandler>> handlers_;
    std::shared_ptr<TopicHandler> default_handler_;
    std::shared_ptr<MessageHub> hub_;  // set at construction, never replaced
    uint16_t next_push_id_ = 0;
    uint64_t next_session_id_ = 1;
};

}  // namespace ZeltDev
