/*
 * Implements the messaging side of the link server: it decodes requests by topic, stores accepted
 * messages, keeps per-user inboxes, chatroom logs, clean and removal marks, and answers pulls and
 * history queries with bodies serialized through a shared PbEnvironment. handle is the entry
 * point. ServiceHub topics go to services_ without this hub's lock, and everything else runs under
 * mutex_, so every map here is read and changed only with that lock held. accept_message, recall
 * and post_chatroom_message each build a StoredMessage with a fresh uid and a time from next_time,
 * append it to all_, and call deliver, which returns pushes in the reply instead of sending them.
 * session_opened and session_closed must track each session so that deliver and pull_inbox know
 * its user and whether it has drained its inbox.
 */
#include "devserver/link/message_hub.h"

#include <algorithm>

#include <rapidjson/document.h>

#include "clock/clock.h"
#include "imlib/protocol/pb_environment.h"

namespace ZeltDev {

namespace {

// Status status-word bits: counts for the client's sync mark, persisted and
// counted (for message types the client has not registered).
constexpr int64_t kStatusSync = 1;
// Worked example: a PUBLISH with sessionId 3 (bits 1 and 2) gets the status word 1 | 16 | 32 = 49.
constexpr int64_t kStatusPersisted = 16;
constexpr int64_t kStatusCounted = 32;
// Set per recipient, never on the stored message: the content mentions them.
constexpr int64_t kStatusMentioned = 64;

// The one failure status the hub itself returns: for malformed payloads, missing users, wrong
// topics, unknown chatrooms and recalls by someone other than the sender.
constexpr uint16_t kStatusBadRequest = 1;
// Used when a history request gives a count of 0 or less. The result is still capped at batch_.
constexpr int kDefaultHistoryCount = 20;

// No table below uses category 0, so when lookup returns 0 it means the topic is not in that
// table.
struct TopicCategory {
    const char* name;
    int32_t category;
};

// Message topics by base name (before the send-mode suffix).
constexpr TopicCategory kMessageTopics[] = {
    {"ppMsg", 1}, {"pdMsg", 2}, {"pgMsg", 3}, {"chatMsg", 4}, {"pcMsg", 5}, {"pmcMsg", 7}, {"pmpMsg", 8}, {"prMsg", 12},
};
constexpr TopicCategory kHistoryTopics[] = {
    {"qryPMsg", 1}, {"qryDMsg", 2}, {"qryGMsg", 3}, {"qryCMsg", 5}, {"qrySMsg", 6}, {"qryMCMsg", 7}, {"qryMPMsg", 8},
    {"qryCHMsg", 4},
};
constexpr TopicCategory kCleanTopics[] = {
    {"cleanPMsg", 1}, {"cleanDMsg", 2}, {"cleanGMsg", 3}, {"cleanCMsg", 5}, {"cleanSMsg", 6},
};

template <size_t N>
int32_t lookup(const TopicCategory (&table)[N], const std::string& topic) {
    for (const TopicCategory& t : table)
        if (topic == t.name) return t.category;
    return 0;
}

// The base topic ("ppMsg") of a published topic ("ppMsgP"), or "" when the
// topic is not a message topic.
std::string message_base(const std::string& topic) {
    // At most one trailing S, N or P is stripped. For example "ppMsgP" becomes "ppMsg"; "ppMsg"
    // ends in 'g' and is kept whole; "ppMsgSS" loses one S and then fails the lookup.
    std::string base = topic;
    if (!base.empty() && (base.back() == 'S' || base.back() == 'N' || base.back() == 'P')) base.pop_back();
    return lookup(kMessageTopics, base) != 0 ? base : std::string();
}

// In these categories the target is a group or chatroom id rather than a user, so the copies
// written out keep the sender as fromUserId and carry groupId.
bool is_group(int32_t category) { return category == 2 || category == 3 || category == 4 || category == 12; }

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// True when the JSON content has a "mentionedInfo" object whose "type" is 1
// (everyone) or whose "userIdList" array holds `user`. Content that is not
// JSON, or is shaped otherwise, mentions nobody.
bool content_mentions(const std::string& content, const std::string& user) {
    rapidjson::Document doc;
    doc.Parse(content.data(), content.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    auto info = doc.FindMember("mentionedInfo");
    if (info == doc.MemberEnd() || !info->value.IsObject()) return false;
    auto type = info->value.FindMember("type");
    // Only an integer 1 counts. A string "1" or the double 1.0 falls through to the userIdList
    // check.
    if (type != info->value.MemberEnd() && type->value.IsInt64() && type->value.GetInt64() == 1) return true;
    auto list = info->value.FindMember("userIdList");
    if (list == info->value.MemberEnd() || !list->value.IsArray()) return false;
    for (const auto& id : list->value.GetArray()) {
        // The comparison uses the id's explicit length and requires an exact match of the whole
        // user id, so "u1" does not match "u10".
        if (id.IsString() && user.compare(0, std::string::npos, id.GetString(), id.GetStringLength()) == 0)
            return true;
    }
    return false;
}

// Fills one DownStreamMessage. A copy of the reader's own message (`sent`)
// carries direction 1 and, in a one-to-one conversation, the other party as
// fromUserId so that the client files it under the right target. A received
// copy carries the mention bit when the content mentions `reader`.
void write_down_stream(ZeltCloud::PbWriter& w, const StoredMessage& m, bool sent, const std::string& reader) {
    // For example, when A sends ppMsg to B, A's sent copy shows fromUserId B, so A's client files
    // it under B. In group categories the sender is always kept.
    w.set_string("fromUserId", sent && !is_group(m.category) ? m.target : m.sender);
    w.set_int("type", m.category);
    if (is_group(m.category)) w.set_string("groupId", m.target);
    w.set_string("classname", m.classname);
    w.set_string("content", m.content);
    w.set_int("dataTime", m.data_time);
    // The mention bit is ORed only into the written value, so m.status itself never changes. Sent
    // copies and an empty reader never get the bit.
    const bool mentioned = !sent && !reader.empty() && content_mentions(m.content, reader);
    w.set_int("status", mentioned ? (m.status | kStatusMentioned) : m.status);
    w.set_string("msgId", m.uid);
    if (sent) w.set_int("direction", 1);
    // i14 is written only when the publisher supplied a nonzero i10.
    if (m.msg_cuid != 0) w.set_int("i14", m.msg_cuid);
}

// One row of an answer: the message and whether it is the reader's own sent copy, which becomes
// direction 1.
struct Listed {
    std::shared_ptr<const StoredMessage> message;
    bool sent = false;
};

// `reader`: the user whose inbox is listed, to mark mentions of them; empty
// for the chatroom and history answers, which carry the stored status word.
std::string history_body(const ZeltCloud::PbEnvironment& env, const std::vector<Listed>& list, int64_t sync_time,
                         int32_t has_msg, const std::string& reader = std::string()) {
    // If the writer cannot be created, the body is empty and the caller sends it as is, with
    // status 0.
    auto w = env.new_writer("HistoryMessagesO");
    if (!w) return std::string();
    for (const Listed& l : list) {
        ZeltCloud::PbWriter* item = w->nested("list");
        if (item) write_down_stream(*item, *l.message, l.sent, reader);
    }
    w->set_int("syncTime", sync_time);
    w->set_int("hasMsg", has_msg);
    std::string out;
    w->serialize(&out);
    return out;
}

}  // namespace

// Unknown text returns false and leaves *mode untouched.
bool parse_delivery_mode(const std::string& text, DeliveryMode* mode) {
    if (text == "auto") *mode = DeliveryMode::kAuto;
    else if (text == "push") *mode = DeliveryMode::kPush;
    else if (text == "notify") *mode = DeliveryMode::kNotify;
    else return false;
    return true;
}

MessageHub::MessageHub(size_t batch, DeliveryMode mode)
    : env_(std::make_shared<ZeltCloud::PbEnvironment>()), batch_(batch > 0 ? batch : 200), mode_(mode) {
    // The csmsg types are registered before services_ is built on the same env_, so both sides
    // encode with one set of registered types.
    env_->register_csmsg();
    services_ = std::make_unique<ServiceHub>(env_);
}

MessageHub::~MessageHub() = default;

// A check by name only. Whether the request is well formed, and whether it is a PUBLISH or a
// QUERY, is decided in handle.
bool MessageHub::serves(const std::string& topic) {
    return !message_base(topic).empty() || topic == "pullMsg" || topic == "chrmPull" || topic == "joinChrm" ||
           topic == "joinChrmR" || topic == "exitChrm" || topic == "queryChrmI" || topic == "pullKV" ||
           topic == "recallMsg" || topic == "qryRelationR" || topic == "delRelation" ||
           lookup(kHistoryTopics, topic) != 0 || lookup(kCleanTopics, topic) != 0 || ServiceHub::serves(topic);
}

LinkReply MessageHub::handle(const LinkRequest& request) {
    // Service topics return before mutex_ is taken, so this hub's lock is not held while services_
    // runs.
    if (ServiceHub::serves(request.topic)) return services_->handle(request);
    std::lock_guard<std::mutex> lock(mutex_);
    LinkReply bad;
    bad.status = kStatusBadRequest;
    if (request.user_id.empty()) return bad;  // no accepted CONNECT on this session
    // recallMsg is accepted only as a PUBLISH; as a QUERY it gets status 1.
    if (request.topic == "recallMsg") return request.query ? bad : recall(request);
    if (request.topic == "joinChrm" || request.topic == "joinChrmR" || request.topic == "exitChrm")
        return chatroom_membership(request);
    if (!request.query) {
        // Any other PUBLISH must be on a message topic. For example, a PUBLISH of "pullMsg" gets
        // status 1.
        if (message_base(request.topic).empty()) return bad;
        return accept_message(request);
    }
    if (request.topic == "queryChrmI") return chatroom_info(request);
    if (request.topic == "pullKV") return chatroom_status(request);
    if (request.topic == "qryRelationR") return relations(request);
    if (request.topic == "delRelation") return remove_relation(request);
    // From here on, request.query is true, so a message topic sent as a QUERY is refused with
    // status 1.
    const bool message_topic = !message_base(request.topic).empty();
    if (message_topic != !request.query) return bad;
    if (message_topic) return accept_message(request);
    if (request.topic == "pullMsg") return pull_inbox(request);
    if (request.topic == "chrmPull") return pull_chatroom(request);
    if (const int32_t c = lookup(kHistoryTopics, request.topic)) return history(request, c);
    if (const int32_t c = lookup(kCleanTopics, request.topic)) return clean(request, c);
    // A QUERY topic not matched above gets status 1.
    return bad;
}

int64_t MessageHub::next_time() {
    // Server time is strictly increasing. With the clock at 1000 and last_time_ already 1000 this
    // returns 1001, and a clock that steps back cannot repeat a value. Inboxes and chatroom logs
    // are appended in this order, which the binary searches in pull_inbox and pull_chatroom rely
    // on.
    last_time_ = std::max(ZeltCloud::clock().now_ms(), last_time_ + 1);
    return last_time_;
}

LinkReply MessageHub::accept_message(const LinkRequest& request) {
    LinkReply reply;
    auto up = env_->new_reader("UpStreamMessage", bytes(request.payload), request.payload.size());
    // This check comes before the status queue, so an undecodable message does not use up a status
    // set with queue_next_status.
    if (!up || up->get_string("classname").empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // A queued status takes precedence over the topic's status, and each queued status is consumed
    // by exactly one decodable message, whether that message is accepted or refused.
    if (!next_status_.empty()) {
        reply.status = next_status_.front();
        next_status_.pop_front();
    } else {
        auto t = topic_status_.find(request.topic);
        if (t != topic_status_.end()) reply.status = t->second;
    }
    // 21502 is accepted like 0: the message is stored and delivered, and the reply carries 21502
    // together with the uid and time.
    if (reply.status != 0 && reply.status != 21502) return reply;  // refused: nothing kept

    const std::string base = message_base(request.topic);
    auto m = std::make_shared<StoredMessage>();
    // The counter is shared with recall and post_chatroom_message, so uids are unique across all
    // three.
    m->uid = "MSG-" + std::to_string(next_uid_++);
    m->sender = request.user_id;
    m->category = lookup(kMessageTopics, base);
    m->target = request.target_id;
    m->classname = up->get_string("classname");
    m->content = up->get_string("content");
    m->push_text = up->get_string("pushText");
    m->app_data = up->get_string("appData");
    // The users list is copied in order. Duplicates are removed later, in deliver.
    for (int i = 0; i < up->size("users"); ++i) m->users.push_back(up->get_string("users", i));
    m->data_time = next_time();
    const int64_t flags = up->get_int("sessionId");
    m->status = kStatusSync | ((flags & 1) ? kStatusPersisted : 0) | ((flags & 2) ? kStatusCounted : 0);
    m->msg_cuid = up->get_int("i10");
    reply.message_uid = m->uid;
    reply.date_ms = m->data_time;
    // all_ is in acceptance order, which is also data_time order because times come from next_time
    // under the same lock.
    all_.push_back(m);
    deliver(m, base, request.session_id, reply);
    return reply;
}

void MessageHub::deliver(const std::shared_ptr<const StoredMessage>& m, const std::string& base,
                         uint64_t from_session, LinkReply& reply) {
    // The sender's other sessions get the message as they sent it, under the
    // topic's stem, confirmed at once with its uid and time.
    for (auto& [id, s] : sessions_) {
        // The publishing session and other users' sessions are skipped, so a user with only one
        // session gets no echo.
        if (id == from_session || s.user != m->sender) continue;
        LinkPush p;
        p.session_id = id;
        p.topic = base;
        p.target_id = m->target;
        auto w = env_->new_writer("UpStreamMessage");
        // The status bits are turned back into sessionId bits 1 and 2, so the echo carries the
        // flags the sender published.
        w->set_int("sessionId", (m->status & kStatusPersisted ? 1 : 0) | (m->status & kStatusCounted ? 2 : 0));
        w->set_string("classname", m->classname);
        w->set_string("content", m->content);
        if (!m->push_text.empty()) w->set_string("pushText", m->push_text);
        if (!m->app_data.empty()) w->set_string("appData", m->app_data);
        for (const std::string& u : m->users) w->set_string("users", u);
        if (m->msg_cuid != 0) w->set_int("i10", m->msg_cuid);
        w->serialize(&p.payload);
        // The uid and time travel with the echo so that the PUBACK that follows it can confirm the
        // message to the other device.
        p.confirm_uid = m->uid;
        p.confirm_time_ms = m->data_time;
        reply.pushes.push_back(std::move(p));
    }
    // Chatroom messages never enter an inbox. The early return skips both the sender's copy and
    // the recipient loop, but the sender's sessions have already received their echoes above.
    if (m->category == 4) {  // chatroom: kept for chrmPull and qryCHMsg, members notified
        chatrooms_[m->target].push_back(m);
        const std::map<std::string, int64_t>& members = members_[m->target];
        for (auto& [id, s] : sessions_) {
            // Membership is checked by user, so every session of every member except the sender
            // gets the notice, and non-members get nothing.
            if (s.user == m->sender || !members.count(s.user)) continue;
            LinkPush p;
            p.session_id = id;
            p.topic = "s_ntf";
            p.target_id = m->target;
            auto w = env_->new_writer("NotifyMsg");
            w->set_int("type", 2);
            w->set_int("time", m->data_time);
            w->set_string("chrmId", m->target);
            w->serialize(&p.payload);
            reply.pushes.push_back(std::move(p));
        }
        return;
    }
    // The sender's copy is kept even when no recipient qualifies, for example a group message with
    // no users and no set_group members.
    inboxes_[m->sender].push_back(InboxEntry{m, true});

    std::vector<std::string> recipients;
    if (is_group(m->category)) {
        // A users list on the message takes precedence; set_group members are used only when that
        // list is empty.
        recipients = m->users;
        if (recipients.empty()) {
            auto g = groups_.find(m->target);
            if (g != groups_.end()) recipients = g->second;
        }
    } else {
        recipients.push_back(m->target);
    }
    // Sorting and removing duplicates means a user listed twice still gets one inbox entry and one
    // push per session.
    std::sort(recipients.begin(), recipients.end());
    recipients.erase(std::unique(recipients.begin(), recipients.end()), recipients.end());
    for (const std::string& r : recipients) {
        // Empty ids and the sender are skipped. For example, a ppMsg sent to oneself keeps only
        // the sent copy.
        if (r.empty() || r == m->sender) continue;
        inboxes_[r].push_back(InboxEntry{m, false});
        for (auto& [id, s] : sessions_) {
            if (s.user != r) continue;
            LinkPush p;
            p.session_id = id;
            // One-to-one pushes name the sender as target, so the recipient files the message
            // under the other party.
            p.target_id = is_group(m->category) ? m->target : m->sender;
            // In kAuto mode, a session that has just opened has drained false and is notified.
            // After a pullMsg that reaches the end of its inbox, it gets the next message whole.
            const bool whole = mode_ == DeliveryMode::kPush || (mode_ == DeliveryMode::kAuto && s.drained);
            if (whole) {
                p.topic = "s_msg";
                auto w = env_->new_writer("DownStreamMessage");
                write_down_stream(*w, *m, false, r);
                w->serialize(&p.payload);
            } else {
                p.topic = "s_ntf";
                auto w = env_->new_writer("NotifyMsg");
                w->set_int("type", 1);
                w->set_int("time", m->data_time);
                w->serialize(&p.payload);
                // After a notice, every later message also arrives as a notice until a pullMsg
                // drains the inbox again, so whole pushes cannot overtake what the client has yet
                // to pull.
                s.drained = false;
            }
            reply.pushes.push_back(std::move(p));
        }
    }
}

LinkReply MessageHub::chatroom_membership(const LinkRequest& request) {
    LinkReply reply;
    const std::string& room = request.target_id;
    if (room.empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    if (request.topic == "exitChrm") {
        // Leaving a chatroom one is not in still succeeds.
        members_[room].erase(request.user_id);
        return reply;
    }
    // "R": join only a chatroom that already has members or messages.
    if (request.topic == "joinChrmR" && members_[room].empty() && chatrooms_.count(room) == 0) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // emplace keeps the first join time when a user joins again. Join times come from next_time
    // and order the members in queryChrmI.
    members_[room].emplace(request.user_id, next_time());
    return reply;
}

LinkReply MessageHub::pull_inbox(const LinkRequest& request) {
    LinkReply reply;
    auto in = env_->new_reader("SyncRequestMsg", bytes(request.payload), request.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    const int64_t sync = in->get_int("syncTime");
    const int64_t sync_send = in->get_int("syncSend");
    std::vector<Listed> list;
    bool more = false;
    int64_t newest_received = sync;
    auto box = inboxes_.find(request.user_id);
    if (box != inboxes_.end()) {
        const std::vector<InboxEntry>& entries = box->second;
        // The scan starts at the older of the two marks, and each entry is then checked against
        // its own mark. Example: syncTime 500 and syncSend 300 give a start of 300. A sent entry
        // at 400 is listed, a received entry at 450 is skipped, a received entry at 600 is listed,
        // and the answer's syncTime is 600.
        const int64_t from = std::min(sync, sync_send);
        auto it = std::partition_point(entries.begin(), entries.end(),
                                       [&](const InboxEntry& e) { return e.message->data_time <= from; });
        for (; it != entries.end(); ++it) {
            if (it->message->data_time <= (it->sent ? sync_send : sync)) continue;
            // more is set only when another qualifying entry exists beyond a full batch, so a
            // batch that exactly finishes the inbox still reports hasMsg 1.
            if (list.size() == batch_) {
                more = true;
                break;
            }
            list.push_back(Listed{it->message, it->sent});
            // Only received entries advance syncTime; sent copies are tracked by the client's
            // syncSend.
            if (!it->sent) newest_received = it->message->data_time;
        }
    }
    auto s = sessions_.find(request.session_id);
    // deliver reads drained in kAuto mode to choose between a whole push and a notice.
    if (s != sessions_.end()) s->second.drained = !more;
    // hasMsg 1 tells the client that this batch ends the inbox.
    reply.payload = history_body(*env_, list, newest_received, more ? 0 : 1, request.user_id);
    return reply;
}

LinkReply MessageHub::pull_chatroom(const LinkRequest& request) {
    LinkReply reply;
    auto in = env_->new_reader("ChrmPullMsg", bytes(request.payload), request.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // Every decodable pull is counted under its chatroom id, even for a chatroom with no log.
    // chatroom_pulls reads this count.
    ++chatroom_pulls_[request.target_id];
    const int64_t sync = in->get_int("syncTime");
    int64_t count = in->get_int("count");
    // A count of 0 or less, or one above batch_, becomes batch_.
    if (count <= 0 || static_cast<size_t>(count) > batch_) count = static_cast<int64_t>(batch_);
    std::vector<Listed> list;
    auto room = chatrooms_.find(request.target_id);
    if (room != chatrooms_.end()) {
        const auto& log = room->second;
        auto first = std::partition_point(log.begin(), log.end(),
                                          [&](const std::shared_ptr<const StoredMessage>& m) { return m->data_time <= sync; });
        // Example: log times 10 to 50 in steps of 10, syncTime 15 and count 2. first lands on 20,
        // four messages remain, which is more than 2, so 40 and 50 are listed.
        if (log.end() - first > count) first = log.end() - count;  // the newest `count`
        // The puller's own messages are marked as sent, so they come back with direction 1.
        for (auto it = first; it != log.end(); ++it) list.push_back(Listed{*it, (*it)->sender == request.user_id});
    }
    // An empty answer sends the request's syncTime back. hasMsg is always 0 here.
    const int64_t newest = list.empty() ? sync : list.back().message->data_time;
    reply.payload = history_body(*env_, list, newest, 0);
    return reply;
}

bool MessageHub::visible_to(const StoredMessage& m, const std::string& user, int32_t category,
                            const std::string& target) const {
    if (m.category != category) return false;
    if (is_group(category)) return m.target == target;
    // A one-to-one conversation matches in either direction between the user and the target.
    return (m.sender == user && m.target == target) || (m.sender == target && m.target == user);
}

LinkReply MessageHub::history(const LinkRequest& request, int32_t category) {
    LinkReply reply;
    auto in = env_->new_reader("HistoryMsgI", bytes(request.payload), request.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    const std::string target = in->get_string("targetId");
    const int64_t time = in->get_int("time");
    int64_t count = in->get_int("count");
    const bool newer = in->get_int("order") == 1;
    if (count <= 0) count = kDefaultHistoryCount;
    if (static_cast<size_t>(count) > batch_) count = static_cast<int64_t>(batch_);
    int64_t cleaned = 0;
    // The key is "user\ncategory\ntarget", the same form that clean writes.
    auto mark = clean_marks_.find(request.user_id + '\n' + std::to_string(category) + '\n' + target);
    if (mark != clean_marks_.end()) cleaned = mark->second;

    std::vector<Listed> candidates;  // oldest first
    for (const auto& m : all_) {
        // Scanning all_ in acceptance order keeps the candidates oldest first. Messages at or
        // before the user's clean mark are hidden only from that user.
        if (m->data_time <= cleaned || !visible_to(*m, request.user_id, category, target)) continue;
        // Order 1 keeps messages strictly after time. Order 0 keeps messages strictly before time,
        // with no bound when time is 0.
        if (newer ? m->data_time <= time : (time > 0 && m->data_time >= time)) continue;
        candidates.push_back(Listed{m, m->sender == request.user_id});
    }
    std::vector<Listed> list;
    const bool more = candidates.size() > static_cast<size_t>(count);
    if (newer) {  // the oldest `count` after `time`, oldest first
        list.assign(candidates.begin(), candidates.begin() + std::min<int64_t>(count, candidates.size()));
    } else {  // the newest `count` before `time`, newest first
        // Example: times 10, 20 and 30, order 0, time 0 and count 2 list 30 and 20 with hasMsg 1
        // and syncTime 20; a next request with time 20 lists 10 with hasMsg 0.
        list.assign(candidates.rbegin(), candidates.rbegin() + std::min<int64_t>(count, candidates.size()));
    }
    // syncTime is where the next page starts: the last message listed.
    const int64_t next = list.empty() ? time : list.back().message->data_time;
    reply.payload = history_body(*env_, list, next, more ? 1 : 0);
    return reply;
}

LinkReply MessageHub::clean(const LinkRequest& request, int32_t category) {
    LinkReply reply;
    auto in = env_->new_reader("HistoryMsgI", bytes(request.payload), request.payload.size());
    // The target id comes from the payload here, not from request.target_id. An empty one gets
    // status 1.
    if (!in || in->get_string("targetId").empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    int64_t time = in->get_int("time");
    // A time of 0 or less hides everything so far: it uses the newest time issued or the current
    // clock, whichever is later.
    if (time <= 0) time = std::max(last_time_, ZeltCloud::clock().now_ms());
    int64_t& mark = clean_marks_[request.user_id + '\n' + std::to_string(category) + '\n' + in->get_string("targetId")];
    // Marks only move forward, so an older clean cannot bring hidden messages back.
    mark = std::max(mark, time);
    return reply;
}

void MessageHub::session_opened(uint64_t session, const std::string& user) {
    services_->session_opened(session, user);
    std::lock_guard<std::mutex> lock(mutex_);
    // A new session starts undrained, so kAuto mode notifies it until its first draining pullMsg.
    // A reused session id is overwritten.
    sessions_[session] = SessionState{user, false};
}

void MessageHub::session_closed(uint64_t session) {
    services_->session_closed(session);
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(session);
}

void MessageHub::set_delivery(DeliveryMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

void MessageHub::set_batch(size_t batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A batch of 0 is ignored; the previous batch is kept.
    if (batch > 0) batch_ = batch;
}

void MessageHub::set_topic_status(const std::string& topic, uint16_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The status stays until clear_topic_status is called. Queued statuses take precedence over
    // it.
    topic_status_[topic] = status;
}

void MessageHub::clear_topic_status(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    topic_status_.erase(topic);
}

void MessageHub::queue_next_status(uint16_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_status_.push_back(status);
}

void MessageHub::set_group(const std::string& group, std::vector<std::string> members) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The member list is replaced whole. It is used only for group messages that list no users.
    groups_[group] = std::move(members);
}

std::string MessageHub::user_info(const std::string& user_id, const std::string& user_name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = env_->new_writer("UserInfo");
    std::string out;
    if (!w) return out;
    w->set_string("userId", user_id);
    w->set_string("userName", user_name);
    w->serialize(&out);
    return out;
}

size_t MessageHub::inbox_size(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inboxes_.find(user);
    return it == inboxes_.end() ? 0 : it->second.size();
}

std::vector<StoredMessage> MessageHub::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StoredMessage> out;
    // Callers get copies, a snapshot that later messages do not change.
    for (const auto& m : all_) out.push_back(*m);
    return out;
}


// ---- chatroom information and status ------------------------------------------

LinkReply MessageHub::chatroom_info(const LinkRequest& request) {
    LinkReply reply;
    auto in = env_->new_reader("ChannelInfosI", bytes(request.payload), request.payload.size());
    if (!in || request.target_id.empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // The "page" field is read as the maximum number of members listed, and "number" 2 asks for
    // the newest joiners first; any other value lists the oldest first.
    const int64_t count = in->get_int("page");
    const bool newest_first = in->get_int("number") == 2;
    std::vector<std::pair<int64_t, std::string>> joined;  // join time, user
    for (const auto& [user, time] : members_[request.target_id]) joined.emplace_back(time, user);
    // Members are sorted by join time, then by user id for equal times.
    std::sort(joined.begin(), joined.end());
    if (newest_first) std::reverse(joined.begin(), joined.end());
    // A count of 0 or less lists every member.
    if (count > 0 && joined.size() > static_cast<size_t>(count)) joined.resize(static_cast<size_t>(count));
    auto w = env_->new_writer("ChatroomInfoO");
    // The total counts every member, even those cut from the list.
    w->set_int("userTotalNums", static_cast<int64_t>(members_[request.target_id].size()));
    for (const auto& [time, user] : joined) {
        ZeltCloud::PbWriter* info = w->nested("userInfos");
        // Each entry carries the join time as deadline and the user id as token.
        info->set_int("deadline", time);
        info->set_string("token", user);
    }
    w->serialize(&reply.payload);
    return reply;
}

LinkReply MessageHub::chatroom_status(const LinkRequest& request) {
    LinkReply reply;
    auto in = env_->new_reader("GetChrmKVI", bytes(request.payload), request.payload.size());
    if (!in || request.target_id.empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    const int64_t since = in->get_int("i1");
    auto w = env_->new_writer("GetChrmKVO");
    int64_t newest = since;
    int count = 0;
    for (const auto& [key, st] : chatroom_status_[request.target_id]) {
        // newest takes in every key, including those skipped, so i3 is the highest version in the
        // chatroom and never below the request's i1.
        newest = std::max(newest, st.version);
        // Only keys changed after the client's i1 are listed, and i2 holds how many were listed.
        if (st.version <= since) continue;
        ZeltCloud::PbWriter* kv = w->nested("r1");
        kv->set_string("s1", key);
        kv->set_string("s2", st.value);
        kv->set_int("i3", 0);
        kv->set_int("i4", st.version);
        kv->set_string("s5", st.operator_id);
        ++count;
    }
    w->set_int("i2", count);
    w->set_int("i3", newest);
    w->serialize(&reply.payload);
    return reply;
}

std::vector<LinkPush> MessageHub::set_chatroom_status(const std::string& room, const std::string& key,
                                                      const std::string& value, const std::string& operator_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The version comes from next_time, so each change is newer than any earlier change or
    // message.
    const int64_t version = next_time();
    chatroom_status_[room][key] = ChatroomStatus{value, operator_id, version};
    std::vector<LinkPush> pushes;
    const std::map<std::string, int64_t>& members = members_[room];
    // Every session of every member, including the operator's own if the operator is a member,
    // gets "s_cmd"; non-members get nothing.
    for (auto& [id, s] : sessions_) {
        if (!members.count(s.user)) continue;
        LinkPush p;
        p.session_id = id;
        p.topic = "s_cmd";
        p.target_id = room;
        auto w = env_->new_writer("NotifyMsg");
        w->set_int("type", 2);
        w->set_int("time", version);
        w->set_string("chrmId", room);
        w->serialize(&p.payload);
        pushes.push_back(std::move(p));
    }
    // The pushes are returned, not sent; the caller delivers them, for example through
    // LinkServer::send_pushes.
    return pushes;
}

std::vector<LinkPush> MessageHub::post_chatroom_message(const std::string& room, const std::string& sender,
                                                        const std::string& classname, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto m = std::make_shared<StoredMessage>();
    m->uid = "MSG-" + std::to_string(next_uid_++);
    m->sender = sender;
    m->category = 4;
    m->target = room;
    m->classname = classname;
    m->content = content;
    m->data_time = next_time();
    // The status is fixed at 1 | 16 | 32 = 49.
    m->status = kStatusSync | kStatusPersisted | kStatusCounted;
    all_.push_back(m);
    LinkReply reply;
    // 0 is passed as the sending session, so any session of `sender` whose id is not 0 gets the
    // echo.
    deliver(m, "chatMsg", 0, reply);
    return reply.pushes;
}

std::vector<std::string> MessageHub::chatroom_members(const std::string& room) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    auto it = members_.find(room);
    if (it != members_.end())
        for (const auto& m : it->second) out.push_back(m.first);
    return out;
}

int MessageHub::chatroom_pulls(const std::string& room) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = chatroom_pulls_.find(room);
    return it == chatroom_pulls_.end() ? 0 : it->second;
}

// ---- recall ---------------------------------------------------------------------

LinkReply MessageHub::recall(const LinkRequest& request) {
    LinkReply reply;
    // This is the same decoding check as accept_message, but no queued or per-topic status is
    // consulted for a recall.
    auto up = env_->new_reader("UpStreamMessage", bytes(request.payload), request.payload.size());
    if (!up || up->get_string("classname").empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // The content names the recalled message by its uid ("messageUid", as a
    // message's JSON spells it, or "messageUId"); only
    // its sender may recall it.
    rapidjson::Document doc;
    const std::string content = up->get_string("content");
    doc.Parse(content.data(), content.size());
    std::shared_ptr<const StoredMessage> original;
    if (!doc.HasParseError() && doc.IsObject()) {
        auto uid = doc.FindMember("messageUid");
        if (uid == doc.MemberEnd()) uid = doc.FindMember("messageUId");
        if (uid != doc.MemberEnd() && uid->value.IsString()) {
            // The whole of all_ is scanned, and the last match wins; uids are unique, so there is
            // at most one.
            for (const auto& m : all_)
                if (m->uid == uid->value.GetString()) original = m;
        }
    }
    // An unknown uid, content that does not parse, or another user's message gets status 1.
    if (!original || original->sender != request.user_id) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    auto m = std::make_shared<StoredMessage>();
    m->uid = "MSG-" + std::to_string(next_uid_++);
    m->sender = request.user_id;
    // The recall copies the category, target and users from the original so that deliver reaches
    // the same recipients. The original message stays stored.
    m->category = original->category;
    m->target = original->target;
    m->users = original->users;
    m->classname = up->get_string("classname");
    m->content = content;
    m->push_text = up->get_string("pushText");
    m->data_time = next_time();
    const int64_t flags = up->get_int("sessionId");
    m->status = kStatusSync | ((flags & 1) ? kStatusPersisted : 0) | ((flags & 2) ? kStatusCounted : 0);
    reply.message_uid = m->uid;
    reply.date_ms = m->data_time;
    all_.push_back(m);
    // The sender's other sessions get their echo under the topic "recallMsg".
    deliver(m, "recallMsg", request.session_id, reply);
    return reply;
}

// ---- remote conversations ------------------------------------------------------

LinkReply MessageHub::relations(const LinkRequest& request) {
    LinkReply reply;
    auto in = env_->new_reader("RelationsQ", bytes(request.payload), request.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    const std::string& user = request.user_id;
    // Latest message of every conversation the user takes part in, by
    // (category, target as the user sees it).
    std::map<std::pair<int32_t, std::string>, std::shared_ptr<const StoredMessage>> latest;
    for (const auto& m : all_) {
        // Chatroom messages never form a conversation here.
        if (m->category == 4) continue;
        std::string target;
        if (is_group(m->category)) {
            const auto& g = groups_.find(m->target);
            // A user takes part in a group conversation as its sender, as a listed user, or as a
            // set_group member.
            const bool member = m->sender == user || std::find(m->users.begin(), m->users.end(), user) != m->users.end() ||
                                (g != groups_.end() && std::find(g->second.begin(), g->second.end(), user) != g->second.end());
            if (!member) continue;
            target = m->target;
        } else if (m->sender == user) {
            target = m->target;
        } else if (m->target == user) {
            target = m->sender;
        } else {
            continue;
        }
        // all_ is in time order, so later messages overwrite earlier ones and the latest of each
        // conversation remains.
        latest[{m->category, target}] = m;
    }
    std::vector<std::pair<std::pair<int32_t, std::string>, std::shared_ptr<const StoredMessage>>> list;
    for (const auto& [key, m] : latest) {
        auto removed = removed_relations_.find(user + '\n' + std::to_string(key.first) + '\n' + key.second);
        // A removed conversation comes back once a message newer than its removal time arrives.
        if (removed != removed_relations_.end() && m->data_time <= removed->second) continue;
        list.emplace_back(key, m);
    }
    // Conversations are sorted newest first, then cut to i4 entries when i4 is positive.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second->data_time > b.second->data_time; });
    const int64_t count = in->get_int("i4");
    if (count > 0 && list.size() > static_cast<size_t>(count)) list.resize(static_cast<size_t>(count));
    auto w = env_->new_writer("RelationsO");
    for (const auto& [key, m] : list) {
        ZeltCloud::PbWriter* info = w->nested("info");
        info->set_int("type", key.first);
        info->set_string("userId", key.second);
        // reader is the user here, so received messages in this list carry the mention bit for
        // them, unlike history answers.
        write_down_stream(*info->nested("msg"), *m, m->sender == user, user);
    }
    w->serialize(&reply.payload);
    return reply;
}

LinkReply MessageHub::remove_relation(const LinkRequest& request) {
    LinkReply reply;
    auto in = env_->new_reader("ChannelInfosI", bytes(request.payload), request.payload.size());
    if (!in || request.target_id.empty()) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // The category in the key comes from "page" and must match the category relations looks up.
    // The removal time is the later of the newest issued time and the clock, like clean with time
    // 0.
    removed_relations_[request.user_id + '\n' + std::to_string(in->get_int("page")) + '\n' + request.target_id] =
        std::max(last_time_, ZeltCloud::clock().now_ms());
    return reply;
}

}  // namespace ZeltDev
