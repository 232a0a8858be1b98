// Network-change events on Linux: a watcher thread follows the routing table
// and reports when a default route appears (1) or disappears (0). The table
// is read through a RouteSource, so tests drive the watcher with a fake one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ZeltIM {

class RouteSource {
public:
    virtual ~RouteSource() = default;
    // Whether a default route exists now.
    virtual bool hasDefaultRoute() = 0;
    // Blocks until the routing table may have changed (true) or close() was
    // called (false).
    virtual bool waitChange() = 0;
    // Makes waitChange answer false; any thread.
    virtual void close() = 0;
};

// The kernel's routing table over a netlink socket.
class NetlinkRouteSource final : public RouteSource {
public:
    // Null when netlink is not available (then there are no network events).
    static std::unique_ptr<NetlinkRouteSource> open();
    ~NetlinkRouteSource() override;
    bool hasDefaultRoute() override;
    bool waitChange() override;
    void close() override;

private:
    NetlinkRouteSource(int events_fd, int wake_fd);
    int events_fd_;  // subscribed to route changes
    int wake_fd_;    // an eventfd that close() signals
    uint32_t sequence_ = 1;
};

// Reads the route messages of one netlink answer: adds the default routes of
// the main table to *count and sets *done at the end of a dump. False when
// the bytes are malformed (lengths that do not fit) or carry an error.
bool count_default_routes(const uint8_t* data, size_t size, int* count, bool* done);
// Whether a burst of route messages touched a default route.
bool touches_default_route(const uint8_t* data, size_t size);

// Follows a source on a thread of its own and calls on_change(1 or 0) when
// the default route appears or disappears.
class RouteWatcher {
public:
    RouteWatcher(std::unique_ptr<RouteSource> source, std::function<void(int32_t)> on_change);
    // Stops the thread (closing the source) and waits for it.
    ~RouteWatcher();
    RouteWatcher(const RouteWatcher&) = delete;
    RouteWatcher& operator=(const RouteWatcher&) = delete;

private:
    void run();

    std::unique_ptr<RouteSource> source_;
    std::function<void(int32_t)> on_change_;
    std::thread thread_;
};

}  // namespace ZeltIM
