// Entry points of the one-shot server operations: each runs the guard frame
// and hands over to the server operations part, which starts one command
// (most of them the table-driven ServerQueryCommand).
#include "imlib/core/client_server_ops.h"

#include <memory>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/entry_guard.h"
#include "imlib/base/log.h"
#include "imlib/protocol/account_commands.h"
#include "imlib/protocol/block_push_command.h"
#include "imlib/protocol/message_command.h"
#include "imlib/protocol/remote_conversation_command.h"
#include "imlib/protocol/server_query_command.h"
#include "imlib/protocol/server_query_rows.h"
#include "imlib/protocol/user_setting_commands.h"

namespace ZeltCloud {

namespace {

// Most conversations a remote conversation list may ask for.
constexpr uint32_t kMaxRemoteConversations = 1000;

// result(code, text) of TokenListener: "parameter error" for 33003, else
// `uninitialized_text`.
struct TokenResult {
    // The text reported with every code other than kResultParameterInvalid. It is empty by
    // default, and get_voipK is the only caller that sets it, to "client uninitialized".
    const char* uninitialized_text = "";
    void operator()(TokenListener* listener, int32_t code) const {
        // For example, TokenResult{} with code 33003 reports "parameter error", while the same
        // object with any other code reports an empty text.
        listener->result(code, code == kResultParameterInvalid ? "parameter error" : uninitialized_text);
    }
};

// User ids of recipient slots; false when a slot holds no end of text (its id
// would be longer than a slot can carry and must not be cut).
bool ids_from_slots(const char* slots, int32_t count, std::vector<std::string>* ids) {
    // A null buffer or a count of zero or less yields false before any slot is read, so ids stays
    // untouched.
    if (!slots || count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        // Slots lie back to back at a fixed stride: slot 2 starts 2 * kRecipientSlotBytes bytes
        // in. The product is taken in size_t, so a large index does not overflow int32_t.
        const char* slot = slots + static_cast<size_t>(i) * kRecipientSlotBytes;
        const size_t n = strnlen(slot, kRecipientSlotBytes);
        // strnlen stops at the slot size, so a result equal to it means there is no terminator
        // inside the slot. Ids already added for earlier slots stay in the vector.
        if (n == kRecipientSlotBytes) return false;
        // Only the n bytes before the terminator are copied, so any padding after it never reaches
        // the id.
        ids->emplace_back(slot, n);
    }
    return true;
}

// The three blacklist / blocker operations that take one id and report to a
// PublishAckListener.
void id_operation(const char* tag, ServerQuery op, const char* id, PublishAckListener* listener,
                  std::vector<PbField> extra = {}) {
    // The PublishResult report and the target_ok check are handed to the guard ahead of run, in
    // the same order as in id_status.
    EntryGuard(tag)
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(id))
        .client()
        .run([&](ZCloudClient& client) {
            // The id travels in the field named "startTime". Any extra fields, such as the blocker
            // period, follow it in the order given.
            std::vector<PbField> fields{{"startTime", std::string(id)}};
            for (PbField& f : extra) fields.push_back(std::move(f));
            client.server_ops().query(op, std::string(), std::move(fields), listener);
        });
}

// Same shape as id_operation, but it answers through a BizAckListener. failure_value is the value
// given to BizResult: kBlacklisted for the blacklist status and 0 for the blocker status.
void id_status(const char* tag, ServerQuery op, const char* id, BizAckListener* listener, int32_t failure_value) {
    EntryGuard(tag)
        .listener(listener, guard_report::BizResult{failure_value})
        .check(target_ok(id))
        .client()
        .run([&](ZCloudClient& client) {
            client.server_ops().query(op, std::string(), {{"startTime", std::string(id)}}, listener);
        });
}

// A template over the listener type, so the blacklist, blocker-list and push-setting queries share
// one body. None of them takes a check, only the Error report and the client step.
template <class L>
void list_operation(const char* tag, ServerQuery op, L* listener, std::vector<PbField> fields) {
    EntryGuard(tag).listener(listener, guard_report::Error()).client().run([&](ZCloudClient& client) {
        // fields is moved into the query, which takes it by value together with an empty target.
        client.server_ops().query(op, std::string(), std::move(fields), listener);
    });
}

}  // namespace

