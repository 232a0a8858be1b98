// The connection part on the dispatch thread: reading the CONNACK, the
// refusal table, what the client does with a connection outcome, and link
// trouble reported later.
#include <optional>
#include <string>

#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_sync.h"
#include "clock/clock.h"
#include "imlib/core/connack_codes.h"
#include "imlib/core/connect_callback.h"
#include "imlib/base/log.h"
#include "imlib/base/result_codes.h"
#include "imlib/net/link_body_reader.h"
#include "imlib/net/queue_event.h"

namespace ZeltCloud {

namespace {

constexpr uint16_t kStatusLoggedInElsewhere = 13;
// Reason of a channel closed by the client because of a local failure.
constexpr int kCloseReasonReplaced = 3;

}  // namespace

ConnAckRefusal connack_refusal(uint16_t status) {
    switch (status) {
    case 1: return {kResultVersionIncorrect, "version incorrect", "version incorrect"};
    case 2: return {kResultIdReject, "id reject", "id reject"};
    case 3: return {kResultServerUnavailable, "server unavaliable", "server unavaliable"};
    case 4: return {kResultUsernamePasswordError, "token incorrect", "username/password error"};
    case 5: return {kResultNotAuthorized, "not authorized", "not authorized"};
    case 6: return {kResultRedirect, "server unavaliable", "redirect"};
    case 7: return {kResultPackageNameInvalid, "package name invalid", "package name invalid"};
    case 8: return {kResultAppBlocked, "APP blocked or deleted", "APP blocked/deleted"};
    case 9: return {kResultUserBlocked, "user blocked", "user blocked"};
    case 10: return {kResultTokenExpired, "token expire", "token expire"};
    case 11: return {kResultDeviceError, "device error", "device error"};
    case 13: return {kResultOtherDeviceLoggedIn, "other device logged in", "login other device"};
    default: return {kResultConnAckUnknown, "unknown", nullptr};
    }
}

uint64_t connack_allowance(uint64_t sent_tick_ms, uint64_t now_tick_ms) {
    if (now_tick_ms <= sent_tick_ms) return 0;
    const uint64_t rtt = now_tick_ms - sent_tick_ms;
    if (rtt > 5000) return 10000;
    if (rtt > 1500) return 2 * rtt;
    return 3000;
}

void ClientConnection::on_connack(const ConnAckEvent& event) {
    // The channel read the status (0 when the body is too short for it).
    const uint16_t status = event.body.status;
    BodyReader in(event.body.rest, event.body.rest_length);

    if (status != 0) {
        const ConnAckRefusal refusal = connack_refusal(status);
        if (refusal.log_detail) {
            zc_log1(ZC_LOG_REASON("connectack") "%s", refusal.log_detail);
        } else {
            zc_log1(ZC_LOG_REASON("connectack") "unknown code:%d", status);
        }
        std::string server_text;
        if (status == kStatusLoggedInElsewhere) server_text = in.read_string().value_or(std::string());
        callback_.result(refusal.code, refusal.text, 0, 0, server_text);
        return;
    }

    const uint64_t sent = event.begin_time;
    const uint64_t now = static_cast<uint64_t>(clock().tick_ms());
    const uint64_t allowance = connack_allowance(sent, now);
    zc_log1(ZC_LOG_REASON("connectack") "b:%llu,e:%llu,%llu", static_cast<unsigned long long>(sent),
            static_cast<unsigned long long>(now), static_cast<unsigned long long>(allowance));

    if (std::optional<std::string> user = in.read_string()) {
        zc_log2(ZC_LOG_REASON("connectack") "userid:%s", user->c_str());
        callback_.setData(reinterpret_cast<const uint8_t*>(user->data()), user->size());
    } else {
        zc_log1(ZC_LOG_REASON("connectack") "userid null");
    }
    in.read_string();  // second text: not used
    uint32_t high = 0, low = 0;
    int64_t server_time = 0;
    if (in.remaining() >= 8 && in.read_u32(high) && in.read_u32(low))
        server_time = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    set_server_time_at_accept(server_time);
    uint8_t flag = 0;
    if (in.read_u8(flag) && flag == 1) in.read_string();  // not used
    const std::string server_text = in.read_string().value_or(std::string());
    callback_.result(kResultOk, "0", 0, static_cast<int32_t>(allowance), server_text);
}

void ClientConnection::on_result(bool ok, bool failed) {
    if (ok) {
        start_session_work();
    } else if (failed) {
        exchange_channel(nullptr);
        services_.channel->end(kCloseReasonReplaced);
    }
    set_connected(ok);
}

void ClientConnection::start_session_work() {
    const ConnectSettings settings = client_.state().connect_settings();
    if (settings.pull_accounts) services_.session->pull_accounts();
    // The first sync after connect: a running one no longer counts.
    services_.session->start_first_sync(status().user_changed);
    int64_t version = 0;
    if (settings.pull_settings && services_.database->settings_version(&version))
        services_.session->pull_settings(version);
}

void ClientConnection::on_exception(int32_t code, int32_t subcode, const std::string& text) {
    ClientState& state = client_.state();
    // Called without a lock: the listener may call back into the client.
    if (ExceptionListener* listener = state.exception_listener.get()) listener->onException(code, subcode, text);
    set_connected(false);
    client_.sync().set_last_sync_time(0);
    // Connection trouble (the channel's codes for a lost or broken link, and
    // the server closing the session) ends every running chatroom pull.
    constexpr int32_t kLinkTroubleCodes[] = {30002, 30011, 30013, kResultServerClosedReason1,
                                             kResultServerClosedReason2};
    for (int32_t trouble : kLinkTroubleCodes)
        if (code == trouble) client_.chatroom().queue().reset_pending();
}

}  // namespace ZeltCloud
