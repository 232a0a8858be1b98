/*
 * Runs the link session of one channel over a TCP socket. on_connected sends CONNECT only when
 * this socket wins its connection race. Received bytes go through the ring in on_raw_data, where
 * they are parsed and deciphered; dispatch then turns each packet into a queue event, applies its
 * socket-side effects such as acknowledgements and the CONNACK, and pushes it to the CWork.
 * send_publish and send_query park their commands in the ack map under the packet's msgId until a
 * PUBACK or QUERYACK takes them back or scan_map expires them. The worker's checks drive
 * keep-alive, the CONNACK timeout and the body-stall timeout, while the session state, the
 * DISCONNECT flag and the msgId counter each sit behind their own mutex.
 */
#include "imlib/net/zc_socket_channel.h"

#include <utility>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/base/result_codes.h"
#include "imlib/net/complex_connection.h"
#include "imlib/net/packet_parser.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/work.h"
#include "imlib/net/zwtp_package.h"

namespace ZeltCloud {

namespace {
// The millisecond tick times the CONNECT round trip and the CONNACK and pong timeouts; now_s gives
// seconds for body progress and ack expiry.
int64_t tick_ms() { return clock().tick_ms(); }
int64_t now_s() { return clock().now_s(); }
}  // namespace

CZcSocket::CZcSocket(ISocketHandler* handler, CWork* work, uint32_t race_number, int64_t connect_timeout_ms)
    : TcpSocket(handler, connect_timeout_ms), work_(work), race_(race_number) {}

// destroy_map pushes the released waiters through work_, so it runs before the work is told to
// forget this socket.
CZcSocket::~CZcSocket() {
    destroy_map();
    if (work_) work_->forget_socket(this);
}

int CZcSocket::session_state() const {
    MutexLock lock(state_mutex_);
    return state_;
}

void CZcSocket::set_session_state(int state) {
    MutexLock lock(state_mutex_);
    state_ = state;
}

// This is the gate for every frame sent after CONNECT: a socket still waiting for its CONNACK
// (state 1) sends no PUBLISH, QUERY, acknowledgement, PINGREQ or DISCONNECT.
bool CZcSocket::session_usable() const { return network_flag_ && connected() && session_state() == kSessionConnected; }

bool CZcSocket::session_ending() const {
    return !connected() || close_flag() || disconnect_sent() || session_state() == kSessionNone;
}

bool CZcSocket::disconnect_sent() const {
    MutexLock lock(disconnect_mutex_);
    return disconnect_sent_;
}

// The lock keeps two sending threads from drawing the same msgId; ids run from 1 to 65535 and wrap
// back to 1, never 0.
uint16_t CZcSocket::take_msg_id() {
    MutexLock lock(msg_id_mutex_);
    return next_msg_id(next_msg_id_);
}

void CZcSocket::push(QueueEvent event) {
    if (work_) work_->push_event(std::move(event));
}

// exchange lets exactly one caller, from whatever thread, see true; every later call returns
// false.
bool CZcSocket::take_first_report() { return first_report_pending_.exchange(false); }

// Only a report_when_due call uses up the first-report mark; a ping failure passes false and
// leaves the mark for the next real report.
void CZcSocket::push_code(int32_t code, int32_t sub_code, bool report_when_due) {
    StatusEvent e;
    e.code = code;
    e.sub_code = sub_code;
    if (report_when_due) e.first_report = take_first_report();
    push(std::move(e));
}

// The released waiter goes to the queue for the caller to answer; empty statistics mean no timeout
// is reported with it.
void CZcSocket::push_released(std::unique_ptr<ICallback> waiter, LinkStatistics statistics) {
    WaiterExpiredEvent e;
    e.waiter = std::move(waiter);
    e.statistics = std::move(statistics);
    push(std::move(e));
}

// ---- connection -------------------------------------------------------------

void CZcSocket::on_connected() {
    // Only the socket whose claim for its race number succeeds sends CONNECT; a socket that lost
    // the race only logs.
    if (claim_race_win(race_, fd())) {
        zc_log1(ZC_LOG_REASON("onconnect") "%d", fd());
        send_connect();
    } else {
        zc_log1(ZC_LOG_REASON("onconnect") "connect sent");
    }
}

// There are three ways out without a CONNECT: no work (reported as channel unavailable), an
// abandoned work (silent), and a frame that could not be built or sent (reported as frame not
// sent).
bool CZcSocket::send_connect() {
    zc_log1(ZC_LOG_REASON("send_connect") "connect");
    if (!work_) {
        zc_log1(ZC_LOG_REASON("send_connect") "m_pWork null");
        push_code(kResultChannelUnavailable, 0, true);
        return false;
    }
    // A channel given up while it was still racing opens no session.
    if (work_->abandoned()) return false;
    const ChannelConfig& c = work_->config();
    CZwtpConnect packet(c.will_topic.empty() ? "CONNECT" : c.will_topic,
                        c.client_id.empty() ? "ZzeltCloud" : c.client_id, c.app_key, c.token, c.clean_flag != 0,
                        c.extra_field, build_settings());
    const int64_t sent_ms = tick_ms();  // the round trip starts as the frame leaves
    if (!packet.ok() || send(packet.data(), packet.size()) < 0) {
        zc_log1(ZC_LOG_REASON("send_connect") "failed");
        push_code(kResultFrameNotSent, 0, true);
        return false;
    }
    // This is stored only once the frame went out: check_connect times the CONNACK from it, and
    // on_connack turns it into the round trip.
    connect_sent_ms_ = sent_ms;
    set_session_state(kSessionConnectSent);
    // A new session accepts received packets again; on_raw_data drops them while this flag is set.
    MutexLock lock(disconnect_mutex_);
    disconnect_sent_ = false;
    return true;
}

// The first report of this socket always goes out, marked first. Later ones go out only when this
// socket holds the race's winning fd, so a losing racer's later close neither reaches the queue
// nor changes the session state.
void CZcSocket::on_disconnected(int error) {
    zc_log1(ZC_LOG_CODE("ondisconnect") "%d", error);
    StatusEvent e;
    e.code = error == kSockConnReset ? kResultConnectionReset : kResultConnectionBroken;
    e.sub_code = error;
    if (take_first_report()) {
        e.first_report = true;
    } else if (race_winning_fd() != fd()) {
        return;
    }
    set_session_state(kSessionNone);
    push(std::move(e));
}

void CZcSocket::on_connect_failed(int error) { zc_log1(ZC_LOG_MORE("onconnectfailed") "%d;;;%d", error, fd()); }

void CZcSocket::on_deletion_queued() {
    pong_.stop();
    MutexLock lock(msg_id_mutex_);
    next_msg_id_ = 0;
}

// ---- receiving --------------------------------------------------------------

void CZcSocket::on_raw_data(const uint8_t* bytes, size_t length) {
    // A write that does not fit is handled as a connection reset, through on_disconnected and its
    // reporting rules.
    if (!ring().write(bytes, length)) {
        // The socket reads only what the ring can hold; bytes that did not
        // fit would leave a stream that can no longer be parsed.
        ring().clear();
        end_stream();
        on_disconnected(kSockConnReset);
        return;
    }
    const CipherSettings settings{cipher_type_, kCipherParse, cipher_key_};
    // Until the server acknowledged the connection only a small frame is due.
    const uint32_t max_body = session_state() == kSessionConnected ? kMaxBodyBytes : kMaxBodyBeforeConnAck;
    // parse_packet fills large_id and corrupt, and they are read only after the loop ends.
    uint16_t large_id = 0;
    bool corrupt = false;
    LinkPacketPtr packet;
    while (parse_packet(ring(), packet, large_id, corrupt, settings, max_body)) {
        // Parsing goes on so the ring is drained, but after a DISCONNECT no packet is deciphered
        // or dispatched.
        if (disconnect_sent()) {
            zc_log1("P-reason-C;;;abandon data if sent disconnect");
            packet.reset();
            continue;
        }
        decipher_packet(*packet, settings);
        dispatch(std::move(packet));
    }
    // A large response began. Its msgId is kept until on_queryack sees the matching QUERYACK;
    // meanwhile the select timeout drops to 10 ms and large_active_ is passed to the pong check
    // and to ack expiry.
    if (large_id != 0) {
        zc_log1(ZC_LOG_REASON("onrawdata") "large packet:%d", large_id);
        large_msg_id_ = large_id;
        large_end_s_ = 0;
        large_active_ = true;
        zc_log1(ZC_LOG_REASON("large_packet") "begin");
        if (work_) work_->set_select_timeout_ms(10);
    }
    // After a corrupt frame, the bytes still buffered are discarded.
    if (corrupt) ring().clear();
    // Bytes arrived: a body still arriving has made progress.
    body_pending_.store(ring().pending() != nullptr);
    body_progress_s_.store(now_s());
}

// PUBLISH, PUBACK and QUERYACK count as traffic for the pong timer. Each known packet gets its
// socket-side effects before it is pushed, so the queued event already carries its waiter or its
// CONNACK timing. A packet that read_queue_event cannot convert is logged and dropped.
void CZcSocket::dispatch(LinkPacketPtr packet) {
    const int type = packet->type;
    if (type == kLinkPublish || type == kLinkPubAck || type == kLinkQueryAck) pong_.on_traffic();
    std::optional<QueueEvent> event = read_queue_event(std::move(packet));
    if (!event) {
        zc_log1(ZC_LOG_CODE("unknown type") "%d", type);
        return;
    }
    if (auto* e = std::get_if<ConnAckEvent>(&*event)) {
        on_connack(*e);
    } else if (auto* e = std::get_if<PublishEvent>(&*event)) {
        // A duplicate PUBLISH is not acknowledged again, and qos 0 needs no acknowledgement.
        if (e->qos != 0 && !e->dup) send_publish_ack(e->body.msg_id);
    } else if (auto* e = std::get_if<PubAckEvent>(&*event)) {
        e->waiter = acks_.take(e->body.msg_id);
    } else if (auto* e = std::get_if<QueryAckEvent>(&*event)) {
        on_queryack(*e);
    } else if (std::holds_alternative<PingRespEvent>(*event)) {
        pong_.on_pong();
    } else if (std::holds_alternative<ServerDisconnectEvent>(*event)) {
        // State None makes session_usable false, so later sends are refused, and makes
        // session_ending true.
        set_session_state(kSessionNone);
    }
    push(std::move(*event));
}

// Any CONNACK moves the session to Connected, whatever its status. Example: CONNECT left at 1000
// ms and the CONNACK is read at 1250 ms, so the pong timer gets a 250 ms round trip. A CONNACK
// with status 4, 6 or 11 instead resets the work's created time to 0.
void CZcSocket::on_connack(ConnAckEvent& e) {
    set_session_state(kSessionConnected);
    const int64_t sent = connect_sent_ms_;
    const ConnAckBody& ack = e.body;
    if (!ack.has_status || ack.status == 0) {
        // The round trip sets the pong timeout before anyone hears of the CONNACK.
        const int64_t now = tick_ms();
        if (now > sent) pong_.set_round_trip(now - sent);
    } else if ((ack.status == 4 || ack.status == 6 || ack.status == 11) && work_) {
        work_->set_created_s(0);
    }
    // begin_time carries the CONNECT send time to whoever handles the event.
    e.begin_time = static_cast<uint64_t>(sent);
    e.first_report = take_first_report();
}

void CZcSocket::on_queryack(QueryAckEvent& e) {
    const uint16_t msg_id = e.body.msg_id;
    // A QUERYACK with nonzero qos is confirmed with QUERYCON before its waiter is taken.
    if (e.packet->qos != 0) send_query_confirm(msg_id);
    e.waiter = acks_.take(msg_id);
    // The matching QUERYACK ends the large response: its end time feeds ack expiry, and the select
    // timeout goes back to 1000 ms.
    if (large_msg_id_ != 0 && msg_id == large_msg_id_) {
        large_msg_id_ = 0;
        large_end_s_ = now_s();
        large_active_ = false;
        zc_log1(ZC_LOG_REASON("large_packet") "large message end");
        if (work_) work_->set_select_timeout_ms(1000);
    }
}

// ---- sending ----------------------------------------------------------------

DeferredResult CZcSocket::send_publish(const std::string& topic, const std::string& target_id, int qos,
                                       const uint8_t* payload, size_t length, std::unique_ptr<ICallback> command) {
    // A refused send hands the command back with kResultChannelUnavailable for the caller to
    // answer. With qos 0 the command always comes back with the send result. With any other qos
    // the socket keeps it as a waiter and returns an empty result even when sending failed, so
    // only a PUBACK or scan_map answers it.
    if (!session_usable()) {
        zc_log1(ZC_LOG_REASON("send_publish") "conn:%d,net:%d", connected() ? 1 : 0, network_flag_);
        return DeferredResult{std::move(command), kResultChannelUnavailable, "channel unavailable"};
    }
    const uint16_t msg_id = take_msg_id();
    zc_log1(ZC_LOG_REASON("send_publish") "len:%lu,qos:%d,msgid:%u,method:%s", static_cast<unsigned long>(length), qos,
            msg_id, topic.c_str());
    CZwtpPublish packet(msg_id, payload, length, topic, target_id, qos, build_settings());
    if (qos != 0) {
        // The waiter is stored before the frame leaves, so a PUBACK the worker reads at once still
        // finds it.
        auto displaced = acks_.put(msg_id, std::make_unique<CZwtpSendWaitting>(std::move(command), topic));
        // The msgId came round again: the old request cannot be answered any more.
        if (displaced) push_released(std::move(displaced), LinkStatistics());
    }
    const bool sent = packet.ok() && send(packet.data(), packet.size()) >= 0;
    if (!sent) zc_log1(ZC_LOG_REASON("send_publish") "failed");
    if (qos == 0) return DeferredResult{std::move(command), sent ? kResultOk : kResultFrameNotSent, ""};
    return DeferredResult{};
}

DeferredResult CZcSocket::send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                                     size_t length, std::unique_ptr<ICallback> command) {
    // This works like a qos 1 PUBLISH: the command always waits in the ack map, and a send failure
    // is only logged, leaving scan_map to answer it.
    if (!session_usable()) {
        zc_log1(ZC_LOG_REASON("send_query") "conn:%d,net:%d,method:%s", connected() ? 1 : 0, network_flag_,
                topic.c_str());
        return DeferredResult{std::move(command), kResultChannelUnavailable, "channel unavailable"};
    }
    const uint16_t msg_id = take_msg_id();
    zc_log1(ZC_LOG_REASON("send_query") "len:%lu,qos:%d,msgid:%d,method:%s", static_cast<unsigned long>(length), 1,
            msg_id, topic.c_str());
    CZwtpQuery packet(msg_id, payload, length, topic, target_id, 1, build_settings());
    auto displaced = acks_.put(msg_id, std::make_unique<CZwtpSendWaitting>(std::move(command), topic));
    if (displaced) push_released(std::move(displaced), LinkStatistics());
    if (!packet.ok() || send(packet.data(), packet.size()) < 0) zc_log1(ZC_LOG_REASON("send_query") "failed");
    return DeferredResult{};
}