// Unlike most entry points here, this one returns a bool: false is the fallback handed to run,
// otherwise the answer is recall's. The object name must be 1 to kMaxObjectNameBytes bytes, while
// target and content only need to be non-null.
bool ZCloudClient::recall_msg(const char* object_name, const char* content, const char* push_text,
                              int32_t message_id, const char* target, PublishAckListener* listener) {
    return EntryGuard("recall_msg")
        .listener(listener, guard_report::PublishResult())
        .check(text_ok(object_name, 1, kMaxObjectNameBytes))
        .check(target != nullptr)
        .check(content != nullptr)
        .client()
        .run(false, [&](ZCloudClient& client) {
            // The target is only logged here; recall never receives it.
            zc_log2(ZC_LOG_REASON("recall_msg") "target:%s,msgid:%d", target, message_id);
            // A null push text is passed on as an empty string.
            return client.server_ops().recall(object_name, content, push_text ? push_text : "", message_id, listener);
        });
}

void ZCloudClient::file_token(int32_t type, TokenListener* listener) {
    // type must be positive. It is sent as an int64 in the field "nothing", with an empty target.
    EntryGuard("file_token").listener(listener, TokenResult{}).check(type > 0).client().run([&](ZCloudClient& c) {
        c.server_ops().query(ServerQuery::kUploadToken, std::string(), {{"nothing", int64_t{type}}}, listener);
    });
}

void ZCloudClient::file_url(int32_t type, const char* name, const char* key, TokenListener* listener) {
    EntryGuard("file_url")
        .listener(listener, TokenResult{})
        .check(type > 0)
        .check(name != nullptr)
        .check(key != nullptr)
        .client()
        .run([&](ZCloudClient& c) {
            // type, name and key go in the fields "sessionId", "classname" and "content". Name and
            // key must be non-null, but nothing here stops them from being empty.
            c.server_ops().query(ServerQuery::kDownloadUrl, std::string(),
                        {{"sessionId", int64_t{type}}, {"classname", std::string(name)}, {"content", std::string(key)}},
                        listener);
        });
}

void ZCloudClient::add_blacklist(const char* user_id, PublishAckListener* listener) {
    // Adding to and removing from the blacklist share id_operation and differ only in the query
    // row.
    id_operation("add_blacklist", ServerQuery::kAddBlacklist, user_id, listener);
}

void ZCloudClient::rm_from_blacklist(const char* user_id, PublishAckListener* listener) {
    id_operation("rm_from_blacklist", ServerQuery::kRemoveBlacklist, user_id, listener);
}

void ZCloudClient::blacklist_status(const char* user_id, BizAckListener* listener) {
    // kBlacklisted is the value given to BizResult for this status query.
    id_status("blacklist_status", ServerQuery::kBlacklistStatus, user_id, listener, kBlacklisted);
}

void ZCloudClient::black_list(BlacklistInfoListener* listener) {
    // The list is asked for with page 0 and no target.
    list_operation("black_list", ServerQuery::kBlacklist, listener, {{"page", int64_t{0}}});
}

void ZCloudClient::set_block_push(const char* target, int32_t category, bool block, BizAckListener* listener) {
    // BizResult{0}, here and in block_push, gives 0 as the value. The category is passed to the
    // command without a check.
    EntryGuard("set_block_push")
        .listener(listener, guard_report::BizResult{0})
        .check(target_ok(target))
        .client()
        .run([&](ZCloudClient& c) {
            c.server_ops().set_block_push(target, category, block, listener);
        });
}

void ZCloudClient::block_push(const char* target, int32_t category, BizAckListener* listener) {
    // For a chatroom category, server_ops answers at once and starts no command.
    EntryGuard("block_push")
        .listener(listener, guard_report::BizResult{0})
        .check(target_ok(target))
        .client()
        .run([&](ZCloudClient& c) { c.server_ops().block_push(target, category, listener); });
}

void ZCloudClient::qry_chrminfo(const char* chatroom_id, int32_t count, int32_t order,
                                ChatroomInfoListener* listener) {
    // count must be non-negative and order at most 2. The chatroom id is the packet target; count
    // goes in "page" and order in "number", both widened to int64.
    EntryGuard("qry_chrminfo")
        .listener(listener, guard_report::Error())
        .check(target_ok(chatroom_id))
        .check(count >= 0)
        .check(order <= 2)
        .client()
        .run([&](ZCloudClient& c) {
            c.server_ops().query(ServerQuery::kChatroomInfo, chatroom_id, {{"page", int64_t{count}}, {"number", int64_t{order}}},
                        listener);
        });
}

