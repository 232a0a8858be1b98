// CCleanHistoryCommand: asks the server to delete the stored history of one
// conversation up to a time (on the category's "clean...Msg" method) and
// reports the outcome to a BizAckListener as result(code, 0).
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CCleanHistoryCommand final : public CCommand {
public:
    // `listener` is not owned.
    CCleanHistoryCommand(std::string target_id, int32_t category, int64_t time, BizAckListener* listener);

    // The time bound the client sends: a bound that is 0, negative or later
    // than the server's current time becomes that server time.
    static int64_t bounded_time(int64_t time, int64_t server_now_ms);

private:
    // False when the command failed before reaching the channel (category
    // without the method: result(33003, 0); encoding: 33001 or 30017).
    bool send() override;
    void finish() override;

    std::string target_id_;
    int32_t category_;
    int64_t time_;
    BizAckListener* listener_;
};

}  // namespace ZeltCloud
