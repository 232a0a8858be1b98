/*
 * Pulls a chatroom's newest messages and feeds them to the sync host. send encodes the start time
 * and count; on_success decodes each element inside a batch, drops messages at or before the
 * stored pull time when the pull started from a known point, and delivers the rest with a
 * countdown of how many follow, then records the new sync time and completes the pull. finish
 * tells the sync host the pull failed whenever on_success did not reach its end, so each pull
 * number ends in either completed or failed.
 */
#include "imlib/protocol/chat_message_command.h"

#include <utility>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/protocol/sync_host.h"

namespace ZeltCloud {

CChatMessageCommand::CChatMessageCommand(std::string chatroom_id, int64_t sync_time, int32_t count, uint64_t pull)
    : chatroom_id_(std::move(chatroom_id)), sync_time_(sync_time), count_(count), pull_(pull) {}

bool CChatMessageCommand::send() {
    zc_log2(ZC_LOG_REASON("chrm_msg") "time:%lld,count:%d", static_cast<long long>(sync_time_), count_);
    // Copied into locals so the encode lambda captures plain values instead of this.
    const int64_t sync_time = sync_time_;
    const int32_t count = count_;
    // A copy: the command may be gone before the channel is done with it.
    const std::string target = chatroom_id_;
    return send_request("ChrmPullMsg", [sync_time, count](PbWriter& w) {
        w.set_int("syncTime", sync_time);
        w.set_int("count", count);
    }, kTopic, target, "chrm_msg");
}

void CChatMessageCommand::on_success() {
    std::unique_ptr<PbReader> response;
    ISyncHost* sync = decode_history_messages(&response);
    if (!sync) return;
    const int64_t response_time = response->get_int("syncTime");
    const int size = response->size("list");
    zc_log2(ZC_LOG_REASON("chrm_msg") "time:%lld,size:%d", static_cast<long long>(response_time), size);

    std::vector<MessageRecord> kept;
    if (size > 0) {
        // Read before any new message is stored, so it is the time of the previous pull.
        const int64_t last_pull = sync->chatroom_sync_time(chatroom_id_);
        // Commit only if a transaction was begun; without one the messages are still decoded and
        // delivered.
        const bool in_transaction = sync->begin_batch();
        kept.reserve(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) {
            std::unique_ptr<PbReader> element = response->nested("list", i);
            if (!element) continue;
            MessageRecord record;
            record.target_id = chatroom_id_;
            if (!sync->decode_pulled_message(*element, false, &record)) continue;
            // A pull from a known point drops what an earlier pull delivered.
            if (sync_time_ > 0 && record.send_time <= last_pull) continue;
            kept.push_back(std::move(record));
        }
        if (in_transaction) sync->commit_batch();
    }

    const int64_t accepted_at = sync->server_time_at_accept();
    const size_t count = kept.size();
    for (size_t i = 0; i < count; ++i) {
        // The second argument counts messages still to come: three kept messages pass 2, 1, 0. The
        // flag marks messages sent before the server time taken at accept.
        sync->deliver_chatroom_message(kept[i], static_cast<int32_t>(count - 1 - i),
                                       kept[i].send_time < accepted_at);
    }
    // The response's time is stored even when nothing was kept.
    sync->set_chatroom_sync_time(chatroom_id_, response_time, pull_);
    sync->chatroom_pull_completed(chatroom_id_, pull_);
    // Set last, so an early return on a decode failure leaves it false and finish reports the
    // failure.
    completed_ = true;
}

void CChatMessageCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("chrm_msg") "%d", status());
    // A refusal arrives here inside send, on the thread that started the
    // pull; the queue takes its lock again only for this call.
    if (!completed_) {
        ISyncHost* sync = host() ? host()->sync_host() : nullptr;
        if (sync) sync->chatroom_pull_failed(chatroom_id_, pull_);
    }
}

}  // namespace ZeltCloud
