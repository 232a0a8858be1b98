// ConnectCallback: the process-wide receiver of connection outcomes. It keeps
// the listener of the pending connect, the client it belongs to, the user id
// that the server reported and the finished flag, under one lock that orders
// connect against the acknowledgement path. The dispatch thread drives it with
// each CONNACK and each status event of the channel; the channel itself calls
// result() for the outcomes it decides at once (30015, 30018).
#pragma once

#include <string>

#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

class ZCloudClient;

class ConnectCallback final : public ICallback {
public:
    // The process's receiver, which every channel reports to; tests of the
    // connect flow make their own.
    static ConnectCallback& instance();
    ConnectCallback() = default;

    // Starts a connect. When an earlier connect with a listener is still
    // pending and `listener` is given, nothing changes and the answer is
    // false: the caller reports 30015. Otherwise the listener becomes the
    // pending one and, when given, the connect is marked pending.
    bool begin(ConnectAckListener* listener, ZCloudClient* client);

    // Drops the pending listener; marks the connect finished when the link
    // channel reported that it closed, else keeps the previous mark.
    void abandon(bool channel_closed);

    ConnectAckListener* pending_listener() const;
    ZCloudClient* client() const;
    // True when no connect is pending.
    bool finished() const;
    // The user id of the acknowledgement being handled (empty between them).
    std::string reported_user_id() const;

    // A non-empty user id reported by the server.
    void setData(const uint8_t* data, size_t length) override;
    // Finishes a connect with `code` (0: accepted): opens the reported user's
    // database, reports storage readiness once per connect, sets the client's
    // connection state and tells the pending listener onConnectResult(code,
    // user id, value1, value2, text2) or, without one, the client's
    // exception path (code, value1, text2). `text` is not passed on.
    void result(int32_t code, const std::string& text, int32_t value1, int32_t value2,
                const std::string& text2) override;
    // The server time at acceptance (value, ms); the text is ignored.
    void setExtra(const std::string& text, int64_t value) override;

private:
    // The client of the pending connect, else the current client.
    ZCloudClient* target_client() const;

    mutable Mutex mutex_;
    ConnectAckListener* listener_ GUARDED_BY(mutex_) = nullptr;
    ZCloudClient* client_ GUARDED_BY(mutex_) = nullptr;
    std::string user_id_ GUARDED_BY(mutex_);
    bool finished_ GUARDED_BY(mutex_) = true;
};

}  // namespace ZeltCloud
