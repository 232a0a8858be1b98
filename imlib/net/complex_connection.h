// The address race: opens TCP connections to the server addresses in list
// order, a new attempt every 2000 ms while fewer than 3 are open, and keeps
// the first connection that completes and wins the race. Also holds the
// process-wide race number and winner that the channel socket claims when
// it reports on_connected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imlib/net/isocket_handler.h"
#include "imlib/net/tcp_socket.h"

namespace ZeltCloud {

struct AddressRecord {
    std::string host;
    uint16_t port = 0;
    uint16_t reserved = 0;  // passed through unchanged
    uint16_t elapsed = 0;   // ms from connect start to connected or closed
    int error = 0;          // socket error of a failed attempt, 0 on success
    bool tls = false;       // the link runs over TLS ("tls://host:port")
};

// Told of every attempt's outcome.
class ZCConnectObserver {
public:
    virtual ~ZCConnectObserver() = default;
    virtual void result(const AddressRecord& record, bool connected) = 0;
};

struct RaceSettings {
    int64_t connect_timeout_ms = 4000;
    int64_t stagger_ms = 2000;
    int max_concurrent = 3;
    long poll_timeout_ms = 1000;  // of each handler iteration
    // Called after every handler iteration (tests advance their clock here).
    std::function<void()> on_iteration;
};

// Creates the socket for one address (the channel makes its channel
// socket); the race owns and destroys losers.
using RaceSocketFactory = std::function<TcpSocket*(ISocketHandler& handler, const AddressRecord& address,
                                                   int64_t connect_timeout_ms)>;

// Runs one race and returns the winning socket (owned by the caller), or null.
TcpSocket* complexconnection(ISocketHandler& handler, const RaceSocketFactory& make_socket,
                             const std::vector<AddressRecord>& addresses, ZCConnectObserver* observer,
                             const RaceSettings& settings = RaceSettings());

// Process-wide race state (under the winner lock).
uint32_t current_race_number();
// Called from on_connected: when no socket has won the current race and
// `race` is the current race, records `fd` as the winner and returns true.
bool claim_race_win(uint32_t race, int fd);
bool race_has_winner();
int race_winning_fd();

}  // namespace ZeltCloud
