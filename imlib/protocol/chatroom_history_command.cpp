/*
 * Requests a page of a chatroom's stored history and passes it to a listener. send encodes through
 * the shared history request helpers and reports an encoding error through report_history_error;
 * on_success reads the page, forces each record's category and target to this chatroom and hands
 * the list over; finish reports an error only when nothing was delivered.
 */
#include "imlib/protocol/chatroom_history_command.h"

#include <utility>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/protocol/history_page.h"
#include "imlib/protocol/sync_host.h"

namespace ZeltCloud {

CChatroomHistoryCommand::CChatroomHistoryCommand(std::string chatroom_id, int64_t time, int32_t count,
                                                 int32_t order, HistoryMessageListener* listener)
    : chatroom_id_(std::move(chatroom_id)), time_(time), count_(count), order_(order), listener_(listener) {}

bool CChatroomHistoryCommand::send() {
    zc_log2(ZC_LOG_REASON("chrm_history_msg") "time:%lld,count:%d,order:%d", static_cast<long long>(time_), count_,
            order_);
    return send_request("HistoryMsgI", history_request(chatroom_id_, time_, count_, order_), kTopic, std::string(),
                        "chrm_history_msg", report_history_error(listener_));
}

void CChatroomHistoryCommand::on_success() {
    std::unique_ptr<PbReader> response;
    ISyncHost* sync = decode_history_messages(&response);
    if (!sync) return;
    // The shared page reader decodes the records together with the page's sync time and has-more
    // flag.
    HistoryPage page = read_history_page(*sync, *response, chatroom_id_, "chrm_history_msg");
    std::vector<MessageRecord>& kept = page.records;
    // Whatever the decoded message says, these are messages of this room.
    for (MessageRecord& record : kept) {
        record.category = kCategoryChatroom;
        record.target_id = chatroom_id_;
    }
    // Set before the listener call so finish does not report an error as well.
    delivered_ = true;
    if (listener_) {
        // The records stay valid only during this call; a non-zero has_msg is passed as true.
        listener_->messages(kept.data(), static_cast<int32_t>(kept.size()), page.sync_time, page.has_msg != 0);
    }
}

void CChatroomHistoryCommand::finish() {
    if (!delivered_) {
        // Reached for a failed acknowledgement, a decode failure or a missing sync host.
        zc_log1(ZC_LOG_CODE("chrm_history_msg") "%d", status());
        if (listener_) listener_->error(status());
    }
}

}  // namespace ZeltCloud
