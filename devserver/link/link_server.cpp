/*
 * Runs one thread that polls the listener and every session socket every 10 ms, reads and decodes
 * client frames, answers them and writes the queued frames. All of this runs under one mutex
 * shared with the public methods that queue pushes, disconnects and fault settings. Each session
 * owns a decoder and a queue of outgoing frames. LinkFaults can make a frame withheld, delayed to
 * a tick time, cut at fixed offsets or streamed in timed chunks. Topic requests go to a registered
 * handler, then to the message hub, then to an echo handler. With a certificate, a TLS front
 * starts ahead of the plain listener.
 */
#include "devserver/link/link_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "devserver/link/server_frame.h"
#include "devserver/link/token_rule.h"
#include "clock/clock.h"

namespace ZeltDev {

namespace {

constexpr uint8_t kConnAck = 0x20;
constexpr uint8_t kPubAck = 0x40;
constexpr uint8_t kQueryAck = 0x62;
constexpr uint8_t kPingResp = 0xD0;

// Due times use the monotonic tick, so changing the wall clock does not release queued frames
// early.
int64_t tick() { return ZeltCloud::clock().tick_ms(); }

}  // namespace

struct LinkServer::Outgoing {
    std::string bytes;
    // Kept in the queue until release_withheld() clears it.
    bool withheld = false;
    // Tick time before which the frame is not sent.
    int64_t due_ms = 0;
    // A streamed frame goes out as a first chunk and then fixed-size chunks spaced by interval_ms;
    // `sent` counts the bytes already out.
    bool streamed = false;
    size_t sent = 0;
    size_t first_chunk = 0;
    size_t chunk = 0;
    int64_t interval_ms = 0;
    // Tick time for the next chunk of a streamed frame.
    int64_t next_due_ms = 0;
};

struct LinkServer::Session {
    uint64_t id = 0;
    int fd = -1;
    FrameDecoder decoder;
    // Set only when a CONNECT is accepted; pushes and disconnects skip sessions without it.
    bool accepted = false;
    bool closing = false;  // close once nothing is left to send
    bool lingering = false;  // ended by the server, open until the client closes
    std::string user_id;
    std::deque<Outgoing> out;
};

// Environment 1 selects the second server key and any other value the first; the hub exists only
// when messaging is on.
LinkServer::LinkServer(LinkServerOptions options)
    : options_(options),
      key_(kServerLinkKeys[options.environment == 1 ? 1 : 0]),
      default_handler_(std::make_shared<EchoHandler>()),
      hub_(options.messaging ? std::make_shared<MessageHub>(options.batch, options.delivery) : nullptr) {}

LinkServer::~LinkServer() { stop(); }

bool LinkServer::start(std::string* error) {
    // Every failure closes the listener and reports the failing step with errno's text.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    };
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to the loopback address only.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (::listen(listen_fd_, 16) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Read back because port 0 lets the kernel pick the port.
    port_ = ntohs(addr.sin_port);
    if (!options_.tls_cert.empty()) {
        // TLS is completed in front of the link side, which sees the plain
        // frames, as behind a TLS-terminating proxy.
        tls_ = std::make_unique<TlsTerminator>();
        // The front is given the plain listener's port along with the TLS port option.
        if (!tls_->start(options_.tls_cert, options_.tls_key, port_, options_.tls_port)) {
            tls_.reset();
            // errno is set so that fail() has a text to report.
            errno = EINVAL;
            return fail("TLS certificate, key or port");
        }
    }
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

uint16_t LinkServer::tls_port() const { return tls_ ? tls_->port() : 0; }

// The TLS front stops first, then the poll thread is joined, so no other thread touches the
// sessions while they are dropped.
void LinkServer::stop() {
    if (tls_) {
        tls_->stop();
        tls_.reset();
    }
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_) drop_session(*s);
    sessions_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

void LinkServer::register_handler(const std::string& topic, std::shared_ptr<TopicHandler> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[topic] = std::move(handler);
}

void LinkServer::set_faults(const LinkFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

LinkFaults LinkServer::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// Withheld frames become sendable, but each still waits for its due time.
void LinkServer::release_withheld() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_)
        for (auto& o : s->out) o.withheld = false;
}

// Queued frames are discarded; the next pass of run() finds nothing left to send and drops the
// session.
void LinkServer::close_connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_) {
        ::shutdown(s->fd, SHUT_RDWR);
        s->closing = true;
        s->out.clear();
    }
}

