/*
 * Holds the static table behind ServerQueryCommand and the functions its rows point at. Readers
 * copy fields of a decoded answer into a QueryOutcome as text, value, accounts or members. Status
 * maps turn the server's status for a block query into the status and value the listener hears.
 * query_row finds an operation's row by a linear scan of kRows.
 */
#include "imlib/protocol/server_query_rows.h"

#include <string>

#include "imlib/base/log.h"
#include "imlib/protocol/account_category.h"
#include "imlib/protocol/pb_reader.h"
#include "imlib/protocol/server_query_command.h"

namespace ZeltCloud {

namespace {

// ---- answer readers -------------------------------------------------------

// The `startTime` text of an AddUnpushPeriodI answer (a URL, a key, a status).
void read_start_time(const PbReader& a, QueryOutcome* out) { out->text = a.get_string("startTime"); }

void read_token(const PbReader& a, QueryOutcome* out) { out->text = a.get_string("token"); }

// User ids of a ChannelInvitationI answer, joined by "\n".
void read_user_list(const PbReader& a, QueryOutcome* out) {
    // A newline goes only between elements, so users x and y give "x\ny", and no users leave the
    // text empty.
    for (int i = 0; i < a.size("users"); ++i) {
        if (i > 0) out->text += '\n';
        out->text += a.get_string("users", i);
    }
}

// Blocked ids of a GetBlockerO answer (the `startTime` of each element), joined by "\n".
void read_blocker_list(const PbReader& a, QueryOutcome* out) {
    for (int i = 0; i < a.size("users"); ++i) {
        if (i > 0) out->text += '\n';
        // A null element still gets its separator, so it leaves an empty line and the line count
        // keeps matching the element count.
        if (auto user = a.nested("users", i)) out->text += user->get_string("startTime");
    }
}

void read_push_setting(const PbReader& a, QueryOutcome* out) {
    out->text = a.get_string("startTime");
    // period is narrowed to 32 bits by the cast.
    out->value = static_cast<int32_t>(a.get_int("period"));
}

// Null elements are skipped, so accounts can be fewer than the listed elements; the account type
// comes from mapping the text through account_category.
void read_accounts(const PbReader& a, QueryOutcome* out) {
    for (int i = 0; i < a.size("info"); ++i) {
        auto info = a.nested("info", i);
        if (!info) continue;
        AccountRecord r;
        r.account_id = info->get_string("mpid");
        r.name = info->get_string("name");
        r.type = account_category(info->get_string("type"));
        r.portrait_url = info->get_string("portraitUrl");
        r.extra = info->get_string("extra");
        out->accounts.push_back(std::move(r));
    }
}

void read_chatroom_info(const PbReader& a, QueryOutcome* out) {
    // value is the member total the server reports, which does not depend on how many userInfos
    // are listed; each member pairs its token with its deadline.
    out->value = static_cast<int32_t>(a.get_int("userTotalNums"));
    zc_log1("P-reason-C;;;member count;;;%d", out->value);
    for (int i = 0; i < a.size("userInfos"); ++i) {
        auto info = a.nested("userInfos", i);
        if (!info) continue;
        out->members.push_back(ChatroomMember{info->get_string("token"), info->get_int("deadline")});
    }
}

// ---- status maps ------------------------------------------------------------

// 0: not blacklisted (0), 1: blacklisted (reported as success with 101),
// anything else is a failure reported with 101.
int32_t blacklist_status(int32_t status, QueryOutcome* out) {
    // Worked cases: status 0 gives 0 with value 0; status 1 gives 0 with 101; status 5 stays 5
    // with 101.
    if (status == 0) {
        out->value = 0;
        return 0;
    }
    out->value = kBlacklisted;
    return status == 1 ? 0 : status;
}

// 1: blocked (reported as success with 102); anything else is reported as is with 0.
int32_t blocker_status(int32_t status, QueryOutcome* out) {
    // Worked cases: status 1 gives 0 with 102; status 0 gives 0 with value 0; status 3 stays 3
    // with 0.
    if (status == 1) {
        out->value = kMessageBlocked;
        return 0;
    }
    out->value = 0;
    return status;
}

// Columns follow QueryRow: op, topic, log tag, request type, response type, reader, status map and
// failure value. Each row with a null response type also has a null reader, so on_success skips
// its body. Only kBlacklistStatus has a nonzero failure value, so a BizAckListener hears 101 when
// that send fails.
const QueryRow kRows[] = {
    {ServerQuery::kAddBlacklist, "addBlack", "add_blacklist", "AddUnpushPeriodI", nullptr, nullptr, nullptr, 0},
    {ServerQuery::kRemoveBlacklist, "rmBlack", "rm_blacklist", "AddUnpushPeriodI", nullptr, nullptr, nullptr, 0},
    {ServerQuery::kBlacklistStatus, "blackStat", "blacklist_status", "AddUnpushPeriodI", nullptr, nullptr,
     blacklist_status, kBlacklisted},
    {ServerQuery::kBlacklist, "getBlack", "blacklist_info", "ChannelInfosI", "ChannelInvitationI", read_user_list,
     nullptr, 0},
    {ServerQuery::kAddMessageBlocker, "addBlock", "add_message_blocker", "AddUnpushPeriodI", nullptr, nullptr,
     nullptr, 0},
    {ServerQuery::kRemoveMessageBlocker, "rmBlock", "remove_blocker", "AddUnpushPeriodI", nullptr, nullptr, nullptr,
     0},
    {ServerQuery::kMessageBlockerStatus, "blockStat", "message_blocker_status", "AddUnpushPeriodI", nullptr, nullptr,
     blocker_status, 0},
    {ServerQuery::kMessageBlockers, "getBlock", "get_message_blockers", "ChannelInfosI", "GetBlockerO",
     read_blocker_list, nullptr, 0},
    {ServerQuery::kQueryPushSetting, "qryUnpush", "qry_push", "DownUserExtendO", "QueryUnpushPeriodO",
     read_push_setting, nullptr, 0},
    {ServerQuery::kUploadToken, "qnTkn", "file_token", "DownUserExtendO", "QNupTokenO", read_token, nullptr, 0},
    {ServerQuery::kDownloadUrl, "qnUrl", "file_url", "UpStreamMessage", "AddUnpushPeriodI", read_start_time, nullptr,
     0},
    {ServerQuery::kVoipKey, "qryVoipK", "get_voipK", "UpStreamMessage", "AddUnpushPeriodI", read_start_time, nullptr,
     0},
    {ServerQuery::kSetUserStatus, "setUserStatus", "set_status", "ChannelInfosI", nullptr, nullptr, nullptr, 0},
    {ServerQuery::kGetUserStatus, "getUserStatus", "status", "ChannelInfosI", "AddUnpushPeriodI", read_start_time,
     nullptr, 0},
    {ServerQuery::kSubscribeUserStatus, "subUserStatus", "subscribe_status", "ChannelInvitationI", nullptr, nullptr,
     nullptr, 0},
    {ServerQuery::kSearchAccount, "schMp", "search_account", "DownUserExtendO", "PullMpO", read_accounts, nullptr, 0},
    {ServerQuery::kChatroomInfo, "queryChrmI", "qry_chrminfo", "ChannelInfosI", "ChatroomInfoO", read_chatroom_info,
     nullptr, 0},
    {ServerQuery::kRemoveRemoteConversation, "delRelation", "remove_remote_conversation", "ChannelInfosI", nullptr,
     nullptr, nullptr, 0},
};

}  // namespace

// Scans all 18 rows in order. An op with no row falls back to the first row, kAddBlacklist. The
// returned reference points into static storage, so it outlives any command, as ServerQueryCommand
// requires.
const QueryRow& query_row(ServerQuery op) {
    for (const QueryRow& row : kRows)
        if (row.op == op) return row;
    return kRows[0];  // every enumerator has a row (checked by the tests)
}

}  // namespace ZeltCloud
