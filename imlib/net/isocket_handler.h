// Interface of the socket handler that owns a set of live sockets and runs
// their poll loop (implemented by SocketHandler).
#pragma once

#include <cstddef>

namespace ZeltCloud {

class ZCSocket;

class ISocketHandler {
public:
    virtual ~ISocketHandler() = default;
    // Queues a socket; it enters the loop at the next iteration.
    virtual void add(ZCSocket* socket) = 0;
    // Drops a socket from the loop, from the add queue or from the release list.
    virtual void remove(ZCSocket* socket) = 0;
    // Waits for readiness (the poll of one iteration) and returns the count.
    virtual int select(long seconds, long microseconds) = 0;
    // Watches the socket's fd for reading and/or writing; always for errors.
    virtual void set(ZCSocket* socket, bool read, bool write) = 0;
    // One iteration of the loop.
    virtual int loop_once(long seconds, long microseconds) = 0;
    virtual bool is_valid(const ZCSocket* socket) = 0;
    virtual size_t max_sockets() const = 0;
    virtual void set_connect_pending_seen(bool flag) = 0;
    virtual void set_timers_armed(bool flag) = 0;
    virtual void request_close_check(bool flag) = 0;
    // Stops watching an fd altogether.
    virtual void clear_fd(int fd) = 0;
};

}  // namespace ZeltCloud
