// Socket error numbers as the link layer reports them: system errors are
// mapped to the numbers callers and status codes are built on (10035
// would-block, 10054 reset, 10060 timed out, ...); other errors pass through.
#pragma once

#include <string>

namespace ZeltCloud {

enum SocketError : int {
    kSockWouldBlock = 10035,
    kSockNotSocket = 10038,
    kSockNetDown = 10050,
    kSockNetUnreachable = 10051,
    kSockConnReset = 10054,
    kSockTimedOut = 10060,
    kSockConnRefused = 10061,
    // A TLS connection: the server's certificate was not accepted (chain,
    // validity or host name), or the handshake failed otherwise (the server
    // speaks no TLS, no common version or cipher).
    kSockTlsVerifyFailed = 10800,
    kSockTlsHandshakeFailed = 10801,
};

// Maps a system errno value to the socket error number.
int map_socket_error(int sys_errno);

// The error of the last failed socket call of this thread: mapped number and
// the system's own text.
struct SocketErrorInfo {
    int code = 0;
    std::string text;
};
SocketErrorInfo last_socket_error();

// Text of a system errno value.
std::string system_error_text(int sys_errno);

}  // namespace ZeltCloud
