// The adapters from the client core's result interfaces to the script-side
// result objects (see result_adapter.h for their life).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "imlib/app/result_adapter.h"
#include "imlib/app/result_callbacks.h"
#include "imlib/base/listeners.h"

namespace ZeltIM {

// A publish acknowledgement: 0 → onSuccess(), else onError(code).
class GeneralPublicAckListener final : public ZeltCloud::PublishAckListener,
                                       public OutcomeAdapter<GeneralCallback> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void result(int32_t status, const std::string& text, int64_t value) override;
};

// A code and a status, reported to whichever of three result objects it
// holds: a block status as 1 (blocked) or 0, a blacklist status as it came.
class GetStatusAckListener final : public ZeltCloud::BizAckListener, public ResultAdapter {
public:
    using Target = std::variant<std::unique_ptr<GetBlockStatusCallback>, std::unique_ptr<GeneralCallback>,
                                std::unique_ptr<GetBlacklistStatusCallback>>;
    explicit GetStatusAckListener(Target target) : target_(std::move(target)) {}
    void result(int32_t status, int32_t value) override;
    void run() override;

private:
    Target target_;
    int32_t code_ = 0;
    int32_t status_ = 0;
};

class GetTokenListener final : public ZeltCloud::TokenListener,
                               public OutcomeAdapter<GetTokenCallback, std::string> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void result(int32_t status, const std::string& text) override;
};

// The blacklist arrives as one text of user ids separated by "\n".
class GetBlacklistListener final : public ZeltCloud::BlacklistInfoListener,
                                   public OutcomeAdapter<GetBlacklistCallback, std::vector<std::string>> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void list(const std::string& ids) override;
    void error(int32_t status) override { fail(status); }
};

class PushSettingListener final : public ZeltCloud::PushSettingListener,
                                  public OutcomeAdapter<PushSettingCallback, std::string, int32_t> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void setting(const std::string& text, int32_t value) override { succeed(text, value); }
    void error(int32_t status) override { fail(status); }
};

class UserSettingListener final : public ZeltCloud::UserSettingListener,
                                  public OutcomeAdapter<UserSettingCallback> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void done(int64_t) override { succeed(); }
    void error(int32_t status) override { fail(status); }
};

// Splits the user ids of a blacklist text; empty pieces are dropped.
std::vector<std::string> split_user_ids(const std::string& text);

}  // namespace ZeltIM
