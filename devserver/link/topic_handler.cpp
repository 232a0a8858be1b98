/*
 * QUERYs echo their payload back, and PUBLISHes get uids "DEV-1", "DEV-2" and so on from a
 * per-handler counter.
 */
#include "devserver/link/topic_handler.h"

namespace ZeltDev {

LinkReply EchoHandler::handle(const LinkRequest& request) {
    LinkReply reply;
    if (request.query) {
        reply.payload = request.payload;
    } else {
        reply.message_uid = "DEV-" + std::to_string(next_uid_++);
    }
    return reply;
}

}  // namespace ZeltDev