// Sent to every accepted session, including one that is already closing.
void LinkServer::push_publish(const std::string& topic, const std::string& target_id, const std::string& payload,
                              int qos) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_)
        if (s->accepted) queue(*s, publish_frame(topic, target_id, payload, qos), false, 0);
}

std::string LinkServer::publish_frame(const std::string& topic, const std::string& target_id,
                                      const std::string& payload, int qos) {
    // Push ids wrap past 0xFFFF and skip 0.
    if (++next_push_id_ == 0) next_push_id_ = 1;
    // The body is eight zero bytes, the time in seconds, the topic, the target, the push id and
    // then the raw payload.
    std::string body = BodyWriter()
                           .raw(std::string(8, '\0'))
                           .u32(static_cast<uint32_t>(ZeltCloud::clock().now_ms() / 1000))
                           .str(topic)
                           .str(target_id)
                           .u16(next_push_id_)
                           .raw(payload)
                           .take();
    // Header 0x30 carries the QoS in bits 1-2, e.g. qos 1 gives 0x32 and qos 2 gives 0x34.
    return frame(static_cast<uint8_t>(0x30 | (qos & 3) << 1), std::move(body));
}

// The caller must hold mutex_. Pushes for unknown, unaccepted or closing sessions are skipped.
void LinkServer::queue_pushes(const std::vector<LinkPush>& pushes) {
    for (const LinkPush& p : pushes) {
        auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const std::unique_ptr<Session>& s) { return s->id == p.session_id; });
        if (it == sessions_.end() || !(*it)->accepted || (*it)->closing) continue;
        Session& s = **it;
        queue(s, publish_frame(p.topic, p.target_id, p.payload, p.qos), false, 0);
        const uint16_t pushed_id = next_push_id_;  // the msgId publish_frame just used
        if (p.confirm_uid.empty()) continue;
        // PUBACK with the dup flag: the server confirms the push it just sent.
        std::string body = BodyWriter()
                               .u16(pushed_id)
                               .u32(static_cast<uint32_t>(p.confirm_time_ms / 1000))
                               .u16(0)
                               .u16(static_cast<uint16_t>(p.confirm_time_ms % 1000))
                               .str(p.confirm_uid)
                               .take();
        // The body holds the id, seconds, status 0, milliseconds and uid; e.g. a confirm_time_ms
        // of 1700000000123 sends 1700000000 and 123.
        queue(s, frame(0x48, std::move(body)), false, 0);
    }
}

void LinkServer::drop_session(Session& s) {
    ::close(s.fd);
    // The hub only learns of accepted sessions, so only those are reported closed.
    if (hub_ && s.accepted) hub_->session_closed(s.id);
}

void LinkServer::disconnect_user(const std::string& user_id, uint16_t status, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_) {
        if (!s->accepted || s->user_id != user_id) continue;
        queue(*s, frame(0xE0, BodyWriter().u16(status).str(text).take()), false, 0);
        s->closing = true;
        // With linger_after_disconnect the socket stays open after the frame goes out, until the
        // client closes it.
        s->lingering = faults_.linger_after_disconnect;
    }
}

bool LinkServer::push_status(const std::string& to_user, const std::string& user_id, const std::string& user_name) {
    // Without the message hub there is no user info to send.
    if (!hub_) return false;
    // Built before taking mutex_.
    const std::string payload = hub_->user_info(user_id, user_name);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_)
        if (s->accepted && s->user_id == to_user) queue(*s, publish_frame("s_stat", user_id, payload, 1), false, 0);
    return true;
}

void LinkServer::disconnect_clients(uint16_t status, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_) {
        if (!s->accepted) continue;
        queue(*s, frame(0xE0, BodyWriter().u16(status).str(text).take()), false, 0);
        s->closing = true;
        s->lingering = faults_.linger_after_disconnect;
    }
}

