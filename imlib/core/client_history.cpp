// Entry points of the remote history commands: the history of one
// conversation, its deletion on the server, and the history of a chatroom.
#include <memory>
#include <string>

#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "clock/clock.h"
#include "imlib/core/entry_guard.h"
#include "imlib/protocol/chatroom_history_command.h"
#include "imlib/protocol/clean_history_command.h"
#include "imlib/protocol/history_command.h"

namespace ZeltCloud {

// Returns the result of starting a CHistoryCommand on the client's command host; when the guard
// stops the call it returns the false given to run, and the listener hears of the failure through
// guard_report::Error.
bool ZCloudClient::his_msg(const char* target, int32_t category, int64_t time, int32_t count, int32_t order,
                           HistoryMessageListener* listener) {
    return EntryGuard("his_msg")
        .listener(listener, guard_report::Error())
        .check(target_ok(target))
        .client()
        .run(false, [&](ZCloudClient& client) {
            // The command takes its own copies of the arguments and the listener pointer; the host
            // given here is the one that runs it.
            return CCommand::start(
                std::make_unique<CHistoryCommand>(target, category, time, count, order, listener),
                &client.command_host());
        });
}

void ZCloudClient::clean_his_msg(const char* target, int32_t category, int64_t time, BizAckListener* listener) {
    EntryGuard("clean_his_msg")
        .listener(listener, guard_report::BizResult())
        .check(target_ok(target))
        .client()
        .run([&](ZCloudClient& client) {
            // The local clock is moved onto the server's clock by subtracting delta_time_ms: a
            // local 1,000,000 ms with a delta of 2,000 gives a server estimate of 998,000.
            const int64_t server_now = clock().now_ms() - client.state_.session().delta_time_ms;
            // The requested time is passed through bounded_time against that estimate, and only
            // the bounded value reaches the command.
            const int64_t bound = CCleanHistoryCommand::bounded_time(time, server_now);
            CCommand::start(std::make_unique<CCleanHistoryCommand>(target, category, bound, listener),
                            &client.command_host());
        });
}

// Unlike his_msg, this also checks that count is above zero and time is not negative before a
// client is needed, and returns nothing.
void ZCloudClient::chrm_his_msg(const char* chatroom_id, int64_t time, int32_t count, int32_t order,
                                HistoryMessageListener* listener) {
    EntryGuard("chrm_his_msg")
        .listener(listener, guard_report::Error())
        .check(target_ok(chatroom_id))
        .check(count > 0)
        .check(time >= 0)
        .client()
        .run([&](ZCloudClient& client) {
            // The listener gets the chatroom history through the started command.
            CCommand::start(std::make_unique<CChatroomHistoryCommand>(chatroom_id, time, count, order, listener),
                            &client.command_host());
        });
}

}  // namespace ZeltCloud
