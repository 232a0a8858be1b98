// Remote history operations of the message module.
#include "imlib/app/app_log.h"
#include "imlib/app/core_text.h"
#include "imlib/app/message_module.h"
#include "imlib/app/message_result_adapters.h"
#include "imlib/app/result_adapters.h"
#include "imlib/core/client.h"

namespace ZeltIM {

using ZeltCloud::ZCloudClient;

// Sends the request and returns without waiting. The answer comes back later through a
// GetRemoteHistoryMessageListener that holds the callback: it turns the records into Messages and
// passes the list and the has-more flag to onSuccess from its run.
void MessageModule::getRemoteHistoryMessages(int32_t conversationType, const std::string& targetId, int64_t time,
                                             int32_t count, int32_t order, std::unique_ptr<GetRemoteHistoryMessageCallback> callback) {
    // The time is cast to long long so that it matches %lld whatever type int64_t is on the
    // platform.
    log_debug("messagModule", "getremoteMessage %lld, %d", static_cast<long long>(time), count);
    ZCloudClient::his_msg(coreText(targetId), conversationType, time, count, order,
                          new GetRemoteHistoryMessageListener(std::move(callback)));
}

void MessageModule::getChatroomHistoryMessage(const std::string& chatroomId, int64_t time, int32_t count,
                                              int32_t order, std::unique_ptr<GetRemoteHistoryMessageCallback> callback) {
    // Follows the same path as getRemoteHistoryMessages, but takes no conversation type and writes
    // no log line.
    ZCloudClient::chrm_his_msg(coreText(chatroomId), time, count, order, new GetRemoteHistoryMessageListener(std::move(callback)));
}

void MessageModule::clearRemoteHistoryMessages(int32_t conversationType, const std::string& targetId, int64_t time,
                                               std::unique_ptr<GeneralCallback> callback) {
    // The callback is wrapped in a GetStatusAckListener::Target, so the status answer reaches a
    // GeneralCallback.
    ZCloudClient::clean_his_msg(coreText(targetId), conversationType, time,
                                new GetStatusAckListener(GetStatusAckListener::Target(std::move(callback))));
}

}  // namespace ZeltIM
