// CHistoryCommand: asks the server for the stored history of one conversation
// (on the category's "qry...Msg" method) and hands the messages to a
// HistoryMessageListener. Every started command ends in exactly one listener
// call: messages(...) for a decoded answer, error(code) otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CHistoryCommand final : public CCommand {
public:
    // `listener` is not owned.
    CHistoryCommand(std::string target_id, int32_t category, int64_t time, int32_t count, int32_t order,
                    HistoryMessageListener* listener);

    // Server status 1 (the server refused the query) is reported as 33007;
    // every other code as it is.
    static int32_t reported_status(int32_t status);

private:
    // False when the command failed before reaching the channel (category
    // without history: error(33003); no environment: 33001; encoding: 30017).
    bool send() override;
    void on_success() override;
    void finish() override;
    // Private conversations: sent messages the peer has already read (by the
    // conversation's receipt time) are shown, and stored, as read (50).
    void reconcile_read_state(MessageRecord* records, size_t count);

    std::string target_id_;
    int32_t category_;
    int64_t time_;
    int32_t count_;
    int32_t order_;
    HistoryMessageListener* listener_;
    bool delivered_ = false;
};

}  // namespace ZeltCloud
