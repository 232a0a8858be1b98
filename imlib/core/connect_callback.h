// The process-wide record of the connect that awaits its outcome: the
// listener of the pending connect, the client it belongs to and the finished
// flag, under one lock that orders connect against the acknowledgement path.
#pragma once

#include <mutex>

#include "imlib/core/listeners.h"

namespace ZeltCloud {

class ZCloudClient;

class ConnectCallback {
public:
    static ConnectCallback& instance();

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

private:
    mutable std::mutex mutex_;
    ConnectAckListener* listener_ = nullptr;
    ZCloudClient* client_ = nullptr;
    bool finished_ = true;
};

}  // namespace ZeltCloud
