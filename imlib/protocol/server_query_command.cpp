/*
 * Runs one table-driven server operation. send encodes the caller's fields into the row's request
 * type and sends it on the row's topic. on_success reads the answer through the row's reader into
 * outcome_. finish maps the status and reports the outcome to whichever listener kind listener_
 * holds. Overloaded lets std::visit take one lambda per alternative of the field and listener
 * variants.
 */
#include "imlib/protocol/server_query_command.h"

#include <utility>

#include "imlib/base/log.h"
#include "imlib/protocol/server_query_rows.h"

namespace ZeltCloud {

namespace {

// Inherits the call operator of every lambda, so one object overloads on each alternative; the
// deduction guide below lets Overloaded{...} be written without template arguments.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Integers and texts each set their named field once. A text list calls set_string with the same
// name once per element, in order, so an empty list sets nothing.
void fill(PbWriter& w, const std::vector<PbField>& fields) {
    for (const PbField& f : fields) {
        std::visit(Overloaded{[&](int64_t v) { w.set_int(f.name, v); },
                              [&](const std::string& v) { w.set_string(f.name, v); },
                              [&](const std::vector<std::string>& list) {
                                  for (const std::string& v : list) w.set_string(f.name, v);
                              }},
                   f.value);
    }
}

}  // namespace

ServerQueryCommand::ServerQueryCommand(const QueryRow& row, std::string target, std::vector<PbField> fields,
                                         QueryListener listener)
    : row_(row), target_(std::move(target)), fields_(std::move(fields)), listener_(listener) {}

// Monostate listeners hear nothing. PublishAck and Token listeners get the code with an empty text
// (and 0), and BizAckListener gets value. The auto* branch serves the other four listener kinds
// through error(code).
void ServerQueryCommand::report_failure(const QueryListener& listener, int32_t code, int32_t value) {
    std::visit(Overloaded{[](std::monostate) {},
                          [&](PublishAckListener* l) { l->result(code, std::string(), 0); },
                          [&](BizAckListener* l) { l->result(code, value); },
                          [&](TokenListener* l) { l->result(code, std::string()); },
                          [&](auto* l) { l->error(code); }},
               listener);
}

bool ServerQueryCommand::send() {
    const QueryListener listener = listener_;
    const int32_t failure_value = row_.failure_value;
    // Copies: the command may be gone before the channel is done with them.
    const std::string target = target_;
    // fields_ is moved out, so a second send would encode no fields; fields is captured by
    // reference, so the encoder may only run while this call is still in progress.
    const std::vector<PbField> fields = std::move(fields_);
    return send_request(row_.request_type, [&fields](PbWriter& w) { fill(w, fields); }, row_.topic, target,
                        row_.log_tag,
                        [listener, failure_value](int32_t code) { report_failure(listener, code, failure_value); });
}

void ServerQueryCommand::on_success() {
    // Rows without a response type or reader ignore the answer body, and the status alone decides
    // what finish reports.
    if (!row_.response_type || !row_.read) return;
    std::unique_ptr<PbReader> answer;
    const int32_t code = decode_response(row_.response_type, &answer);
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    row_.read(*answer, &outcome_);
}

void ServerQueryCommand::finish() {
    int32_t status = this->status();
    // A status map rewrites the status and also sets outcome_.value; for the blacklist status, a
    // server 1 becomes 0 with value 101. Without a map, a failure discards anything that was read
    // and leaves failure_value as the value.
    if (row_.map_status) {
        status = row_.map_status(status, &outcome_);
    } else if (!is_success_status(status)) {
        outcome_ = QueryOutcome();
        outcome_.value = row_.failure_value;
    }
    // The failure line carries the row's log_tag and is written for any final status other than
    // kResultOk.
    if (status != kResultOk) zc_log1("P-code-C;;;%s;;;%d", row_.log_tag, status);
    // ok chooses between the data callback and error only for the four list and info listeners;
    // result-style listeners always get the status together with the outcome.
    const bool ok = is_success_status(status);
    const QueryOutcome& o = outcome_;
    std::visit(Overloaded{[](std::monostate) {},
                          [&](PublishAckListener* l) { l->result(status, std::string(), 0); },
                          [&](BizAckListener* l) { l->result(status, o.value); },
                          [&](TokenListener* l) { l->result(status, o.text); },
                          [&](BlacklistInfoListener* l) { ok ? l->list(o.text) : l->error(status); },
                          [&](PushSettingListener* l) { ok ? l->setting(o.text, o.value) : l->error(status); },
                          [&](AccountListener* l) {
                              ok ? l->accounts(o.accounts.data(), static_cast<int32_t>(o.accounts.size()))
                                 : l->error(status);
                          },
                          [&](ChatroomInfoListener* l) {
                              ok ? l->info(o.value, o.members.data(), static_cast<int32_t>(o.members.size()))
                                 : l->error(status);
                          }},
               listener_);
}

}  // namespace ZeltCloud
