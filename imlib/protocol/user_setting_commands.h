// The user's server-side settings: CSetPushSettingCommand changes one setting
// ("setOfflineMsgDur": how long offline messages are kept) against the stored
// settings version, and CPullUserSettingCommand ("pullUS") pulls every setting
// newer than the stored version. Both store what the server answers with its
// new version.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

// Category under which the user's own settings are stored (target: the user id).
constexpr int32_t kUserSettingCategory = 0;

class CSetPushSettingCommand final : public CCommand {
public:
    static constexpr const char* kTopic = "setOfflineMsgDur";

    CSetPushSettingCommand(std::string value, UserSettingListener* listener);

    // Storage key of the value a setting topic changes ("setLan" -> "Lan",
    // "setPushSwit" -> "ShPushSwit", "setMobPushSwit" -> "MobPushSwit",
    // "setOfflineMsgDur" -> "OffMsgDur"); null for any other topic.
    static const char* setting_key(const std::string& topic);

    // Reads the stored version first: without it, error(33002) and nothing is sent.
    bool send() override;

private:
    void on_success() override;
    void finish() override;

    std::string value_;
    UserSettingListener* listener_;
    int64_t new_version_ = 0;
};

class CPullUserSettingCommand final : public CCommand {
public:
    explicit CPullUserSettingCommand(int64_t version) : version_(version) {}
    bool send() override;

private:
    void on_success() override;
    void finish() override;

    int64_t version_;
};

}  // namespace ZeltCloud
