/*
 * Runs one round of the inbox synchronisation against the client core's ISyncHost. The constructor
 * may clear the process-wide SyncTimes. send() then builds a SyncRequestMsg from the newer of the
 * persisted and in-memory times and keeps those times in inbox_time_ and sent_time_. on_success()
 * decodes the answer and turns each list element into a MessageRecord through the host, advancing
 * SyncTimes for every element. It then calls sync_round_done and receive_batch, in that order, and
 * finish() only logs a failing status.
 */
#include "imlib/protocol/sync_message_command.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "imlib/base/log.h"
#include "imlib/base/spare_buffers.h"
#include "imlib/protocol/sync_answer.h"
#include "imlib/protocol/sync_host.h"
#include "imlib/protocol/sync_times.h"

namespace ZeltCloud {

CSyncMessageCommand::CSyncMessageCommand(int64_t after_connect, int32_t sync_option, bool user_changed,
                                         bool periodic)
    : after_connect_(after_connect), sync_option_(sync_option), periodic_(periodic) {
    // Without the reset, the request would still use the previous user's in-memory times, because
    // send() takes the maximum: a stale 1000 would win over the new user's persisted 500.
    if (user_changed) SyncTimes::instance().reset();
}

bool CSyncMessageCommand::send() {
    ISyncHost* sync = host() ? host()->sync_host() : nullptr;
    // Without a sync host this code is never replaced and the empty body goes to send_encoded with
    // it, so the round fails instead of sending.
    int32_t code = kResultClientUninitialized;
    std::string body = take_spare_string();
    if (sync) {
        int64_t stored_inbox = 0;
        int64_t stored_sent = 0;
        sync->persisted_sync_times(&stored_inbox, &stored_sent);
        const SyncTimes& times = SyncTimes::instance();
        // Taking the maximum means a round that already advanced SyncTimes but has not yet been
        // persisted is not asked for again.
        inbox_time_ = std::max(stored_inbox, times.inbox());
        sent_time_ = std::max(stored_sent, times.sent());
        zc_log2(ZC_LOG_REASON("sync_msg") "sync:%lld,send:%lld", static_cast<long long>(inbox_time_),
                static_cast<long long>(sent_time_));
        code = encode_request("SyncRequestMsg", [&](PbWriter& w) {
            w.set_int("syncTime", inbox_time_);
            w.set_int("ispolling", 0);
            w.set_int("isPull", after_connect_);
            w.set_int("syncSend", sent_time_);
        }, &body);
    }
    return send_encoded(code, std::move(body), kTopic, std::string(), "sync_msg");
}

void CSyncMessageCommand::on_success() {
    // The answer is read straight from its bytes, but under the same
    // conditions as every other answer: 33001 without the sync side or a
    // protobuf environment, 30017 without a schema or when the body does not
    // decode.
    ISyncHost* sync = host() ? host()->sync_host() : nullptr;
    std::shared_ptr<PbEnvironment> env = sync ? host()->pb_environment() : nullptr;
    SyncAnswer answer;
    if (!env) {
        set_status(kResultClientUninitialized);
        return;
    }
    if (!env->has_schema() || !decode_sync_answer(data(), data_length(), &answer)) {
        set_status(kResultCodecFailed);
        return;
    }
    SyncBatch batch;
    batch.request_inbox_time = inbox_time_;
    batch.request_sent_time = sent_time_;
    batch.response_sync_time = answer.sync_time;
    batch.has_msg = answer.has_msg;
    batch.sync_option = sync_option_;
    batch.periodic = periodic_;

    const bool finished = batch.has_msg == 1;
    const int size = static_cast<int>(answer.list.size());
    // A round continues only when the server says there is more and this answer actually brought
    // something. For example, has_msg 0 with 50 elements continues, has_msg 1 stops, and has_msg 0
    // with an empty list also stops, which avoids looping on empty answers.
    more_ = !finished && size >= 1;
    zc_log2(ZC_LOG_REASON("sync_msg") "finished:%d,size:%d,pull:%d", finished ? 1 : 0, size, more_ ? 1 : 0);

    if (size >= 1) {
        // An empty list skips this, so transaction_open stays false and the intake has nothing to
        // commit.
        batch.transaction_open = sync->begin_batch();
        const int64_t accepted_at = sync->server_time_at_accept();
        SyncTimes& times = SyncTimes::instance();
        batch.records.reserve(static_cast<size_t>(size));
        for (DownStreamFields& element : answer.list) {
            MessageRecord record;
            bool inbox = true;
            const bool valid = sync->decode_inbox_message(std::move(element), &record, &inbox);
            // Even a message that cannot be used moves the sync time past it,
            // so that it is not asked for again.
            times.advance(inbox, record.send_time);
            if (!valid) continue;
            // Example: accepted_at 5000 makes a record sent at 4990 offline (1) and one sent at
            // 5010 online (0).
            record.offline = record.send_time < accepted_at ? 1 : 0;
            batch.records.push_back(std::move(record));
        }
    }

    // The next round goes out before this batch is stored.
    sync->sync_round_done(SyncTimes::instance().latest(), more_);
    sync->receive_batch(std::move(batch));
}

void CSyncMessageCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("sync_msg") "%d", status());
}

}  // namespace ZeltCloud
