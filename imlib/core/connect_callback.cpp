#include "imlib/core/connect_callback.h"

namespace ZeltCloud {

ConnectCallback& ConnectCallback::instance() {
    static ConnectCallback callback;
    return callback;
}

bool ConnectCallback::begin(ConnectAckListener* listener, ZCloudClient* client) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_ && listener) return false;
    listener_ = listener;
    if (listener) {
        finished_ = false;
        client_ = client;
    }
    return true;
}

void ConnectCallback::abandon(bool channel_closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = nullptr;
    if (channel_closed) finished_ = true;
}

ConnectAckListener* ConnectCallback::pending_listener() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_;
}

ZCloudClient* ConnectCallback::client() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_;
}

bool ConnectCallback::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

}  // namespace ZeltCloud
