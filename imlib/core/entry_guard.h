// The guard frame that every entry point of the client runs before its body:
// listener present (L), parameters valid (P), client initialised (C) and
// database open (D), always in this order, each failure reported one fixed
// way. An entry point names the steps it needs and supplies its body:
//
//   return EntryGuard("unread").check(target_ok(target)).database().run(-1, [&](ZCloudClient&) {
//       return ImDatabase::instance().conversations().unread_count(target, category);
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "imlib/base/listeners.h"
#include "imlib/base/types.h"

namespace ZeltCloud {

class ZCloudClient;

// Longest object name in bytes.
constexpr size_t kMaxObjectNameBytes = 256;

// Not null and between min_bytes and max_bytes long (reads at most
// max_bytes + 1 bytes of the text).
inline bool text_ok(const char* text, size_t min_bytes, size_t max_bytes) {
    if (!text) return false;
    const size_t n = strnlen(text, max_bytes + 1);
    return n >= min_bytes && n <= max_bytes;
}
// A target id (or user id) check: not null, 1 to 64 bytes.
inline bool target_ok(const char* id) { return text_ok(id, 1, kMaxTargetIdBytes); }

// How a guard failure reaches the usual listener interfaces.
namespace guard_report {
// error(code) of the two-operation interfaces.
struct Error {
    template <class L>
    void operator()(L* listener, int32_t code) const {
        listener->error(code);
    }
};
// result(code, empty text, 0) of PublishAckListener.
struct PublishResult {
    void operator()(PublishAckListener* listener, int32_t code) const { listener->result(code, std::string(), 0); }
};
// result(code, value) of BizAckListener.
struct BizResult {
    int32_t value = 0;
    void operator()(BizAckListener* listener, int32_t code) const { listener->result(code, value); }
};
}  // namespace guard_report

class EntryGuard {
public:
    // `tag` names the entry point in its log lines; it must outlive the guard.
    explicit EntryGuard(const char* tag) : tag_(tag) {}

    // L with reporting: a null listener stops the call with "listener NULL";
    // otherwise later failures are reported as report(listener, code)
    // instead of being logged.
    template <class L, class Report>
    EntryGuard& listener(L* l, Report report) {
        listener_step_ = true;
        listener_present_ = l != nullptr;
        if (l) reporter_ = [l, report](int32_t code) { report(l, code); };
        return *this;
    }
    // L without reporting (listener registration): later failures are logged.
    template <class L>
    EntryGuard& listener(L* l) {
        listener_step_ = true;
        listener_present_ = l != nullptr;
        return *this;
    }
    // P: one parameter check; all of them must hold.
    EntryGuard& check(bool ok) {
        params_ok_ = params_ok_ && ok;
        return *this;
    }
    // C: the client must have been initialised.
    EntryGuard& client() {
        needs_client_ = true;
        return *this;
    }
    // D: the user's database must be open.
    EntryGuard& database() {
        needs_database_ = true;
        return *this;
    }

    // Runs the steps; on success answers body(client), else `failed`.
    template <class R, class Body>
    R run(R failed, Body&& body) {
        if (!pass()) return failed;
        return std::forward<Body>(body)(target_client());
    }
    // The same for entry points without a result.
    template <class Body>
    void run(Body&& body) {
        if (pass()) std::forward<Body>(body)(target_client());
    }

    // Answers whether every step passed, reporting or logging the first
    // failure. run() calls it; it is public for entry points whose body needs
    // the guard's answer before doing anything else.
    bool pass();

private:
    void fail(int32_t code, const char* reason);
    static ZCloudClient& target_client();

    const char* tag_;
    bool listener_step_ = false;
    bool listener_present_ = false;
    bool params_ok_ = true;
    bool needs_client_ = false;
    bool needs_database_ = false;
    std::function<void(int32_t)> reporter_;
};

}  // namespace ZeltCloud
