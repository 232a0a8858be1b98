// Message operations of the storage module.
#include "imlib/app/app_log.h"
#include "imlib/app/core_text.h"
#include "imlib/app/record_conversions.h"
#include "imlib/app/storage_module.h"
#include "imlib/base/log.h"
#include "imlib/core/client.h"
#include "imlib/core/entry_guard.h"
#include "imlib/storage/im_database.h"

namespace ZeltIM {

using ZeltCloud::EntryGuard;
using ZeltCloud::ImDatabase;
using ZeltCloud::MessageRecord;
using ZeltCloud::ZCloudClient;

namespace {
constexpr const char* kTag = "Storage";
// Longest object name the client core's name slots carry, in bytes.
constexpr size_t kMaxSlotText = 321;

ImDatabase& db() { return ImDatabase::instance(); }

// Converts the records one by one, in the order given.
std::vector<Message> messagesFrom(const std::vector<MessageRecord>& records) {
    std::vector<Message> out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back(messageFromRecord(r));
    return out;
}

// A found record as a message, else (with the info line) an empty one.
Message foundOrEmpty(bool found, const MessageRecord& record, const char* missing_line) {
    // The info line goes through "%s", so its text is never read as a format.
    if (found) return messageFromRecord(record);
    log_info(kTag, "%s", missing_line);
    return Message();
}
}  // namespace

std::vector<Message> StorageModule::getHistoryMessages(int32_t type, const std::string& targetId,
                                                       const std::string& objectName, int64_t time, int32_t count,
                                                       bool older) {
    // An empty target or a count of 0 gives an empty list with an info line; a negative count is
    // passed on to the core.
    if (targetId.empty() || count == 0) {
        log_info(kTag, "get history messag failed. target is null or count == 0");
        return {};
    }
    return messagesFrom(ZCloudClient::his_msg(coreText(targetId), type, coreText(objectName), time, count, older));
}

std::vector<Message> StorageModule::getHistoryMessagesByObjectNames(int32_t type, const std::string& targetId,
                                                                    const std::vector<std::string>& objectNames,
                                                                    int64_t time, int32_t count, bool older) {
    if (targetId.empty() || count == 0 || objectNames.empty()) {
        log_info(kTag,
                 "get history messag by objectNames failed. target is null or count == 0 or objectNames size == 0");
        return {};
    }
    // One name that is longer than kMaxSlotText bytes, or that coreText turns into a false value,
    // rejects the whole request.
    for (const auto& name : objectNames) {
        if (name.size() > kMaxSlotText || !coreText(name)) {
            log_warn(kTag, "failed to get object names");
            return {};
        }
    }
    // The names go to the core as they came, not through coreText.
    return messagesFrom(ZCloudClient::his_msg(coreText(targetId), type, objectNames, time, count, older));
}

std::vector<Message> StorageModule::searchMessageByContent(int32_t type, const std::string& targetId,
                                                           const std::string& keyword, int64_t time, int32_t count) {
    // No argument is checked here; empty target and keyword values are passed on as they are.
    return messagesFrom(ZCloudClient::search_msg(coreText(targetId), type, coreText(keyword), time, count));
}

std::vector<Message> StorageModule::getUnreadMentionedMessages(int32_t type, const std::string& targetId) {
    if (targetId.empty()) {
        log_info(kTag, "get history messag failed. target is null");
        return {};
    }
    return messagesFrom(ZCloudClient::at_msg(coreText(targetId), type));
}

Message StorageModule::getMessage(int32_t messageId) {
    MessageRecord record;
    // The record is only read when found is true; otherwise an empty Message comes back.
    const bool found =
        EntryGuard("msg_id").database().run(false, [&](ZCloudClient&) { return db().messages().get_message(messageId, &record); });
    return foundOrEmpty(found, record, "get message failed, msg not exist");
}

Message StorageModule::getMessage(const std::string& messageUid) {
    MessageRecord record;
    // An empty uid is the guard's failing condition.
    const bool found = EntryGuard("msg_uid").check(!messageUid.empty()).database().run(false, [&](ZCloudClient&) {
        return db().messages().get_message_by_uid(messageUid, &record);
    });
    return foundOrEmpty(found, record, "get message failed, msg not exist");
}

Message StorageModule::getTheFirstUnreadMessage(int32_t type, const std::string& targetId) {
    MessageRecord record;
    // The target is checked through coreText, but the raw targetId is what the database search
    // gets.
    const bool found = EntryGuard("msg_first_unread")
                           .check(ZeltCloud::target_ok(coreText(targetId)))
                           .database()
                           .run(false, [&](ZCloudClient&) { return db().messages().first_unread(targetId, type, &record); });
    return foundOrEmpty(found, record, "get the 1st unread message failed");
}

// Builds the header fields from values first, so a missing content still returns them, with
// messageId 0 and no content.
Message StorageModule::insertMessage(const InsertedMessage& values, std::unique_ptr<MessageContent> content) {
    Message m;
    m.conversationType = values.conversationType;
    m.targetId = values.targetId;
    m.direction = values.direction;
    m.senderUserId = values.senderUserId;
    const bool received = values.direction == kMessageReceived;
    // Direction chooses the status: a received message takes receivedStatus, any other takes
    // sentStatus.
    m.status = received ? values.receivedStatus : values.sentStatus;
    m.messageId = 0;
    if (!content) return m;

    const std::string encoded = content->encode();
    // An explicit search text wins over the content's own.
    const std::string search = values.searchText.empty() ? content->searchText() : values.searchText;
    const std::string object_name = content->objectName();
    // Only content whose factory has kFlagStored is saved. Stored or not, the content is attached
    // to the returned message.
    if (const MessageContentFactory* factory = content->factory()) {
        if (factory->flags() & kFlagStored) {
            // The content is encoded before it is moved into the message, since the save needs the
            // encoded text.
            const int32_t id = ZCloudClient::save_msg(
                coreText(values.targetId), values.conversationType, coreText(object_name),
                coreText(values.senderUserId), encoded.c_str(), received, values.receivedStatus, values.sentStatus,
                values.sentTime, search.c_str(), coreText(values.messageUid));
            // A refused save stores nothing: id 0, as for a type that is not stored.
            m.messageId = id > 0 ? id : 0;
        }
    } else {
        // Content without a factory is not saved, but it is still returned with messageId 0.
        log_warn(kTag, "error, unregister message type(%s)", object_name.c_str());
    }
    m.content = std::move(content);
    return m;
}

bool StorageModule::deleteMessages(const std::vector<int32_t>& messageIds) {
    if (messageIds.empty()) {
        log_info(kTag, "delete message faild, msg id is null");
        return false;
    }
    // One id of 0 or below rejects the whole batch; the log line gives the batch size.
    for (int32_t id : messageIds) {
        if (id <= 0) {
            ZeltCloud::zc_log1(ZC_LOG_REASON("rm_msg") "parameter invalid, cnt:%d",
                               static_cast<int>(messageIds.size()));
            return false;
        }
    }
    return EntryGuard("rm_msg").database().run(false, [&](ZCloudClient&) { return db().messages().delete_messages(messageIds); });
}

bool StorageModule::clearMessages(int32_t type, const std::string& targetId) {
    if (targetId.empty()) return false;
    return ZCloudClient::clear_msgs(coreText(targetId), type);
}

bool StorageModule::setMessageReceivedStatus(int32_t messageId, int32_t status) {
    // An id of 0 or below gives false; the guard also requires a status that is not negative.
    if (messageId <= 0) return false;
    return EntryGuard("read_status").check(status >= 0).database().run(false, [&](ZCloudClient&) {
        return db().messages().set_read_status(messageId, status);
    });
}

bool StorageModule::setMessageSentStatus(int32_t messageId, int32_t status) {
    // Unlike the received status, any sent status value is passed on.
    if (messageId <= 0) return false;
    return EntryGuard("send_status").database().run(false, [&](ZCloudClient&) {
        return db().messages().set_send_status(messageId, status);
    });
}

bool StorageModule::setMessageContent(int32_t messageId, const std::string& content, const std::string& objectName) {
    // Empty content is refused; the id and object name are passed on unchecked.
    if (content.empty()) return false;
    return ZCloudClient::set_content(messageId, coreText(content), coreText(objectName));
}

std::string StorageModule::getTextMessageDraft(int32_t type, const std::string& targetId) {
    // An empty target gives an empty draft.
    if (targetId.empty()) return std::string();
    return ZCloudClient::msg_draft(coreText(targetId), type);
}

bool StorageModule::saveTextMessageDraft(int32_t type, const std::string& targetId, const std::string& draft) {
    if (targetId.empty()) return false;
    return ZCloudClient::set_msg_draft(coreText(targetId), type, coreText(draft));
}

bool StorageModule::clearTextMessageDraft(int32_t type, const std::string& targetId) {
    if (targetId.empty()) return false;
    // Clearing saves an empty draft through the same core call.
    return ZCloudClient::set_msg_draft(coreText(targetId), type, "");
}

bool StorageModule::setReceiptStatus(int32_t type, const std::string& targetId, int32_t status,
                                     const std::string& data) {
    // Both the target and the data are required.
    if (targetId.empty() || data.empty()) return false;
    return ZCloudClient::set_receipt_status(coreText(targetId), type, status, coreText(data));
}

bool StorageModule::updateMessageReceiptStatus(int32_t type, const std::string& targetId, int64_t time) {
    // An empty target gives false; the time is passed on unchecked.
    if (targetId.empty()) return false;
    return ZCloudClient::update_receipt(coreText(targetId), type, time);
}

}  // namespace ZeltIM
