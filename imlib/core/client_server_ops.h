// ClientServerOps: the one-shot server operations as the client starts them:
// the table-driven queries, recalling a message, push blocking, following
// public accounts, the offline-message setting, the remote conversation list,
// and the follow-up pulls a connection starts. Each starts one command, which
// reports exactly once through its listener. The part keeps no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/base/listeners.h"
#include "imlib/protocol/server_query_command.h"
#include "imlib/protocol/server_query_rows.h"

namespace ZeltCloud {

class CCommand;
class ZCloudClient;

class ClientServerOps {
public:
    explicit ClientServerOps(ZCloudClient& client) : client_(client) {}
    ClientServerOps(const ClientServerOps&) = delete;
    ClientServerOps& operator=(const ClientServerOps&) = delete;

    // One table-driven query; `target` is the packet's target id (empty for
    // most operations).
    void query(ServerQuery op, std::string target, std::vector<PbField> fields, QueryListener listener);
    // Sends a recall message; `message_id` is the stored recall record (0:
    // none). False when it failed before reaching the channel (the listener
    // has heard why).
    bool recall(const std::string& object_name, const std::string& content, const std::string& push_text,
                int32_t message_id, PublishAckListener* listener);
    // Blocks or unblocks push notifications of a conversation.
    void set_block_push(const std::string& target, int32_t category, bool block, BizAckListener* listener);
    // Asks whether they are blocked (never for a chatroom).
    void block_push(const std::string& target, int32_t category, BizAckListener* listener);
    void subscribe(const std::string& account_id, int32_t category, bool follow, PublishAckListener* listener);
    void set_offline_msg_setting(const std::string& value, UserSettingListener* listener);
    void pull_remote_conversations(uint32_t number, int64_t time, int32_t count, UserSettingListener* listener);

    // Follow-up work of a connection: the account list and the user's settings.
    void start_account_pull();
    void start_setting_pull(int64_t version);
    // Asks the server to drop a conversation from the user's remote list.
    void remove_remote_conversation(const std::string& target, int32_t category);

private:
    bool start(std::unique_ptr<CCommand> command);

    ZCloudClient& client_;
};

}  // namespace ZeltCloud
