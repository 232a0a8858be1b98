// Result adapters: a report made on a client-core thread reaches the result
// object once, on the loop thread, as success or error; the adapter is then
// destroyed (the leak checker of the sanitizer build sees one that is not).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imlib/app/result_adapters.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

// Every result object of the table writes what it was told into one log.
struct Outcomes {
    std::vector<std::string> calls;
    // Sticky flag: it is set as soon as any note arrives on a thread other than the loop thread,
    // and nothing clears it.
    bool off_loop_thread = false;
    // The Recording destructor increments this. The test expects 1 for each case that has a result
    // object and 0 where none was given.
    int destroyed = 0;
};

// Adds logging to any result-object interface, so each struct below only has to turn its success
// or error arguments into a string.
template <class Base>
struct Recording : Base {
    Outcomes* out;
    EventLoopThread* loop;
    // Both pointers are borrowed. The Outcomes lives on the stack of report() and the loop belongs
    // to the fixture, so every note and the destructor must run before report() returns.
    Recording(Outcomes* o, EventLoopThread* l) : out(o), loop(l) {}
    ~Recording() override { ++out->destroyed; }
    void note(std::string s) {
        // The thread is checked at the moment of the call, because that is the only point where
        // the calling thread is known.
        if (!loop->on_loop_thread()) out->off_loop_thread = true;
        out->calls.push_back(std::move(s));
    }
};

struct General : Recording<GeneralCallback> {
    using Recording::Recording;
    void onSuccess() override { note("success"); }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};
struct Token : Recording<GetTokenCallback> {
    using Recording::Recording;
    void onSuccess(const std::string& token) override { note("success " + token); }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};
struct BlockStatus : Recording<GetBlockStatusCallback> {
    using Recording::Recording;
    void onSuccess(int32_t status) override { note("success " + std::to_string(status)); }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};
struct BlacklistStatus : Recording<GetBlacklistStatusCallback> {
    using Recording::Recording;
    void onSuccess(int32_t status) override { note("success " + std::to_string(status)); }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};
struct Blacklist : Recording<GetBlacklistCallback> {
    using Recording::Recording;
    void onSuccess(const std::vector<std::string>& ids) override {
        std::string s = "success";
        for (const std::string& id : ids) s += " [" + id + "]";
        note(s);
    }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};
struct PushSetting : Recording<PushSettingCallback> {
    using Recording::Recording;
    void onSuccess(const std::string& text, int32_t value) override {
        note("success " + text + " " + std::to_string(value));
    }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};
struct UserSetting : Recording<UserSettingCallback> {
    using Recording::Recording;
    void onSuccess() override { note("success"); }
    void onError(int32_t code) override { note("error " + std::to_string(code)); }
};