void ZCloudClient::push_setting(PushSettingListener* listener) {
    // Only the placeholder field "nothing" holding 0 is sent.
    list_operation("push_setting", ServerQuery::kQueryPushSetting, listener, {{"nothing", int64_t{0}}});
}

void ZCloudClient::sub_account(const char* account_id, int32_t category, bool follow, PublishAckListener* listener) {
    // Only the two public-account categories pass the check. follow is handed to the subscribe
    // command unchanged.
    EntryGuard("sub_account")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(account_id))
        .check(category == kCategoryAccountMc || category == kCategoryAccountMp)
        .client()
        .run([&](ZCloudClient& c) { c.server_ops().subscribe(account_id, category, follow, listener); });
}

void ZCloudClient::search_account(const char* keyword, int32_t type, AccountListener* listener) {
    // The keyword must be 1 to kMaxTargetIdBytes bytes. The search type is sent unchecked in
    // "nothing" and the keyword in "info".
    EntryGuard("search_account")
        .listener(listener, guard_report::Error())
        .check(text_ok(keyword, 1, kMaxTargetIdBytes))
        .client()
        .run([&](ZCloudClient& c) {
            c.server_ops().query(ServerQuery::kSearchAccount, std::string(),
                        {{"nothing", int64_t{type}}, {"info", std::string(keyword)}}, listener);
        });
}

void ZCloudClient::get_voipK(int32_t type, const char* request, const char* extra, TokenListener* listener) {
    // The only TokenResult with a text of its own. request must be non-null, while a null extra
    // becomes an empty "content" field; type is not checked.
    EntryGuard("get_voipK")
        .listener(listener, TokenResult{"client uninitialized"})
        .check(request != nullptr)
        .client()
        .run([&](ZCloudClient& c) {
            c.server_ops().query(ServerQuery::kVoipKey, std::string(),
                        {{"sessionId", int64_t{type}},
                         {"classname", std::string(request)},
                         {"content", std::string(extra ? extra : "")}},
                        listener);
        });
}

void ZCloudClient::get_status(const char* user_id, PushSettingListener* listener) {
    EntryGuard("get_status")
        .listener(listener, guard_report::Error())
        .check(target_ok(user_id))
        .client()
        .run([&](ZCloudClient& c) {
            // The user id is the packet target, and page is fixed at 0.
            c.server_ops().query(ServerQuery::kGetUserStatus, user_id, {{"page", int64_t{0}}}, listener);
        });
}

void ZCloudClient::set_status(int32_t status, TokenListener* listener) {
    // No check is made: any status value is sent in "page".
    EntryGuard("set_status").listener(listener, TokenResult{}).client().run([&](ZCloudClient& c) {
        c.server_ops().query(ServerQuery::kSetUserStatus, std::string(), {{"page", int64_t{status}}}, listener);
    });
}

void ZCloudClient::subscribe_status(const char* slots, int32_t count, BizAckListener* listener) {
    // ids lives outside the chain because the check fills it: the check's argument is evaluated
    // when check is called, before run, and count > 0 short-circuits ids_from_slots. The lambda
    // then moves the ids into the "users" field.
    std::vector<std::string> ids;
    EntryGuard("subscribe_status")
        .listener(listener, guard_report::BizResult{0})
        .check(count > 0 && ids_from_slots(slots, count, &ids))
        .client()
        .run([&](ZCloudClient& c) {
            c.server_ops().query(ServerQuery::kSubscribeUserStatus, std::string(), {{"users", std::move(ids)}}, listener);
        });
}

void ZCloudClient::add_message_blocker(const char* id, int32_t period, PublishAckListener* listener) {
    // The period is appended after the id as the extra "period" field.
    id_operation("add_message_blocker", ServerQuery::kAddMessageBlocker, id, listener, {{"period", int64_t{period}}});
}

void ZCloudClient::remove_message_blocker(const char* id, PublishAckListener* listener) {
    id_operation("remove_message_blocker", ServerQuery::kRemoveMessageBlocker, id, listener);
}

void ZCloudClient::get_message_blocker_status(const char* id, BizAckListener* listener) {
    // 0 is the value given to BizResult here, unlike the kBlacklisted used by blacklist_status.
    id_status("get_message_blocker_status", ServerQuery::kMessageBlockerStatus, id, listener, 0);
}

void ZCloudClient::get_message_blockers(BlacklistInfoListener* listener) {
    // The same list query as black_list, with another row and the same listener type.
    list_operation("get_message_blockers", ServerQuery::kMessageBlockers, listener, {{"page", int64_t{0}}});
}

