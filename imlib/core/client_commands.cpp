// Command entry points of the client: each runs the guard frame, then creates
// one server command, attaches it to the client and sends it.
#include <memory>
#include <string>

#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/entry_guard.h"
#include "imlib/protocol/message_command.h"

namespace ZeltCloud {

namespace {
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// Added to a message type's registered flags when the caller asks for it.
constexpr int32_t kMessageOptionFlag = 4;
}  // namespace

bool ZCloudClient::send_msg(int32_t category, const char* target, int32_t send_mode, const char* object_name,
                            const char* content, const char* push_text, const char* app_data, int32_t message_id,
                            const char* slots, int32_t slot_count, PublishAckListener* listener,
                            bool option_flag) {
    return EntryGuard("send_msg")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(target))
        .check(text_ok(object_name, 1, kMaxObjectNameBytes))
        .client()
        .run(false, [&](ZCloudClient& client) {
            OutgoingMessage message;
            message.target_id = target;
            message.category = category;
            message.send_mode = send_mode;
            message.object_name = object_name;
            message.content = text_or_empty(content);
            message.push_text = text_or_empty(push_text);
            message.app_data = text_or_empty(app_data);
            int32_t flags = 0;
            client.message_type_flags(message.object_name, &flags);
            message.flags = flags + (option_flag ? kMessageOptionFlag : 0);
            message.local_message_id = message_id > 0 ? message_id : 0;
            if (slots && slot_count > 0)
                message.users = CMessageCommand::users_from_slots(slots, static_cast<size_t>(slot_count));
            return CCommand::start(std::make_unique<CMessageCommand>(std::move(message), listener),
                                   &client.command_host());
        });
}

}  // namespace ZeltCloud
