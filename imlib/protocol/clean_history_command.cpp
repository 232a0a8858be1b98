/*
 * Asks the server to clear a conversation's stored history up to a time and reports the outcome to
 * a listener. The category picks the method; without one the command fails before sending, and
 * otherwise finish reports the status once.
 */
#include "imlib/protocol/clean_history_command.h"

#include <utility>

#include "imlib/base/log.h"
#include "imlib/protocol/history_command.h"
#include "imlib/protocol/history_page.h"
#include "imlib/protocol/history_topics.h"

namespace ZeltCloud {

CCleanHistoryCommand::CCleanHistoryCommand(std::string target_id, int32_t category, int64_t time,
                                           BizAckListener* listener)
    : target_id_(std::move(target_id)), category_(category), time_(time), listener_(listener) {}

int64_t CCleanHistoryCommand::bounded_time(int64_t time, int64_t server_now_ms) {
    // With server time 5000, a bound of 0 or 6000 becomes 5000, while 3000 stays 3000.
    return (time <= 0 || time > server_now_ms) ? server_now_ms : time;
}

bool CCleanHistoryCommand::send() {
    const char* topic = clean_history_topic(category_);
    if (!topic) {
        // Reported here because start stops on false and finish is never reached.
        if (listener_) listener_->result(kResultParameterInvalid, 0);
        return false;
    }
    BizAckListener* listener = listener_;
    // The request body holds the target and time; the packet itself has no target.
    return send_request("HistoryMsgI", history_request(target_id_, time_), topic, std::string(), "clean_history_msg",
                        [listener](int32_t code) {
                            if (listener) listener->result(code, 0);
                        });
}

void CCleanHistoryCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("clean_history_msg") "%d", status());
    // The status is mapped the way the history command maps its own before the listener sees it.
    if (listener_) listener_->result(CHistoryCommand::reported_status(status()), 0);
}

}  // namespace ZeltCloud
