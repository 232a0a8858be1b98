/*
 * Opens a listening TCP socket on an IPv4 or IPv6 literal, then runs one acceptor thread that
 * polls that socket and a self-pipe. Each accepted descriptor gets its own worker thread, which
 * calls the serve function and then closes the descriptor. stop() writes one byte to the pipe,
 * which ends the acceptor's poll and stays readable for any worker polling it. It joins the
 * acceptor before the workers, so no new worker can be added while they are being joined.
 */
#include "devserver/accept/accept_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ZeltDev {

AcceptLoop::~AcceptLoop() { stop(); }

bool AcceptLoop::start(const std::string& host, uint16_t port, Serve serve) {
    if (listen_fd_ >= 0) return false;
    // Any colon selects IPv6, e.g. "::1". The host must be a numeric address, because inet_pton
    // does not resolve names.
    const bool v6 = host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len = 0;
    bool parsed = false;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        parsed = ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) == 1;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        parsed = ::inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1;
        len = sizeof *a;
    }
    // getsockname reads back the real address, which gives the port the kernel chose when `port`
    // is 0.
    if (!parsed || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ::close(fd);
        return false;
    }
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        wake_pipe_[0] = wake_pipe_[1] = -1;
        return false;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    serve_ = std::move(serve);
    listen_fd_ = fd;
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_connections(); });
    return true;
}

void AcceptLoop::stop() {
    if (listen_fd_ < 0) return;
    stopping_ = true;
    const char c = 0;
    (void)!::write(wake_pipe_[1], &c, 1);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    listen_fd_ = -1;
    wake_pipe_[0] = wake_pipe_[1] = -1;
}

void AcceptLoop::accept_connections() {
    while (!stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A wake byte ends the loop even if a connection is also waiting; that connection is left
        // unaccepted.
        if (n < 0 || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop polls again.
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(workers_mutex_);
        // The worker list is guarded because stop() swaps it out from another thread.
        workers_.emplace_back([this, fd] {
            serve_(fd);
            ::close(fd);
        });
    }
}

}  // namespace ZeltDev
