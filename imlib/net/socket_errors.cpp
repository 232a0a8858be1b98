/*
 * Translates errno values into the link layer's socket error numbers and fetches the system's text
 * for an error.
 */
#include "imlib/net/socket_errors.h"

#include <cerrno>
#include <cstring>

namespace ZeltCloud {

int map_socket_error(int e) {
    switch (e) {
        // Would-block and connect-in-progress both map to 10035, so a non-blocking connect still
        // under way reads like a would-block.
        case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
        case EINPROGRESS:
            return kSockWouldBlock;
        case ECONNRESET:
        case EPIPE:
            return kSockConnReset;
        case ETIMEDOUT:
            return kSockTimedOut;
        case ECONNREFUSED:
            return kSockConnRefused;
        case ENETDOWN:
            return kSockNetDown;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return kSockNetUnreachable;
        case ENOTSOCK:
        case EBADF:
            return kSockNotSocket;
        default:
            return e;
    }
}

std::string system_error_text(int e) {
    char buf[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return std::string(strerror_r(e, buf, sizeof buf));
#else
    if (strerror_r(e, buf, sizeof buf) != 0) return "error " + std::to_string(e);
    return std::string(buf);
#endif
}

SocketErrorInfo last_socket_error() {
    // errno is saved at once, before any call that could change it.
    int e = errno;
    return SocketErrorInfo{map_socket_error(e), system_error_text(e)};
}

}  // namespace ZeltCloud
