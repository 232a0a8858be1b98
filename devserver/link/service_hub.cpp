/*
 * Answers the client's non-message service topics out of in-memory state for each user. handle()
 * takes the single mutex and hands off to handle_l, which picks a branch by topic name. Helpers
 * ending in _l expect that lock to be held already. Users are created on first touch in users_;
 * public accounts live in accounts_; sessions_ maps each open session to its user. A change that
 * other sessions must learn about is returned as LinkPush entries in the reply or result, and the
 * caller delivers them.
 */
#include "devserver/link/service_hub.h"

#include <algorithm>

#include "clock/clock.h"
#include "imlib/protocol/pb_environment.h"

namespace ZeltDev {

namespace {

// Both constants equal 1, so status 1 means a rejected request or a positive status answer,
// depending on the topic.
constexpr uint16_t kStatusBadRequest = 1;
constexpr uint16_t kStatusYes = 1;  // answer of the status queries: listed / blocked

// serves() accepts exactly these names. A name listed here with no branch in handle_l falls
// through to the bad-request status.
const char* const kTopics[] = {
    "addBlack", "rmBlack", "blackStat", "getBlack", "addBlock", "rmBlock", "blockStat", "getBlock",
    "blkPPush", "unblkPPush", "qryPPush", "blkDPush", "unblkDPush", "qryDPush", "qryUnpush",
    "setOfflineMsgDur", "pullUS", "setUserStatus", "getUserStatus", "subUserStatus", "qnTkn", "qnUrl",
    "qryVoipK", "mcFollow", "mcUnFollow", "mpFollow", "mpUnFollow", "pullMp", "schMp",
};

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only a view of the string's bytes, valid while that string lives and is unchanged.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string serialize(ZeltCloud::PbWriter& w) {
    std::string out;
    w.serialize(&out);
    return out;
}

// Yields an empty payload when the environment gives no writer for `type`; otherwise fill() sets
// the fields before serializing.
template <class F>
std::string build(const ZeltCloud::PbEnvironment& env, const char* type, F fill) {
    auto w = env.new_writer(type);
    if (!w) return std::string();
    fill(*w);
    return serialize(*w);
}

// Removes every copy of `value`, not just the first.
void erase_value(std::vector<std::string>& list, const std::string& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

ServiceHub::ServiceHub(std::shared_ptr<ZeltCloud::PbEnvironment> env) : env_(std::move(env)) {}

ServiceHub::~ServiceHub() = default;

bool ServiceHub::serves(const std::string& topic) {
    for (const char* t : kTopics)
        if (topic == t) return true;
    return false;
}

// Strictly increasing even when the clock stands still or goes back: with last_time_ 1000, a clock
// reading of 1000 gives 1001, and a reading of 5000 gives 5000.
int64_t ServiceHub::next_time_l() {
    last_time_ = std::max(ZeltCloud::clock().now_ms(), last_time_ + 1);
    return last_time_;
}

// A linear scan of sessions_; the ids come out in ascending order because the map is ordered.
std::vector<uint64_t> ServiceHub::sessions_of_l(const std::string& user) const {
    std::vector<uint64_t> ids;
    for (const auto& [id, u] : sessions_)
        if (u == user) ids.push_back(id);
    return ids;
}

// operator[] creates an empty UserData for a user seen for the first time, so every later branch
// can write to `me`. The lock stays held for the whole of handle_l, including any push building.
LinkReply ServiceHub::handle(const LinkRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    LinkReply bad;
    bad.status = kStatusBadRequest;
    if (request.user_id.empty() || !request.query) return bad;
    return handle_l(request, users_[request.user_id]);
}

LinkReply ServiceHub::handle_l(const LinkRequest& r, UserData& me) {
    LinkReply reply;
    const std::string& t = r.topic;
    // Each branch reads the payload with its own message type. The ids and values arrive in fields
    // of those types, for example "startTime".
    auto read = [&](const char* type) { return env_->new_reader(type, bytes(r.payload), r.payload.size()); };

    if (t == "addBlack" || t == "rmBlack" || t == "blackStat" || t == "addBlock" || t == "rmBlock" ||
        t == "blockStat") {
        auto in = read("AddUnpushPeriodI");
        if (!in || in->get_string("startTime").empty()) {
            reply.status = kStatusBadRequest;
            return reply;
        }
        // For all six topics the target user id is carried in startTime.
        const std::string id = in->get_string("startTime");
        // Looked up once for all six branches; only rmBlock erases, and after that the iterator is
        // not used again.
        auto blocker = std::find_if(me.blockers.begin(), me.blockers.end(),
                                    [&](const std::pair<std::string, int32_t>& b) { return b.first == id; });
        if (t == "addBlack") {
            // Skips duplicates, so the list keeps first-insertion order with each id once.
            if (std::find(me.blacklist.begin(), me.blacklist.end(), id) == me.blacklist.end())
                me.blacklist.push_back(id);
        } else if (t == "rmBlack") {
            erase_value(me.blacklist, id);
        } else if (t == "blackStat") {
            if (std::find(me.blacklist.begin(), me.blacklist.end(), id) != me.blacklist.end())
                reply.status = kStatusYes;
        } else if (t == "addBlock") {
            const int32_t period = static_cast<int32_t>(in->get_int("period"));
            // Adding a block for an id that is already blocked only replaces its period.
            if (blocker == me.blockers.end()) me.blockers.emplace_back(id, period);
            else blocker->second = period;
        } else if (t == "rmBlock") {
            if (blocker != me.blockers.end()) me.blockers.erase(blocker);
        } else if (blocker != me.blockers.end()) {  // blockStat
            reply.status = kStatusYes;
        }
        return reply;
    }
    if (t == "getBlack") {
        reply.payload = build(*env_, "ChannelInvitationI", [&](ZeltCloud::PbWriter& w) {
            for (const std::string& id : me.blacklist) w.set_string("users", id);
        });
        return reply;
    }
    if (t == "getBlock") {
        reply.payload = build(*env_, "GetBlockerO", [&](ZeltCloud::PbWriter& w) {
            for (const auto& b : me.blockers) {
                ZeltCloud::PbWriter* u = w.nested("users");
                u->set_string("startTime", b.first);
                u->set_int("period", b.second);
            }
        });
        return reply;
    }
    // Covers the blk, unblk and qry forms of both PPush and DPush. "qryUnpush" does not match here
    // because its last five characters are "npush".
    if (ends_with(t, "PPush") || ends_with(t, "DPush")) {
        auto in = read("AddUnpushPeriodI");
        if (!in || in->get_string("startTime").empty()) {
            reply.status = kStatusBadRequest;
            return reply;
        }
        // The key is the P or D letter plus the target, so "unblkDPush" for target "u7" removes
        // "Du7" and leaves any "Pu7" in place.
        const std::string key = std::string(1, t[t.size() - 5]) + in->get_string("startTime");
        // "unblk" does not start with "blk", so each prefix reaches only its own branch; anything
        // else is a query.
        if (t.compare(0, 3, "blk") == 0) me.push_blocks.insert(key);
        else if (t.compare(0, 5, "unblk") == 0) me.push_blocks.erase(key);
        else if (me.push_blocks.count(key)) reply.status = kStatusYes;
        return reply;
    }
    if (t == "qryUnpush") {
        // Values come only from set_push_setting; a user without one answers 0, an empty start and
        // period 0.
        reply.payload = build(*env_, "QueryUnpushPeriodO", [&](ZeltCloud::PbWriter& w) {
            w.set_int("isUnpush", me.push_set ? 1 : 0);
            w.set_string("startTime", me.push_start);
            w.set_int("period", me.push_period);
        });
        return reply;
    }
    if (t == "setOfflineMsgDur") return set_setting_l(r, me);
    if (t == "pullUS") return pull_settings_l(r, me);
    if (t == "setUserStatus") return set_status_l(r, me);
    if (t == "subUserStatus") {
        auto in = read("ChannelInvitationI");
        // An empty list is rejected. Names are added without checking that such users exist, and
        // the set ignores repeats; nothing here removes a subscription.
        if (!in || in->size("users") == 0) {
            reply.status = kStatusBadRequest;
            return reply;
        }
        for (int i = 0; i < in->size("users"); ++i) me.subscriptions.insert(in->get_string("users", i));
        return reply;
    }
    if (t == "getUserStatus") {
        // Reads target_id, not the payload, and uses find so no entry is created for an unknown
        // target.
        auto other = users_.find(r.target_id);
        const std::string status = other == users_.end() ? std::string() : other->second.status;
        reply.payload = build(*env_, "AddUnpushPeriodI", [&](ZeltCloud::PbWriter& w) { w.set_string("startTime", status); });
        return reply;
    }
    if (t == "qnTkn") {
        auto in = read("DownUserExtendO");
        if (!in) {
            reply.status = kStatusBadRequest;
            return reply;
        }
        // The type is the integer field "nothing": user "u1" with type 2 gets "upload-u1-2".
        const std::string token = "upload-" + r.user_id + "-" + std::to_string(in->get_int("nothing"));
        reply.payload = build(*env_, "QNupTokenO", [&](ZeltCloud::PbWriter& w) {
            w.set_int("deadline", 0);
            w.set_string("token", token);
        });
        return reply;
    }
    if (t == "qnUrl" || t == "qryVoipK") {
        auto in = read("UpStreamMessage");
        if (!in) {
            reply.status = kStatusBadRequest;
            return reply;
        }
        const std::string type = std::to_string(in->get_int("sessionId"));
        const std::string text = t == "qnUrl" ? "http://127.0.0.1/files/" + type + "/" + in->get_string("classname") +
                                                    "/" + in->get_string("content")
                                              : "voip-" + r.user_id + "-" + type + "-" + in->get_string("classname") +
                                                    "-" + in->get_string("content");
        reply.payload = build(*env_, "AddUnpushPeriodI", [&](ZeltCloud::PbWriter& w) { w.set_string("startTime", text); });
        return reply;
    }
    if (t == "mcFollow" || t == "mpFollow") return follow_l(r, me, true);
    if (t == "mcUnFollow" || t == "mpUnFollow") return follow_l(r, me, false);
    if (t == "pullMp") return pull_accounts_l(r, me);
    if (t == "schMp") return search_accounts_l(r);
    // Reached by any topic without a branch above.
    reply.status = kStatusBadRequest;
    return reply;
}

// The counter is per user and shared with put_setting, so the first setting gets version 1 and
// each later one is one higher.
LinkReply ServiceHub::set_setting_l(const LinkRequest& r, UserData& me) {
    LinkReply reply;
    auto in = env_->new_reader("QNupTokenO", bytes(r.payload), r.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    const int64_t version = ++me.settings_version;
    me.settings["OffMsgDur"] = Setting{in->get_string("token"), version};
    reply.payload = build(*env_, "SyncRequestMsg", [&](ZeltCloud::PbWriter& w) {
        w.set_int("syncTime", version);
        w.set_int("ispolling", 0);
    });
    // The requesting session already has the answer, so only the user's other sessions get "s_us",
    // with the same SyncRequestMsg body.
    for (uint64_t id : sessions_of_l(r.user_id)) {
        if (id == r.session_id) continue;
        LinkPush p;
        p.session_id = id;
        p.topic = "s_us";
        p.payload = reply.payload;
        reply.pushes.push_back(std::move(p));
    }
    return reply;
}

LinkReply ServiceHub::pull_settings_l(const LinkRequest& r, UserData& me) {
    LinkReply reply;
    auto in = env_->new_reader("SyncRequestMsg", bytes(r.payload), r.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // Only settings with a version greater than syncTime are listed: with versions 1, 2 and 3 and
    // syncTime 1, keys at versions 2 and 3 are sent and syncTime 3 is returned.
    const int64_t since = in->get_int("syncTime");
    reply.payload = build(*env_, "HistoryMessagesO", [&](ZeltCloud::PbWriter& w) {
        for (const auto& [key, s] : me.settings) {
            if (s.version <= since) continue;
            ZeltCloud::PbWriter* m = w.nested("list");
            m->set_string("fromUserId", r.user_id);
            m->set_int("type", 0);
            m->set_string("classname", key);
            m->set_string("content", s.value);
            m->set_int("dataTime", s.version);
            m->set_int("status", 0);
        }
        // Taking the maximum means a client whose syncTime is ahead of the server is never moved
        // back; hasMsg is 1 even when the list is empty.
        w.set_int("syncTime", std::max(since, me.settings_version));
        w.set_int("hasMsg", 1);
    });
    return reply;
}

LinkReply ServiceHub::set_status_l(const LinkRequest& r, UserData& me) {
    LinkReply reply;
    auto in = env_->new_reader("ChannelInfosI", bytes(r.payload), r.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // The stored status is the decimal text of the integer "page".
    me.status = std::to_string(in->get_int("page"));
    const std::string body = build(*env_, "UserInfo", [&](ZeltCloud::PbWriter& w) {
        w.set_string("userId", r.user_id);
        w.set_string("userName", me.status);
    });
    // Subscriptions are stored on each subscriber, so every user is scanned. A user subscribed to
    // themselves also gets the push on their own sessions.
    for (const auto& [user, data] : users_) {
        if (!data.subscriptions.count(r.user_id)) continue;
        for (uint64_t id : sessions_of_l(user)) {
            LinkPush p;
            p.session_id = id;
            p.topic = "s_stat";
            p.target_id = r.user_id;
            p.payload = body;
            reply.pushes.push_back(std::move(p));
        }
    }
    return reply;
}

LinkReply ServiceHub::follow_l(const LinkRequest& r, UserData& me, bool follow) {
    LinkReply reply;
    auto in = env_->new_reader("AddUnpushPeriodI", bytes(r.payload), r.payload.size());
    // The topic's two-letter prefix must match the account's type, so "mcFollow" on an "mp"
    // account is rejected just like an unknown id or an unreadable payload.
    const std::string type = r.topic.compare(0, 2, "mc") == 0 ? "mc" : "mp";
    auto account = in ? accounts_.find(in->get_string("startTime")) : accounts_.end();
    if (account == accounts_.end() || account->second.type != type) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    const Account& a = account->second;
    int64_t time = 0;
    if (follow) {
        // Distinct follow times let pullMp tell a newer follow set by its maximum; following again
        // replaces the time.
        time = next_time_l();
        me.followed[a.id] = time;
    } else {
        // Unfollowing an account that was not followed still succeeds and answers the account with
        // time 0.
        me.followed.erase(a.id);
    }
    reply.payload = build(*env_, "MPFollowO", [&](ZeltCloud::PbWriter& w) {
        w.set_int("nothing", 0);
        ZeltCloud::PbWriter* info = w.nested("info");
        info->set_string("mpid", a.id);
        info->set_string("name", a.name);
        info->set_string("type", a.type);
        info->set_int("time", time);
        info->set_string("portraitUrl", a.portrait);
        info->set_string("extra", a.extra);
    });
    return reply;
}

LinkReply ServiceHub::pull_accounts_l(const LinkRequest& r, UserData& me) {
    LinkReply reply;
    auto in = env_->new_reader("QNupTokenO", bytes(r.payload), r.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // Compares the client's deadline with the newest follow time. With follows at 1000 and 1001
    // and deadline 1001 the answer is status 0 with no list; with no follows, newest is 0 and the
    // full (empty) list is always sent.
    int64_t newest = 0;
    for (const auto& f : me.followed) newest = std::max(newest, f.second);
    const bool unchanged = newest != 0 && in->get_int("deadline") == newest;
    reply.payload = build(*env_, "PullMpO", [&](ZeltCloud::PbWriter& w) {
        w.set_int("status", unchanged ? 0 : 1);
        if (unchanged) return;
        for (const auto& [id, time] : me.followed) {
            auto a = accounts_.find(id);
            // Followed ids absent from accounts_ are left out of the list.
            if (a == accounts_.end()) continue;
            ZeltCloud::PbWriter* info = w.nested("info");
            info->set_string("mpid", id);
            info->set_string("name", a->second.name);
            info->set_string("type", a->second.type);
            info->set_int("time", time);
            info->set_string("portraitUrl", a->second.portrait);
            info->set_string("extra", a->second.extra);
        }
    });
    return reply;
}

LinkReply ServiceHub::search_accounts_l(const LinkRequest& r) {
    LinkReply reply;
    auto in = env_->new_reader("DownUserExtendO", bytes(r.payload), r.payload.size());
    if (!in) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // A substring match on id or name. An empty keyword matches every account, because find("")
    // returns 0.
    const std::string keyword = in->get_string("info");
    reply.payload = build(*env_, "PullMpO", [&](ZeltCloud::PbWriter& w) {
        w.set_int("status", 0);
        for (const auto& [id, a] : accounts_) {
            if (id.find(keyword) == std::string::npos && a.name.find(keyword) == std::string::npos) continue;
            ZeltCloud::PbWriter* info = w.nested("info");
            info->set_string("mpid", id);
            info->set_string("name", a.name);
            info->set_string("type", a.type);
            info->set_int("time", 0);
            info->set_string("portraitUrl", a.portrait);
            info->set_string("extra", a.extra);
        }
    });
    return reply;
}

// A session id that is opened again is reassigned to the new user. Pushes reach only sessions
// registered here.
void ServiceHub::session_opened(uint64_t session, const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[session] = user;
}

void ServiceHub::session_closed(uint64_t session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(session);
}

void ServiceHub::set_push_setting(const std::string& user, const std::string& start, int32_t period) {
    std::lock_guard<std::mutex> lock(mutex_);
    UserData& u = users_[user];
    u.push_set = true;
    u.push_start = start;
    u.push_period = period;
}

// Replaces any account with the same id; users' follow entries are keyed by id and stay in place.
void ServiceHub::add_account(const std::string& id, const std::string& type, const std::string& name,
                             const std::string& portrait, const std::string& extra) {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_[id] = Account{id, type, name, portrait, extra};
}

// Unlike set_setting_l there is no requesting session, so every session of the user gets "s_us".
std::vector<LinkPush> ServiceHub::put_setting(const std::string& user, const std::string& key,
                                              const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    UserData& u = users_[user];
    const int64_t version = ++u.settings_version;
    u.settings[key] = Setting{value, version};
    const std::string body = build(*env_, "SyncRequestMsg", [&](ZeltCloud::PbWriter& w) {
        w.set_int("syncTime", version);
        w.set_int("ispolling", 0);
    });
    std::vector<LinkPush> pushes;
    for (uint64_t id : sessions_of_l(user)) {
        LinkPush p;
        p.session_id = id;
        p.topic = "s_us";
        p.payload = body;
        pushes.push_back(std::move(p));
    }
    return pushes;
}

// Returns a copy, so the caller never sees later changes; an unknown user gives an empty list.
std::vector<std::string> ServiceHub::blacklist(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = users_.find(user);
    return it == users_.end() ? std::vector<std::string>() : it->second.blacklist;
}

// An unknown user, an unknown key and a stored empty value all return an empty string.
std::string ServiceHub::setting(const std::string& user, const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = users_.find(user);
    if (it == users_.end()) return std::string();
    auto s = it->second.settings.find(key);
    return s == it->second.settings.end() ? std::string() : s->second.value;
}

}  // namespace ZeltDev
