// WorkChannel: the link channel as commands see it, sending on the process's
// current channel (CWork). Refusals and qos-0 results reach the command inside
// the send call; acknowledgements come back through the data queue.
#pragma once

#include "imlib/protocol/command_host.h"

namespace ZeltCloud {

class WorkChannel final : public ICommandChannel {
public:
    void send_publish(const std::string& topic, const std::string& target_id, int32_t qos, const uint8_t* payload,
                      size_t length, std::unique_ptr<ICallback> command) override;
    void send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload, size_t length,
                    std::unique_ptr<ICallback> command) override;
};

}  // namespace ZeltCloud
