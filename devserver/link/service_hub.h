// The development server's per-user services beside messages: blacklists,
// message blockers, push settings and push blocking, user settings with
// versions ("pullUS", "s_us" to the user's other sessions), user status with
// "s_stat" pushes to subscribers, upload tokens, download addresses and VoIP
// keys (deterministic test values), and public accounts (follow, "pullMp",
// search). Thread-safe: one lock, taken only inside its own calls.
//
// Answers by topic (requests as the client encodes them):
//  - "addBlack"/"rmBlack"/"blackStat" (AddUnpushPeriodI startTime = user id):
//    status 0; "blackStat" answers status 1 for a blacklisted user.
//    "getBlack": ChannelInvitationI with the ids in the order added.
//  - "addBlock"/"rmBlock"/"blockStat" (startTime = id, period), "getBlock":
//    GetBlockerO, one AddUnpushPeriodI (id, period) per blocked id.
//  - "blk|unblk|qry" + "P|D" + "Push" (startTime = target id): blocking per
//    user, kind (P or D) and target; the query answers status 1 when blocked.
//  - "qryUnpush": QueryUnpushPeriodO from set_push_setting (isUnpush 0 and an
//    empty start time when none was set).
//  - "setOfflineMsgDur" (QNupTokenO token = value): stored as "OffMsgDur"
//    with the next settings version, answered as SyncRequestMsg syncTime;
//    the user's other sessions get "s_us". "pullUS" (syncTime): the settings
//    newer than it as HistoryMessagesO (fromUserId = user, type 0, classname =
//    key, content = value, dataTime = version, status 0) and the newest
//    version as syncTime.
//  - "setUserStatus" (ChannelInfosI page): the status text is the number;
//    every session of a user subscribed to this one gets "s_stat" (UserInfo
//    userId = user, userName = status text). "subUserStatus"
//    (ChannelInvitationI users) subscribes. "getUserStatus" (target = user):
//    AddUnpushPeriodI startTime = status text ("" when none).
//  - "qnTkn" (DownUserExtendO nothing = type): QNupTokenO token
//    "upload-<user>-<type>". "qnUrl" (UpStreamMessage sessionId, classname,
//    content): startTime "http://127.0.0.1/files/<type>/<name>/<key>".
//    "qryVoipK": startTime "voip-<user>-<type>-<request>-<extra>".
//  - "mcFollow"/"mpFollow"/"mcUnFollow"/"mpUnFollow" (startTime = account
//    id): accounts known from add_account; status 1 for an unknown one.
//    Follow answers MPFollowO with the account. "pullMp" (QNupTokenO deadline
//    = the client's newest account time): status 0 and nothing when it equals
//    the newest follow time of the user (and is not 0), else status 1 with
//    every followed account (time = follow time). "schMp" (DownUserExtendO
//    info = keyword): the known accounts whose id or name contains it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devserver/link/topic_handler.h"

namespace ZeltCloud {
class PbEnvironment;
}

namespace ZeltDev {

class ServiceHub final : public TopicHandler {
public:
    explicit ServiceHub(std::shared_ptr<ZeltCloud::PbEnvironment> env);
    ~ServiceHub() override;

    static bool serves(const std::string& topic);
    LinkReply handle(const LinkRequest& request) override;

    void session_opened(uint64_t session, const std::string& user);
    void session_closed(uint64_t session);

    // Test switches.
    void set_push_setting(const std::string& user, const std::string& start, int32_t period);
    // A public account that users may follow; type "mc" or "mp".
    void add_account(const std::string& id, const std::string& type, const std::string& name,
                     const std::string& portrait = std::string(), const std::string& extra = std::string());
    // Stores a setting of `user` with the next settings version (as another
    // device would) and answers the "s_us" pushes for the user's sessions.
    std::vector<LinkPush> put_setting(const std::string& user, const std::string& key, const std::string& value);
    std::vector<std::string> blacklist(const std::string& user) const;
    std::string setting(const std::string& user, const std::string& key) const;

private:
    struct Account {
        std::string id, type, name, portrait, extra;
    };
    struct Setting {
        std::string value;
        int64_t version = 0;
    };
    struct UserData {
        std::vector<std::string> blacklist;
        std::vector<std::pair<std::string, int32_t>> blockers;  // id, period
        std::set<std::string> push_blocks;                        // kind + target
        std::string push_start;
        int32_t push_period = 0;
        bool push_set = false;
        std::map<std::string, Setting> settings;
        int64_t settings_version = 0;
        std::string status;
        std::set<std::string> subscriptions;        // users whose status this user follows
        std::map<std::string, int64_t> followed;    // account id -> follow time
    };

    LinkReply handle_l(const LinkRequest& request, UserData& me);
    LinkReply follow_l(const LinkRequest& request, UserData& me, bool follow);
    LinkReply pull_accounts_l(const LinkRequest& request, UserData& me);
    LinkReply search_accounts_l(const LinkRequest& request);
    LinkReply set_setting_l(const LinkRequest& request, UserData& me);
    LinkReply pull_settings_l(const LinkRequest& request, UserData& me);
    LinkReply set_status_l(const LinkRequest& request, UserData& me);
    std::vector<uint64_t> sessions_of_l(const std::string& user) const;
    int64_t next_time_l();

    std::shared_ptr<ZeltCloud::PbEnvironment> env_;
    mutable std::mutex mutex_;  // everything below
    std::map<std::string, UserData> users_;
    std::map<std::string, Account> accounts_;
    std::map<uint64_t, std::string> sessions_;
    int64_t last_time_ = 0;
};

}  // namespace ZeltDev
