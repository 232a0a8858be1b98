// Cost of building a chat message request and of reading a sync response,
// the two codec paths every sent and received message takes.
#include <benchmark/benchmark.h>

#include <string>

#include "imlib/base/spare_buffers.h"
#include "imlib/protocol/pb_environment.h"

namespace {

using ZeltCloud::PbEnvironment;
using ZeltCloud::PbWriter;

PbEnvironment& env() {
    static PbEnvironment* e = [] {
        auto* p = new PbEnvironment();
        p->register_csmsg();
        return p;
    }();
    return *e;
}

// As a command encodes its request: the body goes into one of the thread's
// spare buffers, which the command gives back once the frame is sent.
void BM_EncodeUpStreamMessage(benchmark::State& state) {
    const std::string content(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        auto w = env().new_writer("UpStreamMessage");
        w->set_string("classname", "ZC:TxtMsg");
        w->set_int("sessionId", 3);
        w->set_string("content", content);
        w->set_int("i9", 0);
        w->set_int("i10", 1700000000123LL);
        std::string body = ZeltCloud::take_spare_string();
        w->serialize(&body);
        benchmark::DoNotOptimize(body);
        ZeltCloud::give_back_spare_string(std::move(body));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeUpStreamMessage)->Arg(64)->Arg(4096)->Arg(131071);

// A sync response of n messages, read field by field as the batch intake does.
void BM_DecodeHistoryMessages(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto w = env().new_writer("HistoryMessagesO");
    for (int i = 0; i < n; ++i) {
        PbWriter* m = w->nested("list");
        m->set_string("fromUserId", "user" + std::to_string(i));
        m->set_int("type", 1);
        m->set_string("classname", "ZC:TxtMsg");
        m->set_string("content", std::string(200, 'c'));
        m->set_int("dataTime", 1700000000000LL + i);
        m->set_int("status", 3);
        m->set_string("msgId", "uid-" + std::to_string(i));
    }
    w->set_int("syncTime", 1700000000999LL);
    w->set_int("hasMsg", 0);
    std::string body;
    w->serialize(&body);
    for (auto _ : state) {
        auto r = env().new_reader("HistoryMessagesO", reinterpret_cast<const uint8_t*>(body.data()), body.size());
        int64_t sum = 0;
        for (int i = 0; i < r->size("list"); ++i) {
            auto m = r->nested("list", i);
            sum += m->get_int("dataTime") + m->get_int("status") + static_cast<int64_t>(m->get_string("content").size()) +
                   static_cast<int64_t>(m->get_string("msgId").size());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DecodeHistoryMessages)->Arg(1)->Arg(100);

}  // namespace
