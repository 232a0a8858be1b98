/*
 * Races TCP connections to a list of addresses and answers the socket that won, or null. Attempts
 * start one at a time, at least stagger_ms apart, while fewer than max_concurrent sockets are
 * open. Each pass starts idle sockets connecting, polls the handler once and reaps closed or
 * connected sockets. Each outcome is reported to the observer once per attempt. The race number,
 * the won flag and the winning fd form one process-wide record under one mutex: begin_race resets
 * it, and claim_race_win lets only the first claimant of the current race set it. The loop returns
 * a connected socket only when its fd is the recorded winner; every other socket is closed on the
 * way out.
 */
#include "imlib/net/complex_connection.h"

#include <memory>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

namespace {

Mutex g_winner_mutex;
uint32_t g_race_number GUARDED_BY(g_winner_mutex) = 0;
bool g_race_won GUARDED_BY(g_winner_mutex) = false;
int g_winning_fd GUARDED_BY(g_winner_mutex) = -1;

// Raising the number makes any claim that still carries an earlier race's number fail.
uint32_t begin_race() {
    MutexLock lock(g_winner_mutex);
    g_race_won = false;
    g_winning_fd = -1;
    return ++g_race_number;
}

// Fits an elapsed time into 16 bits: -5 gives 0, 70000 gives 65535.
uint16_t clamp_ms(int64_t ms) {
    if (ms < 0) return 0;
    return ms > 0xffff ? 0xffff : uint16_t(ms);
}

struct Attempt {
    AddressRecord address;
    std::unique_ptr<TcpSocket> socket;
    bool started = false;
    bool reported = false;
};

void report(ZCConnectObserver* observer, Attempt& a, bool connected) {
    if (!observer) return;
    AddressRecord r = a.address;
    TcpSocket& s = *a.socket;
    int64_t start = s.connect_start_ms();
    int64_t end = s.connected_or_closed_ms();
    // A failure seen before the socket recorded its close is timed up to now; a socket with no
    // recorded connect start reports 0 elapsed.
    if (!connected && end == 0) end = clock().tick_ms();
    r.elapsed = start ? clamp_ms(end - start) : 0;
    r.error = connected ? 0 : s.last_error();
    observer->result(r, connected);
}

}  // namespace

uint32_t current_race_number() {
    MutexLock lock(g_winner_mutex);
    return g_race_number;
}

// Only the first claim of the current race wins; a second claim, or one from an older race,
// answers false and leaves the winner as it is.
bool claim_race_win(uint32_t race, int fd) {
    MutexLock lock(g_winner_mutex);
    if (g_race_won || race != g_race_number) return false;
    g_race_won = true;
    g_winning_fd = fd;
    return true;
}

bool race_has_winner() {
    MutexLock lock(g_winner_mutex);
    return g_race_won;
}

int race_winning_fd() {
    MutexLock lock(g_winner_mutex);
    return g_winning_fd;
}

TcpSocket* complexconnection(ISocketHandler& handler, const RaceSocketFactory& make_socket,
                             const std::vector<AddressRecord>& addresses, ZCConnectObserver* observer,
                             const RaceSettings& settings) {
    begin_race();
    zc_log1(ZC_LOG_REASON("complexconnection") "vecaddr size:%u,m_timeout:%d", unsigned(addresses.size()),
            int(settings.connect_timeout_ms));
    const int64_t race_start = clock().tick_ms();

    std::vector<Attempt> attempts;
    for (const AddressRecord& address : addresses) {
        Attempt a;
        a.address = address;
        a.socket.reset(make_socket(handler, address, settings.connect_timeout_ms));
        // An address whose socket could not be made is dropped without a report.
        if (a.socket) attempts.push_back(std::move(a));
    }

    // Setting the last start one stagger back lets the first attempt start on the first pass.
    int64_t last_start = clock().tick_ms() - settings.stagger_ms;
    size_t next = 0;  // first attempt not started yet
    TcpSocket* result = nullptr;

    while (!result) {
        bool any_left = false;
        for (Attempt& a : attempts) any_left = any_left || a.socket;
        // With every socket gone (failed or closed), the race ends without a result.
        if (!any_left) break;

        int open = 0;
        for (Attempt& a : attempts)
            if (a.socket && a.socket->fd() != -1) ++open;
        // At most one attempt starts per pass, and only while the open sockets (those with an fd)
        // number fewer than max_concurrent.
        if (next < attempts.size() && clock().tick_ms() - last_start >= settings.stagger_ms &&
            open < settings.max_concurrent) {
            attempts[next++].started = true;
            last_start = clock().tick_ms();
        }

        for (Attempt& a : attempts) {
            if (!a.started || !a.socket || a.socket->state() != kTcpIdle) continue;
            if (a.socket->connect(a.address.host, a.address.port) != -1) {
                handler.add(a.socket.get());
            } else {
                report(observer, a, false);
                zc_log1(ZC_LOG_REASON("sock_preconnect") "failed");
                a.socket.reset();
            }
        }

        // The poll timeout in ms is split into seconds and microseconds: 1500 gives 1 s and 500000
        // µs.
        handler.loop_once(settings.poll_timeout_ms / 1000, (settings.poll_timeout_ms % 1000) * 1000);
        if (settings.on_iteration) settings.on_iteration();

        for (Attempt& a : attempts) {
            if (!a.started || !a.socket) continue;
            TcpSocket& s = *a.socket;
            if (s.state() == kTcpClosed) {
                report(observer, a, false);
                a.socket.reset();
            } else if (s.state() == kTcpConnected && s.connected()) {
                // The reported flag keeps a connected socket from being reported again on later
                // passes.
                if (!a.reported) {
                    report(observer, a, true);
                    a.reported = true;
                }
                if (!result && race_has_winner() && race_winning_fd() == s.fd()) result = &s;
            }
        }
    }

    for (Attempt& a : attempts) {
        if (!a.socket) continue;
        if (a.socket.get() == result) {
            // The winning socket is released, not destroyed, so it outlives this function and goes
            // to the caller.
            a.socket.release();
            continue;
        }
        // Losers that had already connected were reported on connecting; the others are reported
        // as failed before they are closed.
        if (a.socket->state() != kTcpConnected) report(observer, a, false);
        a.socket.reset();
    }
    zc_log1(ZC_LOG_REASON("complexconnection") "retsocket:%d,totalcost:%d", result ? result->fd() : -1,
            int(clock().tick_ms() - race_start));
    return result;
}

}  // namespace ZeltCloud
