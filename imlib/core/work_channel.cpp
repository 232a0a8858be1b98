#include "imlib/core/work_channel.h"

#include "imlib/net/work.h"

namespace ZeltCloud {

void CWorkChannel::send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                                const uint8_t* payload, size_t length, ICallback* command) {
    CWork::send_publish(topic, target_id, qos, payload, length, command);
}

void CWorkChannel::send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                              size_t length, ICallback* command) {
    CWork::send_query(topic, target_id, payload, length, command);
}

}  // namespace ZeltCloud
