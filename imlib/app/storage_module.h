// StorageModule: the storage operations of the façade. It carries no state;
// its operations call the client core or the database directly, run on the
// loop thread, return at once, and answer a neutral value (false, 0, empty
// text or list, an empty message) when a guard or the database refuses,
// with the reason only in the log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imlib/app/account_info.h"
#include "imlib/app/conversation.h"
#include "imlib/app/imodule.h"
#include "imlib/app/message.h"

namespace ZeltIM {

// One conversation named by its type and target id.
struct ConversationKey {
    int32_t conversationType = 0;
    std::string targetId;
};

// What insertMessage stores besides the content.
struct InsertedMessage {
    int32_t conversationType = 0;
    std::string targetId;
    std::string senderUserId;
    int32_t direction = kMessageSent;  // kMessageReceived stores a received message
    int32_t receivedStatus = 0;
    int32_t sentStatus = 10;
    int64_t sentTime = 0;
    std::string messageUid;
    // Empty: the content's own search text.
    std::string searchText;
};

class StorageModule final : public IModule {
public:
    static StorageModule& instance();

    // Key-value entry where updateReadReceiptRequestInfo records a request:
    // this prefix followed by the first text; the value is the second text.
    static constexpr const char* kReadReceiptRequestKey = "ZCReadReceiptRequest:";

    // ---- conversations -------------------------------------------------
    // Category lists may have any length; repeated categories count once.
    std::vector<Conversation> getConversationList(const std::vector<int32_t>& types);
    std::vector<Conversation> getConversationListByPage(const std::vector<int32_t>& types, int64_t time,
                                                        int32_t count, bool includePinned);
    std::vector<Conversation> searchConversationByContent(const std::vector<int32_t>& types,
                                                          const std::vector<std::string>& objectNames,
                                                          const std::string& keyword);
    Conversation getConversation(int32_t type, const std::string& targetId);
    bool removeConversation(int32_t type, const std::string& targetId);
    bool setConversationToTop(int32_t type, const std::string& targetId, bool top);
    bool setConversationHidden(int32_t type, const std::string& targetId, bool hidden);
    bool clearConversations(const std::vector<int32_t>& types);

    // ---- unread counters -------------------------------------------------
    int32_t getTotalUnreadCount(const std::vector<int32_t>& types, bool includeBlocked);
    int32_t getUnreadCount(int32_t type, const std::string& targetId);
    int32_t getUnreadCountByConversation(const std::vector<ConversationKey>& conversations);
    bool clearUnreadCount(int32_t type, const std::string& targetId);
    // Also reached as clearUnreadByReceipt.
    bool clearUnreadCountByTimestamp(int32_t type, const std::string& targetId, int64_t time);

    // ---- messages ----------------------------------------------------------
    // Up to `count` messages before (older) or after `time`; an empty object
    // name selects every type.
    std::vector<Message> getHistoryMessages(int32_t type, const std::string& targetId, const std::string& objectName,
                                            int64_t time, int32_t count, bool older);
    std::vector<Message> getHistoryMessagesByObjectNames(int32_t type, const std::string& targetId,
                                                         const std::vector<std::string>& objectNames, int64_t time,
                                                         int32_t count, bool older);
    std::vector<Message> searchMessageByContent(int32_t type, const std::string& targetId, const std::string& keyword,
                                                int64_t time, int32_t count);
    std::vector<Message> getUnreadMentionedMessages(int32_t type, const std::string& targetId);
    // Not found: an empty message (id -1).
    Message getMessage(int32_t messageId);
    Message getMessage(const std::string& messageUid);
    Message getTheFirstUnreadMessage(int32_t type, const std::string& targetId);
    // Stores the message when its type is registered and stored (id of the
    // row), otherwise answers it with id 0. Owns the content from here on.
    Message insertMessage(const InsertedMessage& values, std::unique_ptr<MessageContent> content);
    bool deleteMessages(const std::vector<int32_t>& messageIds);
    bool clearMessages(int32_t type, const std::string& targetId);
    bool setMessageReceivedStatus(int32_t messageId, int32_t status);
    bool setMessageSentStatus(int32_t messageId, int32_t status);
    bool setMessageContent(int32_t messageId, const std::string& content, const std::string& objectName);
    std::string getTextMessageDraft(int32_t type, const std::string& targetId);
    bool saveTextMessageDraft(int32_t type, const std::string& targetId, const std::string& draft);
    bool clearTextMessageDraft(int32_t type, const std::string& targetId);
    bool setReceiptStatus(int32_t type, const std::string& targetId, int32_t status, const std::string& data);
    bool updateMessageReceiptStatus(int32_t type, const std::string& targetId, int64_t time);
    bool updateReadReceiptRequestInfo(const std::string& first, const std::string& second);

    // ---- key-value store and accounts ------------------------------------
    bool setStoreValue(const std::string& key, const std::string& value);
    std::string getStoreValue(const std::string& key);
    std::vector<std::string> searchValues(const std::string& text);
    std::vector<AccountInfo> getAccounts();
    bool clearData();

private:
    StorageModule() = default;
};

}  // namespace ZeltIM
