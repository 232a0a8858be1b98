/*
 * Implements the report methods of the result adapters and the dispatch of GetStatusAckListener.
 * Most reports become one succeed() or fail() call, and each of those posts the adapter to the
 * loop thread. GetStatusAckListener instead stores its code and value and posts itself. Its run()
 * then chooses the call by which result object the variant holds. The blacklist text is split into
 * user ids before it is reported.
 */
#include "imlib/app/result_adapters.h"

#include "imlib/app/app_log.h"

namespace ZeltIM {

// The text and the 64-bit value of the acknowledgement are not used; only the status decides the
// outcome.
void GeneralPublicAckListener::result(int32_t status, const std::string&, int64_t) {
    if (status != 0)
        fail(status);
    else
        succeed();
}

void GetStatusAckListener::result(int32_t status, int32_t value) {
    // Both values are kept whatever the status, because run() decides later. After post_self() the
    // loop owns the adapter, so no member may be touched past it.
    code_ = status;
    status_ = value;
    post_self();
}

void GetStatusAckListener::run() {
    struct Call {
        int32_t code;
        int32_t status;
        void operator()(const std::unique_ptr<GetBlockStatusCallback>& cb) const {
            if (code != 0) return cb->onError(code);
            if (status == 0) log_debug("messagModule", "befor onSuccess");
            // Any nonzero status becomes 1. For example, status 7 gives onSuccess(1) and status 0
            // gives onSuccess(0).
            cb->onSuccess(status != 0 ? 1 : 0);
            if (status == 0) log_debug("messagModule", "after onSuccess");
        }
        void operator()(const std::unique_ptr<GeneralCallback>& cb) const {
            if (code != 0) return cb->onError(code);
            cb->onSuccess();
        }
        void operator()(const std::unique_ptr<GetBlacklistStatusCallback>& cb) const {
            if (code != 0) return cb->onError(code);
            cb->onSuccess(status);
        }
    };
    // The result object hears one outcome and goes with this adapter.
    Target target = std::move(target_);
    // The moved variant keeps its alternative, so a null pointer in it means there is no result
    // object, and then nothing is called.
    const bool held = std::visit([](const auto& cb) { return cb != nullptr; }, target);
    if (held) std::visit(Call{code_, status_}, target);
}

void GetTokenListener::result(int32_t status, const std::string& text) {
    if (status != 0)
        fail(status);
    else
        succeed(text);
}

// Example: "a\n\nb\n" pushes "a" (0..1), skips the empty piece at 2, pushes "b" (3..4), and stops
// at 5; an empty text gives an empty list.
std::vector<std::string> split_user_ids(const std::string& text) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) ids.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

// Failures do not come here; they arrive through error().
void GetBlacklistListener::list(const std::string& ids) { succeed(split_user_ids(ids)); }

}  // namespace ZeltIM
