// Public-account commands: CSubscribeCommand follows or unfollows one account
// ("mcFollow"/"mcUnFollow" for category 7, "mpFollow"/"mpUnFollow" for 8) and
// keeps the answer's account in storage; CAccountCommand pulls the account
// list ("pullMp") against the digest and version storage keeps, and replaces
// the stored accounts when the server reports a change.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CSubscribeCommand final : public CCommand {
public:
    CSubscribeCommand(std::string account_id, int32_t category, bool follow, PublishAckListener* listener);

    // "mcFollow", "mcUnFollow", "mpFollow", "mpUnFollow"; null outside 7 and 8.
    static const char* topic_for(int32_t category, bool follow);

    // Refuses a category without topic with 33003 before sending.
    bool send() override;

private:
    void on_success() override;
    void finish() override;

    std::string account_id_;
    int32_t category_;
    bool follow_;
    PublishAckListener* listener_;
};

class CAccountCommand final : public CCommand {
public:
    CAccountCommand() = default;
    bool send() override;

private:
    void on_success() override;
    void finish() override;
};

}  // namespace ZeltCloud