void ZCloudClient::set_offline_msg_setting(const char* value, UserSettingListener* listener) {
    // There is no check; a null value is sent as an empty setting.
    EntryGuard("set_offline_msg_setting").listener(listener, guard_report::Error()).client().run([&](ZCloudClient& c) {
        c.server_ops().set_offline_msg_setting(value ? value : "", listener);
    });
}

void ZCloudClient::rconv(uint32_t number, int64_t time, int32_t count, UserSettingListener* listener) {
    // number is capped at kMaxRemoteConversations (1000), and time and count must not be negative.
    EntryGuard("rconv")
        .listener(listener, guard_report::Error())
        .check(number <= kMaxRemoteConversations)
        .check(time >= 0)
        .check(count >= 0)
        .client()
        .run([&](ZCloudClient& c) { c.server_ops().pull_remote_conversations(number, time, count, listener); });
}

// ---- the part -------------------------------------------------------------------

bool ClientServerOps::start(std::unique_ptr<CCommand> command) {
    // Every command this part starts goes through here, with ownership passing to CCommand::start
    // along with the client's command host. Its bool is what recall returns.
    return CCommand::start(std::move(command), &client_.command_host());
}

void ClientServerOps::query(ServerQuery op, std::string target, std::vector<PbField> fields,
                            QueryListener listener) {
    // query_row(op) picks the table row that drives the ServerQueryCommand.
    start(std::make_unique<ServerQueryCommand>(query_row(op), std::move(target), std::move(fields), listener));
}

bool ClientServerOps::recall(const std::string& object_name, const std::string& content,
                             const std::string& push_text, int32_t message_id, PublishAckListener* listener) {
    // The recall goes to the user's own topic; the conversation is only logged.
    OutgoingMessage message;
    message.object_name = object_name;
    message.content = content;
    message.push_text = push_text;
    // The flags come from the registered message type. The returned bool is not looked at, so an
    // unregistered type leaves flags as the message already had them.
    client_.message_type_flags(message.object_name, &message.flags);
    // A zero or negative message id is stored as 0, the value meaning no recall record.
    message.local_message_id = message_id > 0 ? message_id : 0;
    message.topic = "recallMsg";
    // publish_target is the signed-in user's id, copied out of the session; it is empty before
    // connect.
    message.publish_target = client_.state().session().user_id;
    message.log_tag = "recall_msg";
    return start(std::make_unique<CMessageCommand>(std::move(message), listener));
}

void ClientServerOps::set_block_push(const std::string& target, int32_t category, bool block,
                                     BizAckListener* listener) {
    start(std::make_unique<CBlockPushCommand>(target, category, block ? BlockPushOp::kBlock : BlockPushOp::kUnblock,
                                              listener));
}

void ClientServerOps::block_push(const std::string& target, int32_t category, BizAckListener* listener) {
    // Chatroom notifications are never blocked.
    if (category == kCategoryChatroom) {
        listener->result(kResultOk, 0);
        return;
    }
    start(std::make_unique<CBlockPushCommand>(target, category, BlockPushOp::kQuery, listener));
}

void ClientServerOps::subscribe(const std::string& account_id, int32_t category, bool follow,
                                PublishAckListener* listener) {
    start(std::make_unique<CSubscribeCommand>(account_id, category, follow, listener));
}

void ClientServerOps::set_offline_msg_setting(const std::string& value, UserSettingListener* listener) {
    start(std::make_unique<CSetPushSettingCommand>(value, listener));
}

void ClientServerOps::pull_remote_conversations(uint32_t number, int64_t time, int32_t count,
                                                UserSettingListener* listener) {
    start(std::make_unique<CGetRemoteConversationCommand>(number, time, count, listener));
}

// The account pull takes no listener; the settings pull below likewise passes its version to the
// command unchanged.
void ClientServerOps::start_account_pull() { start(std::make_unique<CAccountCommand>()); }

void ClientServerOps::start_setting_pull(int64_t version) {
    start(std::make_unique<CPullUserSettingCommand>(version));
}

void ClientServerOps::remove_remote_conversation(const std::string& target, int32_t category) {
    // Sent with std::monostate as the listener, so no caller hears the answer. The category rides
    // in "page".
    query(ServerQuery::kRemoveRemoteConversation, target, {{"page", int64_t{category}}}, std::monostate());
}

}  // namespace ZeltCloud