// Acknowledgements are fire-and-forget: on an unusable session or a failed send, nothing is
// retried or reported.
void CZcSocket::send_publish_ack(uint16_t msg_id) {
    zc_log1(ZC_LOG_REASON("send_publish_ack") "%d", msg_id);
    if (!session_usable()) {
        zc_log1(ZC_LOG_REASON("send_publish_ack") "conn:%d,net:%d", connected() ? 1 : 0, network_flag_);
        return;
    }
    CZwtpPublishAck packet(msg_id, build_settings());
    if (!packet.ok() || send(packet.data(), packet.size()) < 0) zc_log1(ZC_LOG_REASON("send_publish_ack") "failed");
}

void CZcSocket::send_query_confirm(uint16_t msg_id) {
    if (!session_usable()) {
        zc_log1(ZC_LOG_REASON("send_query_confirm") "conn:%d,net:%d", connected() ? 1 : 0, network_flag_);
        return;
    }
    CZwtpQueryConfirm packet(msg_id, build_settings());
    if (!packet.ok() || send(packet.data(), packet.size()) < 0) zc_log1(ZC_LOG_REASON("send_query_confirm") "failed");
}

// Every path returns true. When the session is usable and the frame was built, any send result of
// -1 or more ends here and the socket stays open. Otherwise unavailability is reported unless the
// reason is 3, and the socket is marked to close and be deleted.
bool CZcSocket::send_disconnect(int reason) {
    zc_log1(ZC_LOG_REASON("send_disconnect") "%d", reason);
    if (session_usable()) {
        CZwtpDisconnect packet(static_cast<uint16_t>(reason), build_settings());
        {
            // Set before the frame leaves: the worker may read the server's
            // answer before this thread returns from send.
            MutexLock lock(disconnect_mutex_);
            disconnect_sent_ = true;
        }
        const int r = packet.ok() ? send(packet.data(), packet.size()) : -2;
        if (r >= -1) {
            zc_log1(ZC_LOG_REASON("send_disconnect") "done");
            return true;
        }
    }
    if (reason != 3) push_code(kResultChannelUnavailable, 0, true);
    set_close_and_delete();
    return true;
}

