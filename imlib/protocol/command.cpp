/*
 * Base machinery that every protocol command here runs through. start attaches the host, lets the
 * subclass's send encode a request into request_, then hands the body and ownership of the command
 * to the host's channel as a publish or a query. When the channel answers, result stores the
 * status; on success it parses the server date to update the host's clock delta and runs
 * on_success, and in every case it then runs finish. Encoding and decoding go through the host's
 * protobuf environment, request bodies reuse this thread's spare string buffers, and live_ counts
 * the commands in existence.
 */
#include "imlib/protocol/command.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/base/spare_buffers.h"
#include "imlib/base/types.h"

namespace ZeltCloud {

// Atomic, since commands are created and destroyed on different threads.
std::atomic<int> CCommand::live_{0};

CCommand::CCommand() { live_.fetch_add(1); }

CCommand::~CCommand() { live_.fetch_sub(1); }

// Null or empty data leaves earlier data in place; otherwise a zero byte is appended after the
// copy so it can be read as text.
void CCommand::setData(const uint8_t* data, size_t length) {
    if (!data || length == 0) return;
    data_.assign(data, data + length);
    data_.push_back(0);
}

int64_t CCommand::parse_server_date(const std::string& text) {
    if (text.empty()) return 0;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Out-of-range numbers give 0, the same as no date. "1234567890" (10 characters) becomes
    // 1234567890000 ms; "1234567890123" is kept as milliseconds.
    if (errno == ERANGE) return 0;
    // Acknowledgements carry seconds (QUERYACK) or seconds followed by three
    // digits of milliseconds (PUBACK); anything up to 10 characters is seconds.
    return text.size() <= 10 ? static_cast<int64_t>(value) * 1000 : static_cast<int64_t>(value);
}

void CCommand::result(int32_t status, const std::string& text, int32_t, int32_t, const std::string&) {
    status_ = status;
    if (is_success_status(status)) {
        server_time_ = parse_server_date(text);
        // The delta is local now minus server time; a date of 0 leaves it unchanged.
        if (server_time_ != 0 && host_) host_->set_delta_time(clock().now_ms() - server_time_);
        on_success();
    }
    // finish runs for failures too, and after on_success, which may have lowered the status.
    finish();
}

void CCommand::setExtra(const std::string& text, int64_t) { extra_ = text; }

// Returns false without calling finish when send fails or queues nothing; the command is then
// destroyed here.
bool CCommand::start(std::unique_ptr<CCommand> command, ICommandHost* host) {
    if (!command) return false;
    command->attach(host);
    if (!command->send() || !command->request_ || !command->host_) return false;
    // The request is moved out before the command is handed over, because the channel may destroy
    // the command.
    Request request = std::move(*command->request_);
    command->request_.reset();
    ICommandChannel& channel = command->host_->channel();
    const auto* bytes = reinterpret_cast<const uint8_t*>(request.body.data());
    // The answer may arrive (and free the command) inside the call.
    if (request.publish) {
        channel.send_publish(request.topic, request.target, request.qos, bytes, request.body.size(),
                             std::move(command));
    } else {
        channel.send_query(request.topic, request.target, bytes, request.body.size(), std::move(command));
    }
    // The channel copied the body into its frame: the buffer serves this
    // thread's next request.
    give_back_spare_string(std::move(request.body));
    return true;
}

void CCommand::attach(ICommandHost* host) {
    if (!host) return;
    host_ = host;
    // The user id is captured once, at attach.
    user_id_ = host->user_id();
}

int32_t CCommand::encode_request(const char* type_name, const std::function<void(PbWriter&)>& fill,
                                 std::string* out) const {
    std::shared_ptr<PbEnvironment> env = host_ ? host_->pb_environment() : nullptr;
    if (!env) return kResultClientUninitialized;
    // A null type name is looked up as the empty name.
    std::unique_ptr<PbWriter> writer = env->new_writer(type_name ? type_name : "");
    if (!writer) return kResultCodecFailed;
    if (fill) fill(*writer);
    if (!writer->serialize(out)) return kResultCodecFailed;
    return kResultOk;
}

int32_t CCommand::request_type_known(const char* type_name) const {
    std::shared_ptr<PbEnvironment> env = host_ ? host_->pb_environment() : nullptr;
    if (!env) return kResultClientUninitialized;
    // Only checks that the environment knows the type; nothing is encoded.
    return env->find_type(type_name ? type_name : "") ? kResultOk : kResultCodecFailed;
}

int32_t CCommand::decode_response(const char* type_name, std::unique_ptr<PbReader>* out) const {
    std::shared_ptr<PbEnvironment> env = host_ ? host_->pb_environment() : nullptr;
    if (!env) return kResultClientUninitialized;
    // The reader works over the bytes setData stored.
    std::unique_ptr<PbReader> reader = env->new_reader(type_name ? type_name : "", data(), data_length());
    if (!reader) return kResultCodecFailed;
    *out = std::move(reader);
    return kResultOk;
}

bool CCommand::send_encoded(int32_t code, std::string body, const char* topic, const std::string& target,
                            const char* log_name, const std::function<void(int32_t)>& on_error) {
    if (code != kResultOk) {
        zc_log1("P-code-C;;;%s;;;%d", log_name, code);
        if (on_error) on_error(code);
        return false;
    }
    // Every request built here is a query with qos 1; publishes come only from request_publish.
    request_ = Request{false, topic, target, 1, std::move(body)};
    return true;
}

void CCommand::request_publish(const std::string& topic, const std::string& target, int32_t qos,
                               std::string body) {
    request_ = Request{true, topic, target, qos, std::move(body)};
}

bool CCommand::send_request(const char* type_name, const std::function<void(PbWriter&)>& fill, const char* topic,
                            const std::string& target, const char* log_name,
                            const std::function<void(int32_t)>& on_error) {
    // The body starts from a spare buffer that start gives back after sending; on an encode
    // failure the buffer is destroyed with the string.
    std::string body = take_spare_string();
    const int32_t code = encode_request(type_name, fill, &body);
    return send_encoded(code, std::move(body), topic, target, log_name, on_error);
}

ISyncHost* CCommand::decode_history_messages(std::unique_ptr<PbReader>* out) {
    ISyncHost* sync = host_ ? host_->sync_host() : nullptr;
    // A missing sync host counts as an uninitialized client; either failure sets the status so
    // finish sees it while on_success returns.
    const int32_t code = sync ? decode_response("HistoryMessagesO", out) : kResultClientUninitialized;
    if (code != kResultOk) {
        set_status(code);
        return nullptr;
    }
    return sync;
}

}  // namespace ZeltCloud