void LinkServer::push_frame(uint8_t header, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_)
        if (s->accepted) queue(*s, frame(header, body), false, 0);
}

void LinkServer::send_pushes(const std::vector<LinkPush>& pushes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_pushes(pushes);
}

LinkStats LinkServer::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    LinkStats copy = stats_;
    // Counted from the live session list at the time of the call.
    copy.open_sessions = static_cast<int>(sessions_.size());
    return copy;
}

std::string LinkServer::frame(uint8_t header, std::string body) {
    std::string f = encode_frame(header, std::move(body), key_);
    // While the count is positive, each call damages one frame by flipping bits of its second byte
    // and lowers the count.
    if (faults_.corrupt_checksums > 0) {
        --faults_.corrupt_checksums;
        f[1] = static_cast<char>(f[1] ^ 0x5A);
    }
    return f;
}

void LinkServer::queue(Session& s, std::string bytes, bool withheld, int64_t due_ms, bool streamed) {
    Outgoing o;
    o.bytes = std::move(bytes);
    o.withheld = withheld;
    o.due_ms = due_ms;
    o.streamed = streamed;
    if (streamed) {
        // Sizes are at least 1, so a zero setting cannot stall the stream.
        o.first_chunk = std::max<size_t>(1, faults_.large_first_chunk);
        o.chunk = std::max<size_t>(1, faults_.large_chunk);
        o.interval_ms = faults_.large_chunk_interval_ms;
    }
    s.out.push_back(std::move(o));
}

// Loops over partial sends; EINTR retries, and any error or zero send fails the session.
bool LinkServer::send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool LinkServer::flush(Session& s) {
    const int64_t now = tick();
    for (auto it = s.out.begin(); it != s.out.end();) {
        Outgoing& o = *it;
        if (o.sent > 0) {  // a streamed frame in progress blocks everything after it
            if (now < o.next_due_ms) return true;
            const size_t n = std::min(o.chunk, o.bytes.size() - o.sent);
            if (!send_all(s.fd, o.bytes.data() + o.sent, n)) return false;
            o.sent += n;
            o.next_due_ms = now + o.interval_ms;
            if (o.sent < o.bytes.size()) return true;
            it = s.out.erase(it);
            continue;
        }
        // Withheld or not-yet-due frames are stepped over, so later frames may overtake them.
        if (o.withheld || now < o.due_ms) {
            ++it;
            continue;
        }
        if (o.streamed) {
            // E.g. 230 bytes with a first chunk of 100 and a chunk of 50 go out as 100, 50, 50 and
            // 30, one interval apart.
            const size_t n = std::min(o.first_chunk, o.bytes.size());
            if (!send_all(s.fd, o.bytes.data(), n)) return false;
            o.sent = n;
            o.next_due_ms = now + o.interval_ms;
            if (o.sent < o.bytes.size()) return true;
            it = s.out.erase(it);
            continue;
        }
        // Pieces cut at the split offsets leave with a short pause so that the
        // client reads them separately.
        size_t from = 0;
        // E.g. split_at {5, 2} on a 10-byte frame sends bytes 0-2, pauses 20 ms, sends 2-5,
        // pauses, then sends 5-10; cuts at 0, at or past the end, or repeated are ignored.
        std::vector<size_t> cuts = faults_.split_at;
        std::sort(cuts.begin(), cuts.end());
        for (size_t cut : cuts) {
            if (cut <= from || cut >= o.bytes.size()) continue;
            if (!send_all(s.fd, o.bytes.data() + from, cut - from)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            from = cut;
        }
        if (!send_all(s.fd, o.bytes.data() + from, o.bytes.size() - from)) return false;
        it = s.out.erase(it);
    }
    // Returns false, which drops the session, once a closing session has sent everything, unless
    // it lingers.
    return !(s.closing && s.out.empty() && !s.lingering);
}

void LinkServer::accept_client() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The 2 s send timeout keeps a peer that stops reading from blocking the poll thread
    // indefinitely; the failed send then drops the session.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto s = std::make_unique<Session>();
    // Session ids only count up; pushes use them to find their session.
    s->id = next_session_id_++;
    s->fd = fd;
    sessions_.push_back(std::move(s));
    ++stats_.connections;
}