// ---- worker checks ----------------------------------------------------------

void CZcSocket::send_ping() {
    // When start_ping returns false, a ping is already in progress and nothing is sent. A failed
    // send is reported without using up the first-report mark.
    if (!session_usable()) {
        zc_log1(ZC_LOG_REASON("send_ping") "socket disconnected");
        return;
    }
    if (!pong_.start_ping(tick_ms())) {
        zc_log1(ZC_LOG_REASON("send_ping") "ping in progress");
        return;
    }
    ZwtpPingReq packet;
    if (!packet.ok() || send(packet.data(), packet.size()) < 0) {
        zc_log1(ZC_LOG_REASON("send_ping") "failed");
        push_code(kResultPingNotSent, 0, false);
    }
}

// Stall example: the last bytes came at second 100 with a body still pending; at second 101 +
// kAckTimeoutS the gap exceeds the timeout and the socket closes even though the pong timer has
// not run out. After a DISCONNECT, neither timeout closes the socket here.
void CZcSocket::check_pong() {
    // A body that stops arriving holds the session (and the pong check, while
    // a large response streams) for good: after the acknowledgement timeout
    // without a byte the peer counts as dead.
    const bool stalled = body_pending_.load() && now_s() - body_progress_s_.load() > AckMap::kAckTimeoutS;
    if (!stalled && pong_.check(tick_ms(), large_active_) != PongTimer::Check::kTimedOut) return;
    if (disconnect_sent()) return;
    if (stalled) {
        zc_log1(ZC_LOG_REASON("check_pong") "body stalled");
    } else {
        zc_log1(ZC_LOG_REASON("check_pong") "timeout");
    }
    body_pending_.store(false);
    pong_.stop();
    push_code(kResultPongTimeout, 0, true);
    set_close_and_delete();
}

