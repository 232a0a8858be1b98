// The development server's messaging side: accepts chat messages, keeps an
// inbox per user and a log per chatroom, works out what each online session
// is sent, and answers the sync, chatroom pull, history and clean queries.
// Thread-safe (one lock, taken only inside its own calls; it never calls out).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devserver/link/service_hub.h"
#include "devserver/link/topic_handler.h"

namespace ZeltCloud {
class PbEnvironment;
}

namespace ZeltDev {

// How a message reaches the online sessions of a recipient.
enum class DeliveryMode {
    kAuto,    // "s_msg" to sessions whose last pullMsg drained the inbox, else "s_ntf"
    kPush,    // always the whole message as "s_msg"
    kNotify,  // always an "s_ntf" notification; the client then pulls
};

bool parse_delivery_mode(const std::string& text, DeliveryMode* mode);

// One accepted chat message.
struct StoredMessage {
    std::string uid;
    std::string sender;
    int32_t category = 1;
    std::string target;  // the recipient's user id, or the group / chatroom id
    std::string classname;
    std::string content;
    std::string push_text;
    std::string app_data;
    std::vector<std::string> users;  // listed recipients of a group message
    int64_t data_time = 0;           // server time in ms, unique and increasing
    int64_t status = 0;              // status word sent with the message
    int64_t msg_cuid = 0;            // the sender's i10
};

class MessageHub final : public TopicHandler {
public:
    explicit MessageHub(size_t batch = 200, DeliveryMode mode = DeliveryMode::kAuto);
    ~MessageHub() override;

    // True for the topics this hub answers: message topics ("<stem>Msg" with
    // an optional S/N/P suffix), chatroom join and exit, and the sync, pull,
    // history and clean queries.
    static bool serves(const std::string& topic);
    LinkReply handle(const LinkRequest& request) override;

    void session_opened(uint64_t session, const std::string& user);
    void session_closed(uint64_t session);

    void set_delivery(DeliveryMode mode);
    void set_batch(size_t batch);  // 0 keeps the current size
    // PUBACK status for every message of `topic` (the topic as published).
    void set_topic_status(const std::string& topic, uint16_t status);
    void clear_topic_status(const std::string& topic);
    // PUBACK status for the next message, whatever its topic; queued in order.
    void queue_next_status(uint16_t status);
    // Members of a group, used when a group message lists no users.
    void set_group(const std::string& group, std::vector<std::string> members);

    // A "s_stat" push body (UserInfo) for tests.
    std::string user_info(const std::string& user_id, const std::string& user_name) const;

    // The per-user services (blacklists, settings, status, accounts ...);
    // this hub hands their topics and sessions on to it.
    ServiceHub& services() { return *services_; }

    // Sets a chatroom key-value status with the next version and answers
    // the "s_cmd" notifications (NotifyMsg type 2, time = version) for the
    // chatroom's members, for LinkServer::send_pushes.
    std::vector<LinkPush> set_chatroom_status(const std::string& room, const std::string& key,
                                              const std::string& value, const std::string& operator_id);
    // Posts a message of `sender` to a chatroom as if sent from elsewhere;
    // answers the members' notifications, for LinkServer::send_pushes.
    std::vector<LinkPush> post_chatroom_message(const std::string& room, const std::string& sender,
                                                const std::string& classname, const std::string& content);
    // Members of a chatroom (sorted).
    std::vector<std::string> chatroom_members(const std::string& room) const;
    // Chatroom pulls answered so far, per chatroom.
    int chatroom_pulls(const std::string& room) const;

    size_t inbox_size(const std::string& user) const;
    std::vector<StoredMessage> messages() const;

private:
    struct InboxEntry {
        std::shared_ptr<const StoredMessage> message;
        bool sent = false;  // the owner's own message, kept for their other devices
    };
    struct SessionState {
        std::string user;
        bool drained = false;  // last pullMsg answered with nothing left
    };

    LinkReply accept_message(const LinkRequest& request);
    LinkReply pull_inbox(const LinkRequest& request);
    LinkReply pull_chatroom(const LinkRequest& request);
    LinkReply chatroom_membership(const LinkRequest& request);
    LinkReply chatroom_info(const LinkRequest& request);
    LinkReply chatroom_status(const LinkRequest& request);
    LinkReply recall(const LinkRequest& request);
    LinkReply relations(const LinkRequest& request);
    LinkReply remove_relation(const LinkRequest& request);
    LinkReply history(const LinkRequest& request, int32_t category);
    LinkReply clean(const LinkRequest& request, int32_t category);
    void deliver(const std::shared_ptr<const StoredMessage>& m, const std::string& topic, uint64_t from_session,
                 LinkReply& reply);
    bool visible_to(const StoredMessage& m, const std::string& user, int32_t category, const std::string& target) const;
    int64_t next_time();

    std::shared_ptr<ZeltCloud::PbEnvironment> env_;
    mutable std::mutex mutex_;  // everything below
    size_t batch_;
    DeliveryMode mode_;
    uint64_t next_uid_ = 1;
    int64_t last_time_ = 0;
    std::vector<std::shared_ptr<const StoredMessage>> all_;
    std::map<std::string, std::vector<InboxEntry>> inboxes_;
    std::map<std::string, std::vector<std::shared_ptr<const StoredMessage>>> chatrooms_;
    std::map<std::string, int64_t> clean_marks_;  // "user\n category\n target" -> time
    std::map<uint64_t, SessionState> sessions_;
    std::map<std::string, uint16_t> topic_status_;
    std::deque<uint16_t> next_status_;
    std::map<std::string, std::vector<std::string>> groups_;
    std::map<std::string, std::map<std::string, int64_t>> members_;  // chatroom id -> user -> join time
    struct ChatroomStatus {
        std::string value;
        std::string operator_id;
        int64_t version = 0;
    };
    std::map<std::string, std::map<std::string, ChatroomStatus>> chatroom_status_;  // room -> key -> status
    std::map<std::string, int> chatroom_pulls_;
    // "user\n category\n target" -> time up to which the conversation was
    // dropped from the user's remote list.
    std::map<std::string, int64_t> removed_relations_;
    std::unique_ptr<ServiceHub> services_;
};

}  // namespace ZeltDev
