/*
 * Reads the kernel routing table over netlink and runs the thread that reports when a default
 * route appears or disappears. open() binds one socket to the IPv4 and IPv6 route-change groups
 * and pairs it with an eventfd. waitChange() polls both and returns true when a burst of messages
 * touches a default route. hasDefaultRoute() dumps both families on a fresh socket and counts the
 * default routes of the main table. The watcher thread reads the first state, then re-reads it
 * after each change and reports only when the state flips. Its destructor signals the eventfd
 * through close() before it joins.
 */
#include "imlib/app/route_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ZeltIM {
namespace {

// Size of each receive buffer, for dump answers as well as change bursts.
constexpr size_t kReceiveBytes = 32768;

// Calls f(header) for each whole message of a netlink buffer; false when a
// length does not fit the buffer.
template <class F>
bool each_message(const uint8_t* data, size_t size, F&& f) {
    size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // The header is copied out because the bytes at the offset need not be aligned for
        // nlmsghdr.
        std::memcpy(&header, data + offset, sizeof header);
        // A length shorter than a header would stop the loop from advancing. One longer than what
        // is left would read past the buffer. Either makes the result false.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) return false;
        if (!f(header, data + offset)) return false;
        offset += NLMSG_ALIGN(header.nlmsg_len);
        // The padding added by NLMSG_ALIGN can carry the offset past size. For example, with size
        // 35 and a length of 34 the offset becomes 36, and breaking here keeps size - offset from
        // wrapping.
        if (offset > size) break;
    }
    return true;
}

// The route header of a route message, when it is whole.
bool route_of(const nlmsghdr& header, const uint8_t* message, rtmsg* route) {
    // The payload must hold a whole rtmsg after the header before it is copied.
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    std::memcpy(route, message + NLMSG_HDRLEN, sizeof *route);
    return true;
}

bool is_default(const rtmsg& route) {
    // A default route has prefix length 0, lives in the main table, is unicast, and is IPv4 or
    // IPv6.
    return route.rtm_dst_len == 0 && route.rtm_table == RT_TABLE_MAIN &&
           (route.rtm_family == AF_INET || route.rtm_family == AF_INET6) && route.rtm_type == RTN_UNICAST;
}

bool send_dump_request(int fd, uint32_t sequence, int family) {
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.route.rtm_family = static_cast<unsigned char>(family);
    // A partial send counts as failure.
    return ::send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request);
}

}  // namespace

bool count_default_routes(const uint8_t* data, size_t size, int* count, bool* done) {
    return each_message(data, size, [&](const nlmsghdr& header, const uint8_t* message) {
        // NLMSG_DONE marks the end of the dump, but any messages that follow it in the same buffer
        // are still read.
        if (header.nlmsg_type == NLMSG_DONE) {
            *done = true;
            return true;
        }
        // An error message makes the whole call false.
        if (header.nlmsg_type == NLMSG_ERROR) return false;
        rtmsg route;
        if (header.nlmsg_type == RTM_NEWROUTE && route_of(header, message, &route) && is_default(route)) ++*count;
        return true;
    });
}

bool touches_default_route(const uint8_t* data, size_t size) {
    bool touched = false;
    // Malformed bytes and error messages are ignored here; only default-route additions and
    // deletions already read count.
    each_message(data, size, [&](const nlmsghdr& header, const uint8_t* message) {
        rtmsg route;
        if ((header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE) &&
            route_of(header, message, &route) && is_default(route))
            touched = true;
        return true;
    });
    return touched;
}

std::unique_ptr<NetlinkRouteSource> NetlinkRouteSource::open() {
    const int events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (events < 0) return nullptr;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Subscribes to route changes of both families, so changes arrive on this socket without a
    // request.
    local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If either descriptor fails, both are closed and the source is null.
    if (wake < 0 || ::bind(events, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(events);
        if (wake >= 0) ::close(wake);
        return nullptr;
    }
    return std::unique_ptr<NetlinkRouteSource>(new NetlinkRouteSource(events, wake));
}

NetlinkRouteSource::NetlinkRouteSource(int events_fd, int wake_fd) : events_fd_(events_fd), wake_fd_(wake_fd) {}

NetlinkRouteSource::~NetlinkRouteSource() {
    ::close(events_fd_);
    ::close(wake_fd_);
}

bool NetlinkRouteSource::hasDefaultRoute() {
    // A socket of its own for the dump, so that change messages never mix in.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    int count = 0;
    std::vector<uint8_t> buffer(kReceiveBytes);
    for (int family : {AF_INET, AF_INET6}) {
        // Each request takes the next sequence number. A failed send skips the remaining family.
        if (!send_dump_request(fd, sequence_++, family)) break;
        bool done = false;
        // A dump can span several receives, so reading goes on until NLMSG_DONE.
        while (!done) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            // A closed socket, a failed receive, or a malformed or error answer ends this family's
            // read; whatever was counted so far is kept.
            if (n <= 0 || !count_default_routes(buffer.data(), static_cast<size_t>(n), &count, &done)) break;
        }
    }
    ::close(fd);
    // Counts from both families add up; if nothing was counted, including on failure, the answer
    // is false.
    return count > 0;
}

bool NetlinkRouteSource::waitChange() {
    std::vector<uint8_t> buffer(kReceiveBytes);
    for (;;) {
        pollfd fds[2] = {{events_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The eventfd is never read, so once close() signals it, every later call returns false at
        // once.
        if (fds[1].revents) return false;
        // A non-blocking receive keeps a spurious readiness from hanging here; EAGAIN goes back to
        // poll.
        const ssize_t n = ::recv(events_fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // ENOBUFS: messages were lost; the table may have changed.
        if (n < 0) return errno == ENOBUFS;
        // A burst that touches no default route is skipped and waiting continues.
        if (touches_default_route(buffer.data(), static_cast<size_t>(n))) return true;
    }
}

void NetlinkRouteSource::close() {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

RouteWatcher::RouteWatcher(std::unique_ptr<RouteSource> source, std::function<void(int32_t)> on_change)
    : source_(std::move(source)), on_change_(std::move(on_change)) {
    // The thread starts in the body, after source_ and on_change_ are set, because run() uses
    // them.
    thread_ = std::thread([this] { run(); });
}

RouteWatcher::~RouteWatcher() {
    // Without close() first, a thread blocked in waitChange would never return, and join would
    // wait forever.
    source_->close();
    if (thread_.joinable()) thread_.join();
}

void RouteWatcher::run() {
    // The first state is only recorded, not reported.
    bool present = source_->hasDefaultRoute();
    while (source_->waitChange()) {
        const bool now = source_->hasDefaultRoute();
        // A change that leaves the presence unchanged is not reported, for example one default
        // route replaced by another.
        if (now == present) continue;
        present = now;
        // Called on the watcher thread, not the loop thread.
        on_change_(now ? 1 : 0);
    }
}

}  // namespace ZeltIM
