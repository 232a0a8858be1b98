/*
 * Sends the public-account requests and writes their answers into account storage.
 * CSubscribeCommand picks a follow or unfollow topic from the category; on a decoded answer it
 * either removes the account or saves the account the answer describes, and finish then reports
 * the final status to its listener. CAccountCommand sends the digest and version storage holds,
 * and when the server reports a change it rebuilds the whole account table in one transaction
 * before telling the server-ops host the accounts are loaded. Both follow the CCommand flow: send
 * queues the request, result runs on_success only on success, then finish.
 */
#include "imlib/protocol/account_commands.h"

#include <utility>

#include "imlib/base/log.h"
#include "imlib/protocol/account_category.h"
#include "imlib/protocol/server_ops_host.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

// ---- subscribe ------------------------------------------------------------------

CSubscribeCommand::CSubscribeCommand(std::string account_id, int32_t category, bool follow,
                                     PublishAckListener* listener)
    : account_id_(std::move(account_id)), category_(category), follow_(follow), listener_(listener) {}

const char* CSubscribeCommand::topic_for(int32_t category, bool follow) {
    // Only the two public-account categories have topics; any other value yields null, which send
    // turns into a parameter error.
    if (category == kCategoryAccountMc) return follow ? "mcFollow" : "mcUnFollow";
    if (category == kCategoryAccountMp) return follow ? "mpFollow" : "mpUnFollow";
    return nullptr;
}

bool CSubscribeCommand::send() {
    PublishAckListener* listener = listener_;
    const char* topic = topic_for(category_, follow_);
    if (!topic) {
        zc_log1(ZC_LOG_REASON("subscribe") "no topic for category:%d", category_);
        // Every listener result of this command carries an empty text and 0 beside the code.
        if (listener) listener->result(kResultParameterInvalid, std::string(), 0);
        return false;
    }
    const std::string id = account_id_;
    // The account id travels in the request's "startTime" field; the lambda holds its own copy of
    // the id.
    return send_request("AddUnpushPeriodI", [id](PbWriter& w) { w.set_string("startTime", id); }, topic,
                        std::string(), "subscribe", [listener](int32_t code) {
                            // Runs only when encoding fails, with the encode error; start then
                            // returns false and finish is never reached, so the listener still
                            // hears once.
                            if (listener) listener->result(code, std::string(), 0);
                        });
}

void CSubscribeCommand::on_success() {
    zc_log1(ZC_LOG_REASON("subscribe") "targetId:%s, categoryId:%d", account_id_.c_str(), category_);
    std::unique_ptr<PbReader> answer;
    // A decode failure replaces the acknowledged success with its code, so finish reports that
    // code instead.
    const int32_t code = decode_response("MPFollowO", &answer);
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    ImDatabase& db = ImDatabase::instance();
    // With the database closed the answer is dropped, yet finish still reports success.
    if (!db.is_open()) return;
    // An unfollow removes the account by the id and category this command was built with; the
    // answer body is not read.
    if (!follow_) {
        db.accounts().unsubscribe_account(account_id_, category_);
        return;
    }
    auto info = answer->nested("info");
    // A non-empty "mpid" in the answer wins over the requested id; an answer without "info" saves
    // the requested id with empty name, portrait and extra and time 0.
    const std::string id = info && !info->get_string("mpid").empty() ? info->get_string("mpid") : account_id_;
    db.accounts().save_account(id, category_, info ? info->get_string("name") : std::string(),
                    info ? info->get_string("portraitUrl") : std::string(),
                    info ? info->get_string("extra") : std::string(), info ? info->get_int("time") : 0);
    db.accounts().refresh_account_titles();
}

void CSubscribeCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("subscribe") "%d", status());
    // The listener hears the final status once, after on_success may have replaced it with a
    // decode error.
    if (listener_) listener_->result(status(), std::string(), 0);
}

// ---- account list ----------------------------------------------------------------

bool CAccountCommand::send() {
    std::string digest;
    int64_t version = 0;
    ImDatabase& db = ImDatabase::instance();
    // With the database closed the request goes out with an empty digest and version 0.
    if (db.is_open()) db.accounts().account_digest(&digest, &version);
    // The reference capture is only used inside send_request, which encodes before this function
    // returns.
    return send_request("QNupTokenO", [&](PbWriter& w) {
        w.set_int("deadline", version);
        w.set_string("token", digest);
    }, "pullMp", std::string(), "qry_account");
}

void CAccountCommand::on_success() {
    std::unique_ptr<PbReader> answer;
    const int32_t code = decode_response("PullMpO", &answer);
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    // A non-zero "status" means the server's list differs from the stored one; 0 leaves storage
    // untouched.
    const int changed = static_cast<int>(answer->get_int("status"));
    const int size = answer->size("info");
    zc_log1(ZC_LOG_REASON("qry_account") "changed:%d,nSize:%d", changed, size);
    ImDatabase& db = ImDatabase::instance();
    if (changed != 0 && db.is_open()) {
        // The answer lists every subscribed account: the stored list is
        // replaced, with the conversations and messages of accounts that are
        // gone, in one transaction.
        db.begin();
        db.accounts().delete_all_accounts();
        for (int i = 0; i < size; ++i) {
            auto info = answer->nested("info", i);
            // A missing element is skipped rather than ending the rebuild.
            if (!info) continue;
            // "mc" maps to the mc category, any other type text to the mp category.
            db.accounts().save_account(info->get_string("mpid"), account_category(info->get_string("type")),
                            info->get_string("name"), info->get_string("portraitUrl"), info->get_string("extra"),
                            info->get_int("time"));
        }
        // Runs after all saves, so only data of accounts missing from the new list is deleted.
        db.accounts().delete_orphaned_account_data();
        db.accounts().refresh_account_titles();
        db.commit();
    }
    IServerOpsHost* ops = host() ? host()->server_ops() : nullptr;
    // The host is told even when nothing changed or the database is closed, but not after a decode
    // failure, since on_success returned early.
    if (ops) ops->accounts_loaded();
}

void CAccountCommand::finish() {
    // This command has no listener, so a failure is only logged.
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("qry_account") "%d", status());
}

}  // namespace ZeltCloud
