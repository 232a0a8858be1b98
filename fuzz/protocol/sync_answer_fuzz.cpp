// libFuzzer target: arbitrary bytes as an inbox sync answer, read by the
// answer's own wire decoder and by the generic decoder. Both must accept or
// refuse alike and, when they accept, read the same fields in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/sync_answer.h"

namespace {

[[noreturn]] void differ(const char* what, size_t index) {
    std::fprintf(stderr, "sync answer decoders differ: %s (element %zu)\n", what, index);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZeltCloud::PbEnvironment* env = [] {
        auto* e = new ZeltCloud::PbEnvironment();
        if (!e->register_csmsg()) std::abort();
        return e;
    }();
    std::unique_ptr<ZeltCloud::PbReader> reference = env->new_reader("HistoryMessagesO", data, size);
    ZeltCloud::SyncAnswer answer;
    const bool ok = ZeltCloud::decode_sync_answer(data, size, &answer);
    if (ok != (reference != nullptr)) differ(ok ? "accepted only by the wire decoder" : "refused only by it", 0);
    if (!ok) return 0;
    const ZeltCloud::SyncAnswer expected = ZeltCloud::sync_answer_from_reader(*reference);
    if (answer.sync_time != expected.sync_time) differ("syncTime", 0);
    if (answer.has_msg != expected.has_msg) differ("hasMsg", 0);
    if (answer.list.size() != expected.list.size()) differ("list size", 0);
    for (size_t i = 0; i < answer.list.size(); ++i)
        if (answer.list[i] != expected.list[i]) differ("fields", i);
    return 0;
}
