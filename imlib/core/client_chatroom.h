// ClientChatroom: chatrooms as the client drives them. It turns chatroom
// notifications, pull completions and the timer's retries into pulls, and
// joins and quits chatrooms. The chatroom queue it owns decides under its own
// lock; the pulls it answers are started here after that lock is released, so
// a pull refused inside its own send can come back into the queue.
//
// Threads: notifications and completions arrive on the dispatch thread,
// retries on the timer thread, joins and quits on the script thread; the
// part keeps no state of its own beside the queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imlib/base/listeners.h"

namespace ZeltCloud {

class ChatroomQueue;
class ZCloudClient;
struct ChatroomPull;

class ClientChatroom {
public:
    explicit ClientChatroom(ZCloudClient& client);
    ~ClientChatroom();
    ClientChatroom(const ClientChatroom&) = delete;
    ClientChatroom& operator=(const ClientChatroom&) = delete;

    // Pull state of every chatroom.
    ChatroomQueue& queue() { return *queue_; }

    // Chatroom traffic announced at `notify_time` (ms).
    void on_notification(const std::string& chatroom_id, int64_t notify_time);
    // A pull delivered its messages; starts the next one when a newer
    // notification came meanwhile.
    void pull_completed(const std::string& chatroom_id, uint64_t pull);
    // Starts the pull the chatroom queue decided on (none: nothing).
    void start_pull(const std::optional<ChatroomPull>& pull);
    // Pulls the chatroom's key-value status newer than the stored version.
    void start_status_pull(const std::string& chatroom_id);
    // Starts again every pull that has been pending too long (timer thread).
    void retry_pulls();

    // Joins a chatroom (`existing`: one that must already exist) and pulls
    // its newest messages once the server accepts.
    void join(const std::string& chatroom_id, int32_t count, bool existing, PublishAckListener* listener);
    // Leaves a chatroom: notifications are ignored from now on.
    void quit(const std::string& chatroom_id, PublishAckListener* listener);
    // The server accepted a join: the status pull (when chatroom data is
    // kept) and the first message pull.
    void joined(const std::string& chatroom_id, int32_t count);
    // The server answered a quit.
    void left(const std::string& chatroom_id, bool accepted);

private:
    ZCloudClient& client_;
    std::unique_ptr<ChatroomQueue> queue_;
};

}  // namespace ZeltCloud
