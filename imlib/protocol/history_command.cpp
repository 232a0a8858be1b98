#include "imlib/protocol/history_command.h"

#include <utility>
#include <vector>

#include "imlib/core/log.h"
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

int32_t CHistoryCommand::reported_status(int32_t status) {
    return status == 1 ? kResultHistoryRefused : status;
}

bool CHistoryCommand::send() {
    const char* topic = history_topic(category_);
    if (!topic) {
        if (listener_) listener_->error(kResultParameterInvalid);
        destroy();
        return false;
    }
    std::string body;
    const int32_t code = encode_request("HistoryMsgI", [&](CPbWriter& w) {
        w.set_string("targetId", target_id_);
        w.set_int("time", time_);
        w.set_int("count", count_);
        w.set_int("order", order_);
    }, &body);
    if (code != kResultOk) {
        zc_log1("P-code-C;;;history_msg;;;%d", code);
        if (listener_) listener_->error(code);
        destroy();
        return false;
    }
    host()->channel().send_query(topic, std::string(), reinterpret_cast<const uint8_t*>(body.data()),
                                 body.size(), this);
    return true;
}

void CHistoryCommand::on_success() {
    ISyncHost* sync = host() ? host()->sync_host() : nullptr;
    std::unique_ptr<CPbReader> response;
    const int32_t code = sync ? decode_response("HistoryMessagesO", &response) : kResultClientUninitialized;
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    const int size = response->size("list");
    const int64_t sync_time = response->get_int("syncTime");
    const int32_t has_msg = static_cast<int32_t>(response->get_int("hasMsg"));
    zc_log2("P-reason-C;;;history_msg;;;size:%d,time:%lld,remain:%d", size, static_cast<long long>(sync_time),
            has_msg);

    std::vector<MessageRecord> kept;
    kept.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        std::unique_ptr<CPbReader> element = response->nested("list", i);
        if (!element) continue;
        MessageRecord record;
        record.target_id = target_id_;
        if (sync->decode_pulled_message(*element, true, &record)) kept.push_back(std::move(record));
    }
    if (category_ == kCategoryPrivate) reconcile_read_state(kept.data(), kept.size());

    delivered_ = true;
    if (listener_) listener_->messages(kept.data(), static_cast<int32_t>(kept.size()), sync_time, has_msg != 0);
}

void CHistoryCommand::reconcile_read_state(MessageRecord* records, size_t count) {
    ISyncHost* sync = host()->sync_host();
    const int64_t receipt_time = sync->receipt_time(target_id_, category_);
    if (receipt_time <= 0) return;
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
        MessageRecord& r = records[i];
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
        zc_log1("P-code-C;;;history_msg;;;%d", status());
        if (listener_) listener_->error(reported_status(status()));
    }
    destroy();
}

}  // namespace ZeltCloud
