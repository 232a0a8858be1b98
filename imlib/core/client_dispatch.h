// ClientDispatch: the dispatch thread's work. Each round takes one event of
// the data queue (or a run of acknowledgements of sent messages, whose results
// are stored in one transaction) and hands it to whoever handles its kind: the
// waiting command, the connection part, the push pipeline or a listener.
//
// Threads: dispatch thread only. It keeps no state of its own, so it needs no
// lock; what it touches belongs to the other parts and is guarded there.
#pragma once

#include "imlib/net/queue_event.h"

namespace ZeltCloud {

class ZCloudClient;

class ClientDispatch {
public:
    explicit ClientDispatch(ZCloudClient& client) : client_(client) {}
    ClientDispatch(const ClientDispatch&) = delete;
    ClientDispatch& operator=(const ClientDispatch&) = delete;

    // One round: waits briefly for an event and handles it. True when the
    // thread should go straight on.
    bool round();

private:
    bool dispatch(QueueEvent& event);
    // A PUBACK that answers a message this client sent.
    static bool answers_a_send(const QueueEvent& event);
    // One handler per kind of event. False: a status change, after which the
    // channel settles before the next event.
    bool handle(StatusEvent& event);
    bool handle(WaiterExpiredEvent& event);
    bool handle(AddressReportEvent& event);
    bool handle(ConnAckEvent& event);
    bool handle(PublishEvent& event);
    bool handle(PubAckEvent& event);
    bool handle(QueryAckEvent& event);
    bool handle(PingRespEvent& event);
    bool handle(ServerDisconnectEvent& event);

    ZCloudClient& client_;
};

}  // namespace ZeltCloud
