// Loopback listeners and a recording TcpSocket for the socket-layer tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "imlib/net/complex_connection.h"
#include "imlib/net/tcp_socket.h"
#include "tests/support/loopback.h"

namespace ZeltCloud {

// A TCP listener on 127.0.0.1 at a free port.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16) { fd_ = listen_loopback(backlog, &port_); }
    ~LoopbackListener() {
        for (int f : fillers_) ::close(f);
        if (fd_ != -1) ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Waits (bounded) for one connection and returns its fd, or -1.
    int accept_one(int wait_ms = 2000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Closes the listening socket: further connects are refused.
    void stop() {
        ::close(fd_);
        fd_ = -1;
    }
    // Fills the accept queue of a backlog-0 listener: further SYNs are
    // dropped, so a connect to it neither completes nor fails.
    bool fill_accept_queue() {
        const int f = connect_loopback(port_);
        if (f < 0) return false;
        fillers_.push_back(f);
        return true;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// Reads everything available from fd until `want` bytes arrived or the wait
// runs out.
inline std::vector<uint8_t> read_bytes(int fd, size_t want, int wait_ms = 2000) {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) break;
        long n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Records every callback; claims the race on on_connected, as the channel
// socket does.
class RecordingSocket : public TcpSocket {
public:
    RecordingSocket(ISocketHandler* h, int64_t timeout_ms) : TcpSocket(h, timeout_ms), race_(current_race_number()) {}

    void on_connected() override {
        std::lock_guard<std::mutex> l(m);
        ++connected_calls;
        claim_race_win(race_, fd());
    }
    void on_connect_failed(int error) override {
        std::lock_guard<std::mutex> l(m);
        connect_failed.push_back(error);
    }
    void on_disconnected(int error) override {
        std::lock_guard<std::mutex> l(m);
        disconnected.push_back(error);
    }
    void on_raw_data(const uint8_t* b, size_t n) override {
        std::lock_guard<std::mutex> l(m);
        data.insert(data.end(), b, b + n);
    }
    void on_deletion_queued() override { ++deletion_queued; }

    // When >= 0: bytes the "kernel" still accepts before refusing with
    // would-block.
    long send_budget = -1;

    std::mutex m;
    int connected_calls = 0;
    std::vector<int> connect_failed;
    std::vector<int> disconnected;
    std::vector<uint8_t> data;
    int deletion_queued = 0;

protected:
    long raw_send(int fd, const uint8_t* b, size_t n) override {
        if (send_budget < 0) return TcpSocket::raw_send(fd, b, n);
        if (send_budget == 0) {
            errno = EAGAIN;
            return -1;
        }
        long take = long(n) < send_budget ? long(n) : send_budget;
        long s = TcpSocket::raw_send(fd, b, size_t(take));
        if (s > 0) send_budget -= s;
        return s;
    }

private:
    uint32_t race_;
};

}  // namespace ZeltCloud
