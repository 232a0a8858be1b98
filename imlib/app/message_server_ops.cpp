// Chatrooms and the server operations of the message module: each wraps its
// result object in the adapter that carries the answer to the loop thread
// and calls one client-core operation.
#include <algorithm>

#include "imlib/app/app_log.h"
#include "imlib/app/core_slots.h"
#include "imlib/app/core_text.h"
#include "imlib/app/message_module.h"
#include "imlib/app/message_result_adapters.h"
#include "imlib/app/result_adapters.h"
#include "imlib/core/client.h"

namespace ZeltIM {

using ZeltCloud::ZCloudClient;

namespace {
// Messages a chatroom join may pull: -1 (none) to 50.
int32_t clampJoinCount(int32_t count) { return count < 0 ? -1 : std::min(count, 50); }

// Builds one heap GetStatusAckListener from a Target. Target is built from GeneralCallback,
// GetBlacklistStatusCallback and GetBlockStatusCallback alike, so one ack type serves all of these
// operations.
GetStatusAckListener* statusAck(GetStatusAckListener::Target target) { return new GetStatusAckListener(std::move(target)); }
}  // namespace

void MessageModule::rememberChatRoom(const std::string& chatroomId) {
    ZeltCloud::MutexLock lock(chatroom_mutex_);
    // The set keeps one entry per id, so joining the same room twice is remembered once.
    joined_chatrooms_.insert(chatroomId);
}

std::set<std::string> MessageModule::joinedChatRooms() const {
    ZeltCloud::MutexLock lock(chatroom_mutex_);
    // Returns a copy, so onConnected can call into the core for each room without holding
    // chatroom_mutex_.
    return joined_chatrooms_;
}

void MessageModule::joinChatRoom(const std::string& chatroomId, int32_t count, std::unique_ptr<GeneralCallback> callback) {
    // An empty id is only logged. It is still sent to the core and still remembered.
    if (chatroomId.empty()) log_info("MessageModule", "chatroomId is empty");
    // The count is clamped: -5 becomes -1, 30 stays 30 and 80 becomes 50. The final false sets
    // this join apart from the rejoins in onConnected, which pass true.
    ZCloudClient::join_chrm(coreText(chatroomId), clampJoinCount(count), new GeneralPublicAckListener(std::move(callback)),
                            false);
    // The room is remembered as soon as the request is issued, before any answer arrives. A join
    // the server later refuses is therefore still joined again on reconnection.
    rememberChatRoom(chatroomId);
}

void MessageModule::joinExistChatRoom(const std::string& chatroomId, int32_t count, std::unique_ptr<GeneralCallback> callback) {
    // Same clamping and remembering as joinChatRoom, through the core's join_exist_chrm.
    ZCloudClient::join_exist_chrm(coreText(chatroomId), clampJoinCount(count), new GeneralPublicAckListener(std::move(callback)));
    rememberChatRoom(chatroomId);
}

void MessageModule::quitChatRoom(const std::string& chatroomId, std::unique_ptr<GeneralCallback> callback) {
    // The room is forgotten right after the quit is issued, whatever the answer. Erasing an id
    // that was never joined changes nothing.
    ZCloudClient::quit_chrm(coreText(chatroomId), new GeneralPublicAckListener(std::move(callback)));
    ZeltCloud::MutexLock lock(chatroom_mutex_);
    joined_chatrooms_.erase(chatroomId);
}

void MessageModule::onConnected() {
    // Works on a snapshot, so a room quit during the loop is still joined again. The count is a
    // fixed 0 that is not clamped, and the acks carry no callback.
    for (const std::string& id : joinedChatRooms())
        ZCloudClient::join_chrm(coreText(id), 0, new GeneralPublicAckListener(nullptr), true);
}

void MessageModule::getChatroomInfo(const std::string& chatroomId, int32_t count, int32_t order,
                                    std::unique_ptr<GetChatroomInfoCallback> callback) {
    // count and order are passed unchanged, unlike the clamped join counts.
    ZCloudClient::qry_chrminfo(coreText(chatroomId), count, order, new GetChatroomInfoListener(std::move(callback)));
}

void MessageModule::recallMessage(const std::string& objectName, const std::string& content,
                                  const std::string& pushText, int32_t messageId, const std::string& targetId,
                                  std::unique_ptr<GeneralCallback> callback) {
    // Only the caller-given fields go to the core. Nothing is read from or changed in the local
    // store here.
    ZCloudClient::recall_msg(coreText(objectName), coreText(content), coreText(pushText), messageId,
                             coreText(targetId), new GeneralPublicAckListener(std::move(callback)));
}

void MessageModule::getUploadToken(int32_t fileType, std::unique_ptr<GetTokenCallback> callback) {
    // Upload tokens, download URLs, VoIP keys and status setting all answer through a
    // GetTokenListener.
    ZCloudClient::file_token(fileType, new GetTokenListener(std::move(callback)));
}

void MessageModule::getDownloadUrl(int32_t fileType, const std::string& name, const std::string& key,
                                   std::unique_ptr<GetTokenCallback> callback) {
    ZCloudClient::file_url(fileType, coreText(name), coreText(key), new GetTokenListener(std::move(callback)));
}

void MessageModule::getVoIPKey(int32_t type, const std::string& request, const std::string& extra,
                               std::unique_ptr<GetTokenCallback> callback) {
    ZCloudClient::get_voipK(type, coreText(request), coreText(extra), new GetTokenListener(std::move(callback)));
}

void MessageModule::setUserStatus(int32_t status, std::unique_ptr<GetTokenCallback> callback) {
    ZCloudClient::set_status(status, new GetTokenListener(std::move(callback)));
}

void MessageModule::getUserStatus(const std::string& userId, std::unique_ptr<PushSettingCallback> callback) {
    // Both the user-status query and the push-setting query answer through a PushSettingListener.
    ZCloudClient::get_status(coreText(userId), new PushSettingListener(std::move(callback)));
}

void MessageModule::queryPushSetting(std::unique_ptr<PushSettingCallback> callback) {
    ZCloudClient::push_setting(new PushSettingListener(std::move(callback)));
}

void MessageModule::subscribeUserStatus(const std::vector<std::string>& userIds, std::unique_ptr<GeneralCallback> callback) {
    // The ack is created before the check, so a refusal is reported through the same adapter a
    // core answer would use. In that case the refusal is raised here on the caller's thread, and
    // the core is never called.
    auto* ack = statusAck(std::move(callback));
    const auto slots = coreSlots(userIds);
    if (!slots) {
        log_error("MessageModule", "subscribed user id longer than %zu bytes or holding a zero byte",
                  kCoreSlotBytes - 1);
        ack->result(ZeltCloud::kResultParameterInvalid, 0);
        return;
    }
    // The count sent is the number of ids. An empty list passes nullptr with a count of 0.
    ZCloudClient::subscribe_status(slots->empty() ? nullptr : slots->data(), static_cast<int32_t>(userIds.size()),
                                   ack);
}

void MessageModule::addToBlacklist(const std::string& userId, std::unique_ptr<GeneralCallback> callback) {
    // Adding to and removing from the blacklist both report only success or failure, through a
    // GeneralPublicAckListener.
    ZCloudClient::add_blacklist(coreText(userId), new GeneralPublicAckListener(std::move(callback)));
}

void MessageModule::removeFromBlacklist(const std::string& userId, std::unique_ptr<GeneralCallback> callback) {
    ZCloudClient::rm_from_blacklist(coreText(userId), new GeneralPublicAckListener(std::move(callback)));
}

void MessageModule::getBlacklist(std::unique_ptr<GetBlacklistCallback> callback) {
    // The blacklist and the message-blocker list both arrive through a GetBlacklistListener.
    ZCloudClient::black_list(new GetBlacklistListener(std::move(callback)));
}

void MessageModule::getBlacklistStatus(const std::string& userId, std::unique_ptr<GetBlacklistStatusCallback> callback) {
    // The blacklist status, both notification-block calls and the blocker status all report
    // through statusAck.
    ZCloudClient::blacklist_status(coreText(userId), statusAck(std::move(callback)));
}

void MessageModule::setConversationNotificationStatus(int32_t conversationType, const std::string& targetId,
                                                      bool block, std::unique_ptr<GeneralCallback> callback) {
    ZCloudClient::set_block_push(coreText(targetId), conversationType, block, statusAck(std::move(callback)));
}

void MessageModule::getConversationNotificationStatus(int32_t conversationType, const std::string& targetId,
                                                      std::unique_ptr<GetBlockStatusCallback> callback) {
    ZCloudClient::block_push(coreText(targetId), conversationType, statusAck(std::move(callback)));
}

void MessageModule::searchAccounts(const std::string& keyword, int32_t type, std::unique_ptr<AccountCallback> callback) {
    // The AccountListener converts each account record on the core's thread before the result is
    // delivered.
    ZCloudClient::search_account(coreText(keyword), type, new AccountListener(std::move(callback)));
}

void MessageModule::subscribeAccount(int32_t conversationType, const std::string& accountId, bool follow,
                                     std::unique_ptr<GeneralCallback> callback) {
    // follow and the conversation type go to the core unchanged.
    ZCloudClient::sub_account(coreText(accountId), conversationType, follow, new GeneralPublicAckListener(std::move(callback)));
}

void MessageModule::addMessageBlocker(const std::string& id, int32_t period, std::unique_ptr<GeneralCallback> callback) {
    // period goes to the core unchanged. Removal and status queries take only the id.
    ZCloudClient::add_message_blocker(coreText(id), period, new GeneralPublicAckListener(std::move(callback)));
}

void MessageModule::removeMessageBlocker(const std::string& id, std::unique_ptr<GeneralCallback> callback) {
    ZCloudClient::remove_message_blocker(coreText(id), new GeneralPublicAckListener(std::move(callback)));
}

void MessageModule::getMessageBlockerStatus(const std::string& id, std::unique_ptr<GetBlacklistStatusCallback> callback) {
    ZCloudClient::get_message_blocker_status(coreText(id), statusAck(std::move(callback)));
}

void MessageModule::getMessageBlockers(std::unique_ptr<GetBlacklistCallback> callback) {
    ZCloudClient::get_message_blockers(new GetBlacklistListener(std::move(callback)));
}

void MessageModule::setOfflineMessageDuration(const std::string& duration, std::unique_ptr<UserSettingCallback> callback) {
    // The offline duration and remote conversation queries share UserSettingListener. Their
    // arguments are passed unchanged.
    ZCloudClient::set_offline_msg_setting(coreText(duration), new UserSettingListener(std::move(callback)));
}

void MessageModule::getRemoteConversations(uint32_t number, int64_t time, int32_t count,
                                           std::unique_ptr<UserSettingCallback> callback) {
    ZCloudClient::rconv(number, time, count, new UserSettingListener(std::move(callback)));
}

}  // namespace ZeltIM
