// CCommand: base of every request the client makes of the messaging server.
// A command is made with make_unique and given to start(), which ties it to
// its client, lets it encode its request and hands it to the channel. The
// channel's waiter holds it until it is answered once through the ICallback
// operations; it decodes its response on success, reports to its listener in
// finish and is freed by whoever holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imlib/base/listeners.h"
#include "imlib/protocol/command_codes.h"
#include "imlib/protocol/command_host.h"
#include "imlib/protocol/pb_environment.h"

namespace ZeltCloud {

class CCommand : public ICallback {
public:
    // Keeps a copy of the response body (plus a terminating 0 byte); ignored
    // for a missing or empty body.
    void setData(const uint8_t* data, size_t length) override;
    // Stores the status. For status 0 or 21502 reads `text` as the server
    // date (10 characters or fewer: seconds, longer: milliseconds), stores it
    // as the server time, updates the client's delta time when it is not 0,
    // and runs on_success. Then, whatever the status, runs finish.
    void result(int32_t status, const std::string& text, int32_t value1, int32_t value2,
                const std::string& text2) override;
    // For a PUBACK: the message uid.
    void setExtra(const std::string& text, int64_t value) override;

    // Ties the command to `host` (copying the user id), lets it encode its
    // request (send) and hands it to the host's channel, which owns it from
    // then on. True when it was handed to the channel; false when it failed
    // before (already reported to its listener; the command is freed).
    static bool start(std::unique_ptr<CCommand> command, ICommandHost* host);
    // Ties the command to its client and copies the user id; ignored for
    // null. start() does this itself; alone it serves to drive a command's
    // answer directly.
    void attach(ICommandHost* host);

    // Server date text of an acknowledgement as milliseconds; 0 when it holds
    // no number.
    static int64_t parse_server_date(const std::string& text);

    // Commands currently alive in the process (leak checks).
    static int live_commands() { return live_.load(); }

    int32_t status() const { return status_; }
    int64_t server_time() const { return server_time_; }
    const std::string& extra() const { return extra_; }

    ~CCommand() override;
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

protected:
    CCommand();

    // Encodes the request and ends with send_encoded, send_request or
    // request_publish; or reports its failure to the listener and returns
    // false. Called by start() only.
    virtual bool send() = 0;
    // Decodes the response (status 0 or 21502 only). Default: nothing.
    virtual void on_success() {}
    // Reports to the listener.
    virtual void finish() = 0;

    // Encodes a request of `type_name` with the fields `fill` sets. 0 with the
    // bytes in *out; 33001 when the client has no protobuf environment; 30017
    // for an unknown type or a field that could not be set.
    int32_t encode_request(const char* type_name, const std::function<void(PbWriter&)>& fill,
                           std::string* out) const;
    // Whether a request of `type_name` can be encoded: 0, else the code
    // encode_request fails with (33001 without environment, 30017 when the
    // schema has no such type). For requests written straight to the wire.
    int32_t request_type_known(const char* type_name) const;
    // Reads the response body as `type_name`: 0 with the reader in *out,
    // 33001 without environment, 30017 when the body does not decode.
    int32_t decode_response(const char* type_name, std::unique_ptr<PbReader>* out) const;
    // Ends send(): with `code` 0 asks for `body` to go out as a QUERY on
    // `topic` for `target` and returns true; otherwise logs
    // "P-code-C;;;<log_name>;;;<code>", passes the code to `on_error` when
    // given and returns false.
    bool send_encoded(int32_t code, std::string body, const char* topic, const std::string& target,
                      const char* log_name, const std::function<void(int32_t)>& on_error = nullptr);
    // encode_request followed by send_encoded.
    bool send_request(const char* type_name, const std::function<void(PbWriter&)>& fill, const char* topic,
                      const std::string& target, const char* log_name,
                      const std::function<void(int32_t)>& on_error = nullptr);
    // Ends send() of a command that goes out as a PUBLISH.
    void request_publish(const std::string& topic, const std::string& target, int32_t qos, std::string body);
    // Reads a pulled "HistoryMessagesO" answer with the client's sync side.
    // Returns the sync side with the reader in *out; null after setting the
    // status to the failure (33001 without sync side or environment, 30017
    // when the body does not decode).
    ISyncHost* decode_history_messages(std::unique_ptr<PbReader>* out);

    ICommandHost* host() const { return host_; }
    const std::string& user_id() const { return user_id_; }
    // Response body without its terminating 0, and its length.
    const uint8_t* data() const { return data_.empty() ? nullptr : data_.data(); }
    size_t data_length() const { return data_.empty() ? 0 : data_.size() - 1; }
    void set_status(int32_t status) { status_ = status; }

private:
    // The request send() asked for, handed to the channel by start().
    struct Request {
        bool publish = false;
        std::string topic;
        std::string target;
        int32_t qos = 1;
        std::string body;
    };

    static std::atomic<int> live_;
    std::optional<Request> request_;
    std::vector<uint8_t> data_;
    int64_t server_time_ = 0;
    int32_t status_ = 0;
    ICommandHost* host_ = nullptr;
    std::string user_id_;
    std::string extra_;
};

}  // namespace ZeltCloud