// For lingering sessions, incoming bytes are read and discarded; true while the peer has not
// closed.
bool LinkServer::peer_still_open(Session& s) {
    char buf[4096];
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return n > 0;  // what a closing session is sent is dropped
}

bool LinkServer::read_client(Session& s) {
    char buf[16384];
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Zero bytes means the client closed.
    if (n == 0) return false;
    s.decoder.feed(buf, static_cast<size_t>(n));
    for (;;) {
        ClientFrame f;
        const FrameDecoder::Status st = s.decoder.next(f, key_);
        if (st == FrameDecoder::Status::kNeedMore) return true;
        // A corrupt stream is counted and ends the session.
        if (st == FrameDecoder::Status::kCorrupt) {
            ++stats_.corrupt_streams;
            return false;
        }
        handle_frame(s, f);
        // After a DISCONNECT, frames still buffered in the decoder are left unhandled.
        if (s.closing) return true;
    }
}

void LinkServer::handle_frame(Session& s, const ClientFrame& f) {
    const int64_t now_ms = ZeltCloud::clock().now_ms();
    // Wall time goes into frame bodies; due times use the monotonic tick.
    const uint32_t now_s = static_cast<uint32_t>(now_ms / 1000);
    BodyCursor in(f.body);
    switch (f.type()) {
    case 1: {  // CONNECT
        ++stats_.connects;
        std::string protocol;
        uint8_t level = 0, flags = 0;
        in.str(protocol);
        in.u8(level);
        in.u8(flags);
        // Two bytes after the flags are skipped unread.
        in.skip(2);
        stats_.connect_flags = flags;
        stats_.client_id.clear();
        stats_.will_topic.clear();
        stats_.will_message.clear();
        stats_.app_key.clear();
        stats_.token.clear();
        stats_.extra.clear();
        in.str(stats_.client_id);
        in.str(stats_.will_topic);
        in.str(stats_.will_message);
        // Optional fields follow in this order, each only when its flag bit is set; stats_ keeps
        // the last CONNECT's values for tests.
        if (flags & 0x80) in.str(stats_.app_key);
        if (flags & 0x40) in.str(stats_.token);
        if (flags & 0x01) in.str(stats_.extra);
        const ConnectDecision d = decide_connect(stats_.token);
        BodyWriter body;
        body.u16(d.status);
        // Status 0 accepts and sends the user id, server name, time and text; status 13 carries
        // only the text; any other status is sent alone.
        if (d.status == 0) {
            body.str(d.user_id).str("dev").u64(static_cast<uint64_t>(now_ms)).u8(0).str(d.server_text);
            s.accepted = true;
            s.user_id = d.user_id;
            if (hub_ && !s.user_id.empty()) hub_->session_opened(s.id, s.user_id);
        } else if (d.status == 13) {
            body.str(d.server_text);
        }
        // Queued even when refused; a refused session stays open but is not accepted.
        queue(s, frame(kConnAck, body.take()), faults_.withhold_connack, tick() + faults_.connack_delay_ms);
        break;
    }
    case 3:    // PUBLISH
    case 5: {  // QUERY
        const bool query = f.type() == 5;
        ++(query ? stats_.queries : stats_.publishes);
        // A body that fails the digest check is counted and dropped without a reply.
        if (!digest_matches(f.body)) {
            ++stats_.bad_digests;
            break;
        }
        LinkRequest req;
        req.query = query;
        req.qos = f.qos();
        req.user_id = s.user_id;
        req.session_id = s.id;
        // Skips the eight leading bytes before the topic.
        in.skip(8);
        in.str(req.topic);
        in.str(req.target_id);
        in.u16(req.msg_id);
        req.payload = in.rest();
        auto h = handlers_.find(req.topic);
        // A handler registered for the topic wins over the hub, and the hub wins over the echo
        // handler.
        TopicHandler& handler = h != handlers_.end()                      ? *h->second
                                : hub_ && MessageHub::serves(req.topic) ? *hub_
                                                                          : *default_handler_;
        LinkReply reply;
        auto forced = faults_.topic_status.find(req.topic);
        // A forced status replaces the handler call, so it produces no pushes.
        if (forced != faults_.topic_status.end()) reply.status = forced->second;
        else reply = handler.handle(req);
        const bool withhold = faults_.withhold_acks || faults_.withhold_topics.count(req.topic) > 0;
        // A QoS 0 publish, or a reply that asks for no answer, gets no ack, but its pushes still
        // go out.
        if (!reply.answer || (!query && req.qos == 0)) {
            queue_pushes(reply.pushes);
            break;
        }
        if (query) {
            const bool large = !faults_.large_query_topic.empty() && req.topic == faults_.large_query_topic &&
                               faults_.large_query_bytes > 0;
            // The padded query reply is streamed in chunks set by the large_* fault settings.
            if (large) reply.payload.resize(faults_.large_query_bytes, 'L');
            std::string body = BodyWriter().u16(req.msg_id).u32(now_s).u16(reply.status).raw(reply.payload).take();
            queue(s, frame(kQueryAck, std::move(body)), withhold, tick() + faults_.ack_delay_ms, large);
        } else {
            // The ack carries the seconds and the millisecond remainder as separate fields.
            const int64_t date_ms = reply.date_ms > 0 ? reply.date_ms : now_ms;
            std::string body = BodyWriter()
                                   .u16(req.msg_id)
                                   .u32(static_cast<uint32_t>(date_ms / 1000))
                                   .u16(reply.status)
                                   .u16(static_cast<uint16_t>(date_ms % 1000))
                                   .str(reply.message_uid)
                                   .take();
            queue(s, frame(kPubAck, std::move(body)), withhold, tick() + faults_.ack_delay_ms);
        }
        // Pushes queue after the ack, so the client sees the ack first unless the ack is withheld
        // or delayed.
        queue_pushes(reply.pushes);
        break;
    }
    case 4:
        ++stats_.pubacks;
        break;
    case 7:
        ++stats_.querycons;
        break;
    case 12:
        ++stats_.pings;
        queue(s, frame(kPingResp, std::string()), faults_.withhold_pingresp, tick() + faults_.pingresp_delay_ms);
        break;
    case 14: {
        ++stats_.disconnects;
        uint16_t reason = 0;
        // -1 records a DISCONNECT that carries no reason code.
        stats_.last_disconnect_reason = in.u16(reason) ? reason : -1;
        // Anything still queued for the session is discarded.
        s.out.clear();
        if (faults_.publish_after_disconnect) {
            std::string body =
                BodyWriter().raw(std::string(8, '\0')).u32(now_s).str("s_ntf").str("late").u16(1).raw("x").take();
            // 0x32 is a QoS 1 publish header.
            queue(s, frame(0x32, std::move(body)), false, 0);
        }
        s.closing = true;
        break;
    }
    default:
        break;
    }
}

void LinkServer::run() {
    while (!stop_) {
        // The fd list is rebuilt on each pass under the lock and polled without it, so the public
        // methods can queue frames meanwhile.
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fds.push_back(pollfd{listen_fd_, POLLIN, 0});
            for (auto& s : sessions_) fds.push_back(pollfd{s->fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 10);
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds[0].revents & POLLIN) accept_client();
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            Session& s = **it;
            bool alive = true;
            // Sessions accepted in this pass have no poll entry, so they are only flushed.
            auto p = std::find_if(fds.begin() + 1, fds.end(), [&](const pollfd& x) { return x.fd == s.fd; });
            if (p != fds.end() && (p->revents & (POLLIN | POLLHUP | POLLERR)))
                alive = s.lingering ? peer_still_open(s) : s.closing || read_client(s);
            if (alive) alive = flush(s);
            if (alive) {
                ++it;
                continue;
            }
            // Closes the socket and tells the hub before the session is erased.
            drop_session(s);
            it = sessions_.erase(it);
        }
    }
}

}  // namespace ZeltDev
