/*
 * Sends and pulls the user's server-side settings. CSetPushSettingCommand reads the stored
 * settings version, sends it with the new value, and on success stores the value under its key
 * with the version the server answers. CPullUserSettingCommand sends its known version and writes
 * every returned setting and the new version inside one database transaction. Both skip storing
 * when the database is closed, yet still end as succeeded.
 */
#include "imlib/protocol/user_setting_commands.h"

#include <cstring>
#include <utility>

#include "imlib/base/log.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

struct SettingKey {
    const char* topic;
    const char* key;
};

constexpr SettingKey kSettingKeys[] = {
    {"setLan", "Lan"},
    {"setPushSwit", "ShPushSwit"},
    {"setMobPushSwit", "MobPushSwit"},
    {"setOfflineMsgDur", "OffMsgDur"},
};

}  // namespace

// ---- change ---------------------------------------------------------------------

CSetPushSettingCommand::CSetPushSettingCommand(std::string value, UserSettingListener* listener)
    : value_(std::move(value)), listener_(listener) {}

// Linear scan of the four-entry table; for this command's own kTopic it yields "OffMsgDur".
const char* CSetPushSettingCommand::setting_key(const std::string& topic) {
    for (const SettingKey& k : kSettingKeys)
        if (topic == k.topic) return k.key;
    return nullptr;
}

bool CSetPushSettingCommand::send() {
    UserSettingListener* listener = listener_;
    int64_t version = 0;
    ImDatabase& db = ImDatabase::instance();
    // Without an open database or a readable version nothing is sent: the listener gets
    // kResultDatabaseNotOpen and send() returns false.
    if (!db.is_open() || !db.settings().settings_version(&version)) {
        zc_log1(ZC_LOG_REASON("set_user_setting") "db error");
        if (listener) listener->error(kResultDatabaseNotOpen);
        return false;
    }
    // The value and listener are copied for the lambdas, and the error lambda reports to the
    // listener whatever failure code send_request hands it.
    const std::string value = value_;
    return send_request("QNupTokenO", [&](PbWriter& w) {
        w.set_int("deadline", version);
        w.set_string("token", value);
    }, kTopic, std::string(), "set_setting", [listener](int32_t code) {
        if (listener) listener->error(code);
    });
}

void CSetPushSettingCommand::on_success() {
    std::unique_ptr<PbReader> answer;
    const int32_t code = decode_response("SyncRequestMsg", &answer);
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    // The answer's syncTime becomes the new settings version, stored with the value and passed to
    // done().
    new_version_ = answer->get_int("syncTime");
    ImDatabase& db = ImDatabase::instance();
    // A closed database leaves the status OK, so finish() still calls done(new_version_).
    if (!db.is_open()) return;
    db.settings().apply_setting(user_id(), kUserSettingCategory, setting_key(kTopic), value_, new_version_, 0);
    db.settings().set_settings_version(new_version_);
}

void CSetPushSettingCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("set_setting") "%d", status());
    // is_success_status chooses between done and error, so exactly one listener callback fires.
    if (listener_) is_success_status(status()) ? listener_->done(new_version_) : listener_->error(status());
}

// ---- pull -------------------------------------------------------------------------

bool CPullUserSettingCommand::send() {
    const int64_t version = version_;
    return send_request("SyncRequestMsg", [version](PbWriter& w) {
        w.set_int("syncTime", version);
        w.set_int("ispolling", 0);
    }, "pullUS", std::string(), "sync_setting");
}

void CPullUserSettingCommand::on_success() {
    std::unique_ptr<PbReader> answer;
    const int32_t code = decode_response("HistoryMessagesO", &answer);
    if (code != kResultOk) {
        zc_log1(ZC_LOG_CODE("pull_user_setting") "%d", code);
        set_status(code);
        return;
    }
    const int64_t version = answer->get_int("syncTime");
    const int size = answer->size("list");
    zc_log2(ZC_LOG_REASON("pull_user_setting") "version:%lld,size:%d", static_cast<long long>(version), size);
    ImDatabase& db = ImDatabase::instance();
    if (!db.is_open()) return;
    // The settings and the version are written in one transaction so the version is not ahead of
    // the rows it covers.
    db.begin();
    for (int i = 0; i < size; ++i) {
        auto s = answer->nested("list", i);
        // An entry that cannot be read as a nested message is skipped, and the version still
        // advances past it.
        if (!s) continue;
        db.settings().apply_setting(s->get_string("fromUserId"), static_cast<int32_t>(s->get_int("type")),
                         s->get_string("classname"), s->get_string("content"), s->get_int("dataTime"),
                         static_cast<int32_t>(s->get_int("status")));
    }
    db.settings().set_settings_version(version);
    db.commit();
}

void CPullUserSettingCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("pull_setting") "%d", status());
}

}  // namespace ZeltCloud
