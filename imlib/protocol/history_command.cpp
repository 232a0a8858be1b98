/*
 * Asks the server for one conversation's stored history and answers the listener exactly once.
 * send() picks the category's method and encodes "HistoryMsgI". When the channel's answer
 * succeeds, on_success decodes the page, reconciles read receipts for private chats and delivers
 * the messages. finish, which always runs after on_success, reports an error only when delivered_
 * was never set.
 */
#include "imlib/protocol/history_command.h"

#include <utility>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/protocol/history_page.h"
#include "imlib/protocol/history_topics.h"
#include "imlib/protocol/sync_host.h"

namespace ZeltCloud {

CHistoryCommand::CHistoryCommand(std::string target_id, int32_t category, int64_t time, int32_t count,
                                 int32_t order, HistoryMessageListener* listener)
    : target_id_(std::move(target_id)),
      category_(category),
      time_(time),
      count_(count),
      order_(order),
      listener_(listener) {}

// Example: status 1 becomes kResultHistoryRefused; 0 or 30003 pass through unchanged.
int32_t CHistoryCommand::reported_status(int32_t status) {
    return status == 1 ? kResultHistoryRefused : status;
}

bool CHistoryCommand::send() {
    const char* topic = history_topic(category_);
    // A category without a history method is refused here, before any encoding, so the listener
    // hears the error at once.
    if (!topic) {
        if (listener_) listener_->error(kResultParameterInvalid);
        return false;
    }
    // History queries carry no publish target. Encoding failures reach the listener through
    // report_history_error.
    return send_request("HistoryMsgI", history_request(target_id_, time_, count_, order_), topic, std::string(),
                        "history_msg", report_history_error(listener_));
}

void CHistoryCommand::on_success() {
    std::unique_ptr<PbReader> response;
    ISyncHost* sync = decode_history_messages(&response);
    // decode_history_messages has already stored the failure status. delivered_ stays false, so
    // finish reports it.
    if (!sync) return;
    HistoryPage page = read_history_page(*sync, *response, target_id_, "history_msg");
    std::vector<MessageRecord>& kept = page.records;
    if (category_ == kCategoryPrivate) reconcile_read_state(kept.data(), kept.size());

    // Set before the listener call so that finish does not answer a second time.
    delivered_ = true;
    if (listener_) {
        listener_->messages(kept.data(), static_cast<int32_t>(kept.size()), page.sync_time, page.has_msg != 0);
    }
}

void CHistoryCommand::reconcile_read_state(MessageRecord* records, size_t count) {
    // This step is reached only from on_success after a sync side was returned, so sync is not
    // null here.
    ISyncHost* sync = host()->sync_host();
    const int64_t receipt_time = sync->receipt_time(target_id_, category_);
    // When no receipt time is known, the records are not changed.
    if (receipt_time <= 0) return;
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
        MessageRecord& r = records[i];
        // Example: with a receipt time of 1000, a sent message of time 900 becomes read by the
        // peer; one of time 1100 stays sent.
        if (r.direction == kDirectionSent && r.send_status == kSendSent && r.send_time <= receipt_time) {
            r.send_status = kSendReadByPeer;
            changed = true;
        }
    }
    // The rows just stored from this answer follow the records.
    if (changed) sync->apply_read_receipt(target_id_, category_, receipt_time);
}

void CHistoryCommand::finish() {
    if (!delivered_) {
        // A failure, or an answer that could not be decoded: the caller still
        // gets its one answer.
        zc_log1(ZC_LOG_CODE("history_msg") "%d", status());
        // The error code uses the same mapping as reported_status.
        if (listener_) listener_->error(reported_status(status()));
    }
}

}  // namespace ZeltCloud
