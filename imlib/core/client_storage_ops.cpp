// Storage entry points of the client: guarded calls into the signed-in
// user's database, directly or through the storage operations part.
#include "imlib/core/client_storage_ops.h"

#include <string>
#include <utility>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_server_ops.h"
#include "imlib/core/entry_guard.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {
ImDatabase& db() { return ImDatabase::instance(); }
// Turns a null text into an empty string for the optional fields.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }
using Records = std::vector<MessageRecord>;
}  // namespace

// The object name may be empty, meaning no type filter. An empty Records is the fallback handed to
// run.
Records ZCloudClient::his_msg(const char* target, int32_t category, const char* object_name, int64_t time,
                              int32_t count, bool older) {
    return EntryGuard("his_msg")
        .check(target_ok(target))
        .check(text_ok(object_name, 0, kMaxObjectNameBytes))
        .database()
        .run(Records(), [&](ZCloudClient&) {
            std::vector<std::string> names;
            // An empty name adds nothing, so history receives an empty name list rather than a
            // list holding one empty name.
            if (*object_name) names.emplace_back(object_name);
            return db().messages().history(target, category, names, time, count, older);
        });
}

// The list form needs at least one name: an empty list is refused here rather than read as no
// filter.
Records ZCloudClient::his_msg(const char* target, int32_t category, const std::vector<std::string>& object_names,
                              int64_t time, int32_t count, bool older) {
    return EntryGuard("his_msg")
        .check(target_ok(target))
        .check(!object_names.empty())
        .database()
        .run(Records(), [&](ZCloudClient&) { return db().messages().history(target, category, object_names, time, count, older); });
}

Records ZCloudClient::at_msg(const char* target, int32_t category) {
    // Lists the mentions stored for one conversation; the guard's tag is "@msg".
    return EntryGuard("@msg").check(target_ok(target)).database().run(Records(), [&](ZCloudClient&) {
        return db().messages().mentions(target, category);
    });
}

int32_t ZCloudClient::save_msg(const char* target, int32_t category, const char* object_name, const char* sender,
                               const char* content, bool received, int32_t read_status, int32_t send_status,
                               int64_t send_time, const char* search_text, const char* message_uid) {
    // -1 is the fallback. The object name needs 1 to kMaxObjectNameBytes bytes and the sender may
    // be empty; search_text and message_uid must be non-null, while a null content becomes empty.
    // Unlike most storage entry points, this one also takes the client step, since storage_ops
    // reads the connection and the session.
    return EntryGuard("save_msg")
        .check(target_ok(target))
        .check(text_ok(object_name, 1, kMaxObjectNameBytes))
        .check(text_ok(sender, 0, kMaxTargetIdBytes))
        .check(search_text != nullptr && message_uid != nullptr)
        .client()
        .database()
        .run(int32_t{-1}, [&](ZCloudClient& client) {
            MessageRecord message;
            message.target_id = target;
            message.category = category;
            message.object_name = object_name;
            message.sender_id = sender;
            message.content = text_or_empty(content);
            message.direction = received ? kDirectionReceived : kDirectionSent;
            message.read_status = read_status;
            message.send_status = send_status;
            message.send_time = send_time;
            message.search_text = search_text;
            message.message_uid = message_uid;
            // An unread received message counts towards the conversation.
            message.counts_unread = received && read_status == kReadUnread ? 1 : 0;
            // Saving goes through storage_ops so the send status is adjusted to the connection
            // state and the clock offset is applied.
            return client.storage_ops().save_message(std::move(message));
        });
}

bool ZCloudClient::conv(const char* target, int32_t category, ConversationRecord* out) {
    return EntryGuard("conv").check(target_ok(target)).check(out != nullptr).database().run(false, [&](ZCloudClient&) {
        return db().conversations().get_conversation(target, category, out);
    });
}

bool ZCloudClient::rm_conv(const char* target, int32_t category) {
    // This also takes the client step, because removing a conversation also asks the server to
    // drop it.
    return EntryGuard("rm_conv").check(target_ok(target)).client().database().run(false, [&](ZCloudClient& client) {
        return client.storage_ops().remove_conversation(target, category);
    });
}

bool ZCloudClient::clear_unread(const char* target, int32_t category) {
    return EntryGuard("clear_unread").check(target_ok(target)).database().run(false, [&](ZCloudClient&) {
        return db().conversations().clear_unread(target, category);
    });
}

bool ZCloudClient::set_totop(const char* target, int32_t category, bool top) {
    return EntryGuard("set_totop").check(target_ok(target)).database().run(false, [&](ZCloudClient&) {
        return db().conversations().set_top(target, category, top);
    });
}

