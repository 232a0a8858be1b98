// MessageModule: messages, chatrooms and server operations of the façade. It
// keeps the message type registry, sends messages through the client core,
// turns the core's message records into Message objects, and hands every
// send outcome, received message, user-status push and log line to the
// script-side listeners on the loop thread. Joined chatrooms are remembered
// and joined again after every reconnection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imlib/app/app_listeners.h"
#include "imlib/app/imodule.h"
#include "imlib/app/listener_list.h"
#include "imlib/app/message.h"
#include "imlib/app/result_callbacks.h"
#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

class NotifyMsgEvent;

class MessageModule final : public IModule,
                            public ZeltCloud::MessageListener,
                            public ZeltCloud::FilterListener,
                            public ZeltCloud::UserStatusListener,
                            public ZeltCloud::LogInfoListener {
public:
    static MessageModule& instance();

    // Longest thumbnail file read for sending, in bytes.
    static constexpr int64_t kMaxThumbnailBytes = 1 << 20;

    // ---- module life ----------------------------------------------------
    // Registers with the client core as message, filter and user-status
    // listener and registers the nine built-in types.
    void init(const std::string& app_key) override;
    void setCurrentUser(const std::string& user_id) override;
    // Joins every remembered chatroom again (count 0, marked as a rejoin).
    void onConnected() override;
    std::string currentUser() const;

    ListenerList<ZeltIM::MessageListener>& messageListeners() { return message_listeners_; }
    ListenerList<ZeltIM::UserStatusListener>& userStatusListeners() { return user_status_listeners_; }
    ListenerList<ZeltIM::LogInfoListener>& logListeners() { return log_listeners_; }

    // ---- types and contents -----------------------------------------------
    // Registers a user-defined type unless the name is taken, then tells the
    // client core its flags (0 for a status type, bit 4).
    void registerMessageType(const std::string& objectName, int32_t flags, const std::vector<std::string>& fields);
    // Command types for the client core. A name longer than 321 bytes (or
    // holding a zero byte) refuses the whole list: answers 33003, else 0.
    int32_t registerCmdMessage(const std::vector<std::string>& objectNames);
    // A content of the object name's class read from wire JSON (records) or
    // script JSON; an UnknownMessageContent when the name is not registered.
    std::unique_ptr<MessageContent> getMessageContentByObjName(const std::string& objectName,
                                                               const std::string& text) const;
    std::unique_ptr<MessageContent> getMessageContentByObjNameForUnity(const std::string& objectName,
                                                                       const std::string& text) const;

    // ---- sending ----------------------------------------------------------
    // Saves the message first when its type is stored, sends it, and returns
    // it at once (status 10); the outcome reaches the message listeners.
    Message sendMessage(int32_t conversationType, const std::string& targetId,
                        std::unique_ptr<MessageContent> content, const std::string& pushText,
                        const std::string& appData, const std::vector<std::string>& mentionedUserIds);

    // Application debug level; also chooses the client core's log level and
    // makes this module its log listener.
    void setDebugLevel(int32_t level);

    // ---- chatrooms and server operations -------------------------------
    void joinChatRoom(const std::string& chatroomId, int32_t count, std::unique_ptr<GeneralCallback> callback);
    void joinExistChatRoom(const std::string& chatroomId, int32_t count, std::unique_ptr<GeneralCallback> callback);
    void quitChatRoom(const std::string& chatroomId, std::unique_ptr<GeneralCallback> callback);
    std::set<std::string> joinedChatRooms() const;
    void getChatroomInfo(const std::string& chatroomId, int32_t count, int32_t order,
                         std::unique_ptr<GetChatroomInfoCallback> callback);
    void getRemoteHistoryMessages(int32_t conversationType, const std::string& targetId, int64_t time,
                                  int32_t count, int32_t order, std::unique_ptr<GetRemoteHistoryMessageCallback> callback);
    void getChatroomHistoryMessage(const std::string& chatroomId, int64_t time, int32_t count, int32_t order,
                                   std::unique_ptr<GetRemoteHistoryMessageCallback> callback);
    void clearRemoteHistoryMessages(int32_t conversationType, const std::string& targetId, int64_t time,
                                    std::unique_ptr<GeneralCallback> callback);
    void recallMessage(const std::string& objectName, const std::string& content, const std::string& pushText,
                       int32_t messageId, const std::string& targetId, std::unique_ptr<GeneralCallback> callback);
    void getUploadToken(int32_t fileType, std::unique_ptr<GetTokenCallback> callback);
    void getDownloadUrl(int32_t fileType, const std::string& name, const std::string& key,
                        std::unique_ptr<GetTokenCallback> callback);
    void getVoIPKey(int32_t type, const std::string& request, const std::string& extra, std::unique_ptr<GetTokenCallback> callback);
    void setUserStatus(int32_t status, std::unique_ptr<GetTokenCallback> callback);
    void getUserStatus(const std::string& userId, std::unique_ptr<PushSettingCallback> callback);
    void queryPushSetting(std::unique_ptr<PushSettingCallback> callback);
    // A user id longer than 321 bytes (or holding a zero byte) refuses the
    // call with 33003.
    void subscribeUserStatus(const std::vector<std::string>& userIds, std::unique_ptr<GeneralCallback> callback);
    void addToBlacklist(const std::string& userId, std::unique_ptr<GeneralCallback> callback);
    void removeFromBlacklist(const std::string& userId, std::unique_ptr<GeneralCallback> callback);
    void getBlacklist(std::unique_ptr<GetBlacklistCallback> callback);
    void getBlacklistStatus(const std::string& userId, std::unique_ptr<GetBlacklistStatusCallback> callback);
    void setConversationNotificationStatus(int32_t conversationType, const std::string& targetId, bool block,
                                           std::unique_ptr<GeneralCallback> callback);
    void getConversationNotificationStatus(int32_t conversationType, const std::string& targetId,
                                           std::unique_ptr<GetBlockStatusCallback> callback);
    void searchAccounts(const std::string& keyword, int32_t type, std::unique_ptr<AccountCallback> callback);
    void subscribeAccount(int32_t conversationType, const std::string& accountId, bool follow,
                          std::unique_ptr<GeneralCallback> callback);
    void addMessageBlocker(const std::string& id, int32_t period, std::unique_ptr<GeneralCallback> callback);
    void removeMessageBlocker(const std::string& id, std::unique_ptr<GeneralCallback> callback);
    void getMessageBlockerStatus(const std::string& id, std::unique_ptr<GetBlacklistStatusCallback> callback);
    void getMessageBlockers(std::unique_ptr<GetBlacklistCallback> callback);
    void setOfflineMessageDuration(const std::string& duration, std::unique_ptr<UserSettingCallback> callback);
    void getRemoteConversations(uint32_t number, int64_t time, int32_t count, std::unique_ptr<UserSettingCallback> callback);

    // ---- the client core's reports (its threads) -------------------------
    void onReceivedBatch(const std::vector<ZeltCloud::MessageRecord*>& records, int32_t more,
                         int32_t commands) override;
    void onReceived(const ZeltCloud::MessageRecord& record, int32_t left, int32_t flag, int32_t reserved1,
                    int32_t reserved2) override;
    std::string searchText(const std::string& objectName, const std::string& content) override;
    void onStatus(const std::string& userName, const std::string& userId) override;
    void onLog(std::string line, int32_t flag) override;

    // ---- the loop thread ---------------------------------------------------
    void dispatch(const NotifyMsgEvent& event);
    // One received message to the message listeners.
    void dispatchReceived(const Message& message, int32_t left, uint8_t flag1, uint8_t flag2);

private:
    MessageModule() = default;
    // Puts a built-in factory into the registry and tells the client core.
    static void registerBuiltin(const class MessageContentFactory& factory);
    void rememberChatRoom(const std::string& chatroomId);

    ListenerList<ZeltIM::MessageListener> message_listeners_;
    ListenerList<ZeltIM::UserStatusListener> user_status_listeners_;
    ListenerList<ZeltIM::LogInfoListener> log_listeners_;

    std::atomic<int32_t> send_sequence_{0};
    mutable ZeltCloud::Mutex user_mutex_;
    std::string current_user_ GUARDED_BY(user_mutex_);
    mutable ZeltCloud::Mutex chatroom_mutex_;
    std::set<std::string> joined_chatrooms_ GUARDED_BY(chatroom_mutex_);
};

}  // namespace ZeltIM
