// ServerQueryCommand: the one-shot server operations that only encode a few
// fields, send them as a QUERY on a fixed topic and report what the answer
// says (blacklists, message blockers, push settings, tokens, user status,
// account search, chatroom information, remote conversation removal). What
// differs between them is a row of the table in server_query_rows.h; the
// request values and the listener come from the caller.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

struct QueryRow;

// One request field: an integer, a text, or one text per element of a
// repeated field.
struct PbField {
    const char* name;
    std::variant<int64_t, std::string, std::vector<std::string>> value;
};

// The listener an operation reports to; monostate for operations that only log.
using QueryListener = std::variant<std::monostate, PublishAckListener*, BizAckListener*, TokenListener*,
                                   BlacklistInfoListener*, PushSettingListener*, AccountListener*,
                                   ChatroomInfoListener*>;

// What an answer yields for the listener.
struct QueryOutcome {
    std::string text;
    int32_t value = 0;
    std::vector<AccountRecord> accounts;
    std::vector<ChatroomMember> members;
};

class ServerQueryCommand final : public CCommand {
public:
    // `row` must outlive the command (rows are static). `target` is the
    // packet's target id (empty for most operations).
    ServerQueryCommand(const QueryRow& row, std::string target, std::vector<PbField> fields,
                        QueryListener listener);

    bool send() override;

    // Reports a code through the listener the way this kind of listener
    // takes a failure (result(code, ...) or error(code)); `value` is the
    // value a BizAckListener hears with it.
    static void report_failure(const QueryListener& listener, int32_t code, int32_t value = 0);

private:
    void on_success() override;
    void finish() override;

    const QueryRow& row_;
    std::string target_;
    std::vector<PbField> fields_;
    QueryListener listener_;
    QueryOutcome outcome_;
};

}  // namespace ZeltCloud
