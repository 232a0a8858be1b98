// AcceptLoop: the listening side the development HTTP server and the TLS
// front share: a socket on a loopback address, a thread that accepts on it
// and one thread per connection running the owner's serve function (the loop
// closes the connection when it returns). stop() wakes every thread through
// one pipe, which connection threads may poll beside their own sockets, and
// joins them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZeltDev {

class AcceptLoop {
public:
    using Serve = std::function<void(int fd)>;

    AcceptLoop() = default;
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Listens on `host` ("127.0.0.1" or "::1") and `port` (0: any free port)
    // and starts accepting. False when already running or it cannot listen.
    bool start(const std::string& host, uint16_t port, Serve serve);
    // Stops accepting, wakes and joins every thread; the loop may be started
    // again afterwards.
    void stop();

    bool running() const { return listen_fd_ >= 0; }
    bool stopping() const { return stopping_.load(); }
    uint16_t port() const { return port_; }
    // Readable once stop() has begun.
    int wake_fd() const { return wake_pipe_[0]; }

private:
    void accept_connections();

    Serve serve_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex workers_mutex_;
    std::vector<std::thread> workers_;
};

}  // namespace ZeltDev
