// Server-side handling of one PUBLISH or QUERY topic. The link server looks a
// handler up by topic and falls back to its default handler; later features
// (messages, inboxes, queries) register their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZeltDev {

struct LinkRequest {
    bool query = false;  // QUERY rather than PUBLISH
    std::string topic;
    std::string target_id;
    uint16_t msg_id = 0;
    int qos = 0;
    std::string payload;
    std::string user_id;  // of the sending session
    uint64_t session_id = 0;
};

// A server PUBLISH that a handler wants sent to one session (by id); with
// `confirm_uid` set, a PUBACK with the dup flag follows it, confirming the
// push with that uid and `confirm_time_ms`.
struct LinkPush {
    uint64_t session_id = 0;
    std::string topic;
    std::string target_id;
    std::string payload;
    int qos = 1;
    std::string confirm_uid;
    int64_t confirm_time_ms = 0;
};

struct LinkReply {
    bool answer = true;   // false: send no acknowledgement
    uint16_t status = 0;
    std::string payload;      // QUERYACK payload
    std::string message_uid;  // PUBACK message uid
    int64_t date_ms = 0;      // acknowledgement date; 0: the current time
    std::vector<LinkPush> pushes;  // sent after the acknowledgement
};

class TopicHandler {
public:
    virtual ~TopicHandler() = default;
    virtual LinkReply handle(const LinkRequest& request) = 0;
};

// Default: accepts every PUBLISH with a fresh message uid and answers every
// QUERY with the request's own payload.
class EchoHandler final : public TopicHandler {
public:
    LinkReply handle(const LinkRequest& request) override;

private:
    uint64_t next_uid_ = 1;
};

}  // namespace ZeltDev