int32_t ZCloudClient::unread(const char* target, int32_t category) {
    // -1 is the fallback handed to run, which no count can be.
    return EntryGuard("unread").check(target_ok(target)).database().run(int32_t{-1}, [&](ZCloudClient&) {
        return db().conversations().unread_count(target, category);
    });
}

std::string ZCloudClient::msg_draft(const char* target, int32_t category) {
    return EntryGuard("msg_draft").check(target_ok(target)).database().run(std::string(), [&](ZCloudClient&) {
        return db().conversations().get_draft(target, category);
    });
}

bool ZCloudClient::set_msg_draft(const char* target, int32_t category, const char* draft) {
    return EntryGuard("set_msg_draft")
        .check(target_ok(target))
        .check(draft != nullptr)
        .database()
        .run(false, [&](ZCloudClient&) { return db().conversations().set_draft(target, category, draft); });
}

bool ZCloudClient::clear_msgs(const char* target, int32_t category) {
    return EntryGuard("clear_msgs").check(target_ok(target)).database().run(false, [&](ZCloudClient&) {
        return db().messages().delete_conversation_messages(target, category);
    });
}

bool ZCloudClient::set_content(int32_t message_id, const char* content, const char* object_name) {
    // A null object name keeps the message's type, like an empty one.
    return EntryGuard("set_content")
        .check(message_id > 0)
        .check(content != nullptr)
        .check(!object_name || text_ok(object_name, 0, kMaxObjectNameBytes))
        .database()
        .run(false, [&](ZCloudClient&) { return db().messages().set_content(message_id, content, text_or_empty(object_name)); });
}

bool ZCloudClient::set_receipt_status(const char* target, int32_t category, int32_t status, const char* data) {
    // The data may be null and becomes empty; the write only happens while connected.
    return EntryGuard("set_receipt_status").check(target_ok(target)).database().run(false, [&](ZCloudClient& client) {
        return client.storage_ops().set_receipt_status(target, category, status, text_or_empty(data));
    });
}

bool ZCloudClient::update_receipt(const char* target, int32_t category, int64_t time) {
    return EntryGuard("update_receipt").check(target_ok(target)).database().run(false, [&](ZCloudClient&) {
        return db().messages().apply_read_receipt(target, category, time);
    });
}

bool ZCloudClient::clear_unread_receipt(const char* target, int32_t category, int64_t time) {
    return EntryGuard("clear_unread_receipt").check(target_ok(target)).database().run(false, [&](ZCloudClient&) {
        return db().messages().mark_received_read_until(target, category, time);
    });
}

Records ZCloudClient::search_msg(const char* target, int32_t category, const char* keyword, int64_t time,
                                 int32_t count) {
    // keyword must be non-null, and time and count must be non-negative.
    return EntryGuard("search_msg")
        .check(target_ok(target))
        .check(keyword != nullptr && time >= 0 && count >= 0)
        .database()
        .run(Records(), [&](ZCloudClient&) { return db().messages().search(target, category, keyword, time, count); });
}

bool ZCloudClient::setishidden(const char* target, int32_t category, int32_t hidden) {
    return EntryGuard("setishidden").check(target_ok(target)).database().run(false, [&](ZCloudClient&) {
        return db().conversations().set_hidden(target, category, hidden);
    });
}

// ---- the part -------------------------------------------------------------------

int32_t ClientStorageOps::save_message(MessageRecord message) {
    // A message saved as sending while the connection is down is stored as failed at once:
    // kSendSending with no connection becomes kSendFailed.
    if (message.send_status == kSendSending && !client_.connection().connected()) message.send_status = kSendFailed;
    // Storage fills in a receive time (and a send time of 0) from the
    // server's clock.
    message.receive_time = 0;
    // The cuid is the next value storage gives for this target and category, taken before the
    // save.
    message.msg_cuid = db().messages().next_cuid(message.target_id, message.category);
    // A message saved as sending is listed, in the same transaction, until
    // the server confirms it, so that it becomes failed if the process ends
    // first.
    return db().messages().save_message(message, client_.state().session().delta_time_ms, false, true);
}

bool ClientStorageOps::remove_conversation(const std::string& target, int32_t category) {
    // The server removal is only started, with no listener. Its outcome does not affect the bool,
    // which comes from the local removal alone.
    client_.server_ops().remove_remote_conversation(target, category);
    return db().conversations().remove_conversation(target, category);
}

bool ClientStorageOps::set_receipt_status(const std::string& target, int32_t category, int32_t status,
                                          const std::string& data) {
    // While offline nothing is written and false is returned.
    if (!client_.connection().connected()) return false;
    return db().conversations().set_receipt_status(target, category, status, data);
}

}  // namespace ZeltCloud
