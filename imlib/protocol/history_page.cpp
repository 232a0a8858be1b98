/*
 * Shared pieces of the history commands. The request builders return fill callbacks that capture
 * their arguments by value, so each callback can outlive the caller's strings. The error reporter
 * forwards codes to a listener, and read_history_page turns a decoded "HistoryMessagesO" answer
 * into records through the sync side.
 */
#include "imlib/protocol/history_page.h"

#include <memory>
#include <utility>

#include "imlib/base/log.h"
#include "imlib/protocol/pb_reader.h"
#include "imlib/protocol/pb_writer.h"
#include "imlib/protocol/sync_host.h"

namespace ZeltCloud {

std::function<void(PbWriter&)> history_request(const std::string& target_id, int64_t time) {
    // The target string is copied into the callback. encode_request may therefore run after the
    // caller's string is gone.
    return [target_id, time](PbWriter& w) {
        w.set_string("targetId", target_id);
        w.set_int("time", time);
    };
}

std::function<void(PbWriter&)> history_request(const std::string& target_id, int64_t time, int32_t count,
                                                int32_t order) {
    return [target_id, time, count, order](PbWriter& w) {
        w.set_string("targetId", target_id);
        w.set_int("time", time);
        w.set_int("count", count);
        w.set_int("order", order);
    };
}

std::function<void(int32_t)> report_history_error(HistoryMessageListener* listener) {
    // The listener is captured as a plain pointer and is not owned; a null listener drops the
    // code.
    return [listener](int32_t code) {
        if (listener) listener->error(code);
    };
}

HistoryPage read_history_page(ISyncHost& sync, const PbReader& response, const std::string& target_id,
                              const char* log_name) {
    HistoryPage page;
    // The record count is taken before the loop so that the vector is reserved once; rejected
    // elements leave it shorter.
    const int size = response.size("list");
    page.sync_time = response.get_int("syncTime");
    page.has_msg = static_cast<int32_t>(response.get_int("hasMsg"));
    zc_log2("P-reason-C;;;%s;;;size:%d,time:%lld,remain:%d", log_name, size, static_cast<long long>(page.sync_time),
            page.has_msg);

    page.records.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        std::unique_ptr<PbReader> element = response.nested("list", i);
        // An element that cannot be read is skipped rather than failing the page.
        if (!element) continue;
        MessageRecord record;
        // The preset target lets messages of categories without a target of their own still land
        // in this conversation.
        record.target_id = target_id;
        // Elements are decoded as history (true). Those the sync side rejects are dropped, and the
        // rest keep list order.
        if (sync.decode_pulled_message(*element, true, &record)) page.records.push_back(std::move(record));
    }
    return page;
}

}  // namespace ZeltCloud
