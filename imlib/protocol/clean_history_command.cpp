#include "imlib/protocol/clean_history_command.h"

#include <utility>

#include "imlib/core/log.h"
#include "imlib/protocol/history_command.h"
#include "imlib/protocol/history_topics.h"

namespace ZeltCloud {

CCleanHistoryCommand::CCleanHistoryCommand(std::string target_id, int32_t category, int64_t time,
                                           BizAckListener* listener)
    : target_id_(std::move(target_id)), category_(category), time_(time), listener_(listener) {}

int64_t CCleanHistoryCommand::bounded_time(int64_t time, int64_t server_now_ms) {
    return (time <= 0 || time > server_now_ms) ? server_now_ms : time;
}

bool CCleanHistoryCommand::send() {
    const char* topic = clean_history_topic(category_);
    if (!topic) {
        if (listener_) listener_->result(kResultParameterInvalid, 0);
        destroy();
        return false;
    }
    std::string body;
    const int32_t code = encode_request("HistoryMsgI", [&](CPbWriter& w) {
        w.set_string("targetId", target_id_);
        w.set_int("time", time_);
    }, &body);
    if (code != kResultOk) {
        zc_log1("P-code-C;;;clean_history_msg;;;%d", code);
        if (listener_) listener_->result(code, 0);
        destroy();
        return false;
    }
    host()->channel().send_query(topic, std::string(), reinterpret_cast<const uint8_t*>(body.data()),
                                 body.size(), this);
    return true;
}

void CCleanHistoryCommand::finish() {
    if (status() != kResultOk) zc_log1("P-code-C;;;clean_history_msg;;;%d", status());
    if (listener_) listener_->result(CHistoryCommand::reported_status(status()), 0);
    destroy();
}

}  // namespace ZeltCloud