void CZcSocket::check_connect() {
    // Example: CONNECT was sent at 5000 ms. At 14999 ms the 9999 ms wait is short of
    // kConnectTimeoutMs and nothing happens; at 15000 ms the CONNACK counts as late, is reported
    // with statistics, and the socket closes. A CONNACK that arrives first moves the state to
    // Connected and ends this check.
    if (session_state() != kSessionConnectSent || tick_ms() - connect_sent_ms_ < kConnectTimeoutMs) return;
    zc_log1(ZC_LOG_REASON("check_connect") "timeout");
    set_session_state(kSessionNone);
    StatusEvent e;
    e.code = kResultConnAckTimeout;
    e.first_report = take_first_report();
    e.statistics.code = kResultConnAckTimeout;
    e.statistics.text3 = "CON";
    e.statistics.text4 = "P-rtcon-E";
    push(std::move(e));
    set_close_and_delete();
}

void CZcSocket::scan_map() {
    // Statistics describe a response timeout only while the session is connected; waiters that
    // expire on a dead session are released with empty statistics.
    const bool live = connected() && session_state() == kSessionConnected;
    // The expiry rule lives in the ack map, which is given the end time and activity of the
    // current large response.
    for (ReleasedWaiter& r : acks_.take_expired(now_s(), large_end_s_, large_active_)) {
        zc_log1(ZC_LOG_REASON("scan_map") "%d ack timeout", r.msg_id);
        LinkStatistics statistics;
        if (live) {
            statistics.code = kResultResponseTimeout;
            statistics.value2 = r.msg_id;
            statistics.text2 = r.topic;
            statistics.text3 = "MSG";
            statistics.text4 = "P-rtmsg-E";
        }
        push_released(std::move(r.waiter), std::move(statistics));
    }
}

void CZcSocket::destroy_map() {
    zc_log1(ZC_LOG_REASON("destroy_map") "socket ~");
    // Every remaining waiter is released with empty statistics.
    for (ReleasedWaiter& r : acks_.take_all()) push_released(std::move(r.waiter), LinkStatistics());
}

}  // namespace ZeltCloud
