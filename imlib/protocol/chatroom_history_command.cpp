#include "imlib/protocol/chatroom_history_command.h"

#include <utility>
#include <vector>

#include "imlib/core/log.h"
#include "imlib/protocol/sync_host.h"

namespace ZeltCloud {

CChatroomHistoryCommand::CChatroomHistoryCommand(std::string chatroom_id, int64_t time, int32_t count,
                                                 int32_t order, HistoryMessageListener* listener)
    : chatroom_id_(std::move(chatroom_id)), time_(time), count_(count), order_(order), listener_(listener) {}

bool CChatroomHistoryCommand::send() {
    zc_log2("P-reason-C;;;chrm_history_msg;;;time:%lld,count:%d,order:%d", static_cast<long long>(time_), count_,
            order_);
    std::string body;
    const int32_t code = encode_request("HistoryMsgI", [&](CPbWriter& w) {
        w.set_string("targetId", chatroom_id_);
        w.set_int("time", time_);
        w.set_int("count", count_);
        w.set_int("order", order_);
    }, &body);
    if (code != kResultOk) {
        zc_log1("P-code-C;;;chrm_history_msg;;;%d", code);
        if (listener_) listener_->error(code);
        destroy();
        return false;
    }
    host()->channel().send_query(kTopic, std::string(), reinterpret_cast<const uint8_t*>(body.data()),
                                 body.size(), this);
    return true;
}

void CChatroomHistoryCommand::on_success() {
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
    zc_log2("P-reason-C;;;chrm_history_msg;;;size:%d,time:%lld,remain:%d", size,
            static_cast<long long>(sync_time), has_msg);

    std::vector<MessageRecord> kept;
    kept.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        std::unique_ptr<CPbReader> element = response->nested("list", i);
        if (!element) continue;
        MessageRecord record;
        record.target_id = chatroom_id_;
        if (!sync->decode_pulled_message(*element, true, &record)) continue;
        record.category = kCategoryChatroom;
        record.target_id = chatroom_id_;
        kept.push_back(std::move(record));
    }
    delivered_ = true;
    if (listener_) listener_->messages(kept.data(), static_cast<int32_t>(kept.size()), sync_time, has_msg != 0);
}

void CChatroomHistoryCommand::finish() {
    if (!delivered_) {
        zc_log1("P-code-C;;;chrm_history_msg;;;%d", status());
        if (listener_) listener_->error(status());
    }
    destroy();
}

}  // namespace ZeltCloud
