/*
 * Runs the remote conversation query: send encodes the stored query values into a RelationsQ
 * request, on_success decodes the RelationsO answer and creates each listed conversation that is
 * missing locally inside one batch of the sync host, and finish logs the final status and reports
 * it to the listener.
 */
#include "imlib/protocol/remote_conversation_command.h"

#include "imlib/base/log.h"
#include "imlib/protocol/sync_host.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

CGetRemoteConversationCommand::CGetRemoteConversationCommand(uint32_t number, int64_t time, int32_t count,
                                                             UserSettingListener* listener)
    : number_(number), time_(time), count_(count), listener_(listener) {}

bool CGetRemoteConversationCommand::send() {
    // The members are copied into locals so that both lambdas capture plain values rather than
    // this; the failure lambda keeps only the listener pointer.
    const uint32_t number = number_;
    const int64_t time = time_;
    const int32_t count = count_;
    UserSettingListener* listener = listener_;
    return send_request("RelationsQ", [=](PbWriter& w) {
        w.set_int("i1", 0);
        w.set_int("i2", number);
        w.set_int("i3", time);
        w.set_int("i4", count);
    }, "qryRelationR", std::string(), "get_remote_conversation", [listener](int32_t code) {
        // A send failure reaches the listener as error(code); a null listener hears nothing.
        if (listener) listener->error(code);
    });
}

void CGetRemoteConversationCommand::on_success() {
    std::unique_ptr<PbReader> answer;
    // Without a host or a sync host the answer is never decoded, and the command ends with
    // kResultClientUninitialized, which finish then reports.
    ISyncHost* sync = host() ? host()->sync_host() : nullptr;
    const int32_t code = sync ? decode_response("RelationsO", &answer) : kResultClientUninitialized;
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    ImDatabase& db = ImDatabase::instance();
    const int size = answer->size("info");
    zc_log2(ZC_LOG_REASON("get_remote_conversation") "size:%d", size);
    // Conversations are created only when the batch opened; otherwise each entry's message is
    // still decoded, but nothing is created and no commit follows.
    const bool in_transaction = sync->begin_batch();
    for (int i = 0; i < size; ++i) {
        auto info = answer->nested("info", i);
        if (!info) continue;
        const int32_t category = static_cast<int32_t>(info->get_int("type"));
        const std::string target = info->get_string("userId");
        if (target.empty()) continue;
        MessageRecord record;
        record.target_id = target;
        // Row and time stay 0 when the entry has no msg, its decoding fails or its message id is
        // not positive, and the conversation is then created with those zeros.
        int32_t row = 0;
        int64_t time = 0;
        if (info->has("msg")) {
            auto msg = info->nested("msg");
            if (msg && sync->decode_pulled_message(*msg, true, &record) && record.message_id > 0) {
                row = record.message_id;
                time = record.send_time;
            }
        }
        if (in_transaction && !db.conversations().conversation_exists(target, category))
            db.conversations().create_conversation(target, category, time, row, 0, 0);
    }
    if (in_transaction) sync->commit_batch();
}

void CGetRemoteConversationCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("get_remote_conversation") "%d", status());
    // A status that is_success_status accepts is reported as done(0); any other status goes to
    // error(status).
    if (listener_) is_success_status(status()) ? listener_->done(0) : listener_->error(status());
}

}  // namespace ZeltCloud
