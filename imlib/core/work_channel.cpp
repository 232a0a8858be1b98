/*
 * Passes each send to the static calls of CWork, handing over ownership of the command. The send
 * therefore goes out on whichever channel CWork holds at that moment, and any refusal or qos-0
 * result reaches the command before the call returns.
 */
#include "imlib/core/work_channel.h"

#include <utility>

#include "imlib/net/work.h"

namespace ZeltCloud {

void WorkChannel::send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                                const uint8_t* payload, size_t length, std::unique_ptr<ICallback> command) {
    CWork::send_publish(topic, target_id, qos, payload, length, std::move(command));
}

void WorkChannel::send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                              size_t length, std::unique_ptr<ICallback> command) {
    CWork::send_query(topic, target_id, payload, length, std::move(command));
}

}  // namespace ZeltCloud