class ResultAdaptersTest : public testing_support::LoopFixture {
protected:
    // Makes the report on a thread of its own, as the client core does, and
    // answers what reached the result object once the loop ran it.
    Outcomes report(const std::function<void(Outcomes*, EventLoopThread*)>& make_and_report) {
        Outcomes out;
        // The lambda takes out by reference. That is sound only because the join below runs before
        // out leaves scope.
        std::thread core([&] { make_and_report(&out, &loop_->loop()); });
        // Joining first means the adapter has already handed its report to the loop, so the idle
        // wait below cannot return before that work is queued.
        core.join();
        // Waits until the loop has run the adapter, so calls and destroyed are final when they are
        // copied out.
        EXPECT_TRUE(loop_->loop().wait_idle());
        EXPECT_FALSE(out.off_loop_thread);
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST_F(ResultAdaptersTest, EachAdapterReportsSuccessOrErrorOnceOnTheLoopThread) {
    // Each adapter owns its result object; the object must be gone once the
    // loop ran the adapter.
    struct Case {
        const char* name;
        std::function<void(Outcomes*, EventLoopThread*)> run;
        Calls expected;
    };
    // The expectations fix the translations: a block-status object gets a raw status of 5 as 1 and
    // 0 as 0; a blacklist-status object gets 3 unchanged; a general object sees only success or
    // error; the text "a\nbb\n\nc\n" splits on newlines and drops the empty piece; done(77) on a
    // user-setting object reports plain success.
    const std::vector<Case> cases = {
        {"publish ok", [&](Outcomes* o, EventLoopThread* l) { (new GeneralPublicAckListener(std::make_unique<General>(o, l)))->result(0, "", 0); }, {"success"}},
        {"publish refused", [&](Outcomes* o, EventLoopThread* l) { (new GeneralPublicAckListener(std::make_unique<General>(o, l)))->result(5, "", 0); }, {"error 5"}},
        {"publish, no result object", [&](Outcomes*, EventLoopThread*) { (new GeneralPublicAckListener(nullptr))->result(0, "", 0); }, {}},
        {"block status 5 is blocked", [&](Outcomes* o, EventLoopThread* l) { (new GetStatusAckListener(std::make_unique<BlockStatus>(o, l)))->result(0, 5); }, {"success 1"}},
        {"block status 0", [&](Outcomes* o, EventLoopThread* l) { (new GetStatusAckListener(std::make_unique<BlockStatus>(o, l)))->result(0, 0); }, {"success 0"}},
        {"block status refused", [&](Outcomes* o, EventLoopThread* l) { (new GetStatusAckListener(std::make_unique<BlockStatus>(o, l)))->result(7, 5); }, {"error 7"}},
        {"status as general", [&](Outcomes* o, EventLoopThread* l) { (new GetStatusAckListener(std::make_unique<General>(o, l)))->result(0, 9); }, {"success"}},
        {"status as general refused", [&](Outcomes* o, EventLoopThread* l) { (new GetStatusAckListener(std::make_unique<General>(o, l)))->result(3, 9); }, {"error 3"}},
        {"blacklist status as it came", [&](Outcomes* o, EventLoopThread* l) { (new GetStatusAckListener(std::make_unique<BlacklistStatus>(o, l)))->result(0, 3); }, {"success 3"}},
        {"status, no result object", [&](Outcomes*, EventLoopThread*) { (new GetStatusAckListener(std::unique_ptr<GeneralCallback>()))->result(0, 1); }, {}},
        {"token", [&](Outcomes* o, EventLoopThread* l) { (new GetTokenListener(std::make_unique<Token>(o, l)))->result(0, "tk"); }, {"success tk"}},
        {"token refused", [&](Outcomes* o, EventLoopThread* l) { (new GetTokenListener(std::make_unique<Token>(o, l)))->result(4, "tk"); }, {"error 4"}},
        {"blacklist", [&](Outcomes* o, EventLoopThread* l) { (new GetBlacklistListener(std::make_unique<Blacklist>(o, l)))->list("a\nbb\n\nc\n"); }, {"success [a] [bb] [c]"}},
        {"blacklist empty", [&](Outcomes* o, EventLoopThread* l) { (new GetBlacklistListener(std::make_unique<Blacklist>(o, l)))->list(""); }, {"success"}},
        {"blacklist error", [&](Outcomes* o, EventLoopThread* l) { (new GetBlacklistListener(std::make_unique<Blacklist>(o, l)))->error(30003); }, {"error 30003"}},
        {"push setting", [&](Outcomes* o, EventLoopThread* l) { (new PushSettingListener(std::make_unique<PushSetting>(o, l)))->setting("quiet", 2); }, {"success quiet 2"}},
        {"push setting error", [&](Outcomes* o, EventLoopThread* l) { (new PushSettingListener(std::make_unique<PushSetting>(o, l)))->error(8); }, {"error 8"}},
        {"user setting", [&](Outcomes* o, EventLoopThread* l) { (new UserSettingListener(std::make_unique<UserSetting>(o, l)))->done(77); }, {"success"}},
        {"user setting error", [&](Outcomes* o, EventLoopThread* l) { (new UserSettingListener(std::make_unique<UserSetting>(o, l)))->error(9); }, {"error 9"}},
    };
    // The cases run one after another on the same loop, each with a fresh Outcomes, so nothing
    // recorded by one case can count for the next.
    for (const Case& c : cases) {
        const Outcomes out = report(c.run);
        EXPECT_EQ(out.calls, c.expected) << c.name;
        // The cases without a result object are exactly the ones expecting no calls, so an empty
        // expectation also means there is nothing to destroy.
        EXPECT_EQ(out.destroyed, c.expected.empty() ? 0 : 1) << c.name;
    }
}

}  // namespace
}  // namespace ZeltIM
