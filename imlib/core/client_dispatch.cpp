#include "imlib/core/client_dispatch.h"

#include <cinttypes>
#include <optional>
#include <string>
#include <variant>

#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_notify.h"
#include "imlib/core/connect_callback.h"
#include "imlib/base/log.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/link_body_reader.h"

namespace ZeltCloud {

namespace {

constexpr const char* kResponseTimeoutText = "response timeout";

// Most acknowledgements stored in one transaction: bounds how long other
// writers wait for it and how late the first listener of a batch hears.
constexpr size_t kMaxAcksPerBatch = 64;

// Answers a waiter whose packet arrived too short to carry a status: the
// command learns nothing from it, as if no answer had come.
void answer_unreadable(ICallback& waiter) {
    waiter.result(kResultResponseTimeout, kResponseTimeoutText, 0, 0, std::string());
}

}  // namespace

bool ClientDispatch::round() {
    // Wait on the queue itself, so an event is handled as soon as the channel
    // adds it; an idle round still ends after the idle period so the loop
    // sees the stop flag.
    QueueEvent event;
    if (!ZCloudClient::data_queue().wait_take(event, static_cast<int>(ClientThreads::kDispatchIdleMs))) return true;
    if (!answers_a_send(event)) return dispatch(event);

    // Acknowledgements of sent messages are finished together: the batch
    // first waits for the database (a sender may be saving its next message),
    // then takes every acknowledgement that arrived meanwhile, so their
    // results are stored in one transaction, and their listeners hear them,
    // in order, once it is committed. An event of another kind met on the way
    // is handled after them.
    std::optional<QueueEvent> other;
    {
        DbSendStore::Batch batch(client_.command_host().db_send_store());
        dispatch(event);
        for (size_t n = 1; n < kMaxAcksPerBatch; ++n) {
            QueueEvent next;
            if (!ZCloudClient::data_queue().take(next)) break;
            if (!answers_a_send(next)) {
                other = std::move(next);
                break;
            }
            dispatch(next);
        }
    }
    return other ? dispatch(*other) : true;
}

bool ClientDispatch::answers_a_send(const QueueEvent& event) {
    const auto* ack = std::get_if<PubAckEvent>(&event);
    return ack && !ack->dup && ack->waiter;
}

bool ClientDispatch::dispatch(QueueEvent& event) {
    // The event (packet bytes and waiter) is freed by its owner, the caller.
    return std::visit([this](auto& e) { return handle(e); }, event);
}

bool ClientDispatch::handle(AddressReportEvent& event) {
    ConnectionReport report;
    report.host = event.host;
    report.port = event.port;
    report.reserved = event.reserved;
    report.elapsed = event.elapsed;
    report.error = event.error;
    client_.state().collection_listener.call([&](ConnectionCollectionListener& l) { l.onCollection(report); });
    return true;
}

bool ClientDispatch::handle(StatusEvent& event) {
    if (event.first_report) {
        ConnectCallback::instance().result(event.code, std::string(), event.sub_code, 0, std::string());
    } else {
        client_.connection().on_exception(event.code, event.sub_code, std::string());
    }
    return false;
}

bool ClientDispatch::handle(WaiterExpiredEvent& event) {
    if (event.waiter) event.waiter->result(kResultResponseTimeout, kResponseTimeoutText, 0, 0, std::string());
    return false;
}

bool ClientDispatch::handle(PublishEvent& event) {
    const ServerPublishBody& p = event.body;
    zc_log2(ZC_LOG_REASON("publish") "qos:%d,time:%u,method:%s,msgid:%d,target:%s,dup:%d", event.qos, p.server_time,
            p.topic.c_str(), p.msg_id, p.target_id.c_str(), event.dup ? 1 : 0);
    if (p.payload_length > 0)
        client_.notify().on_notify(p.topic, p.target_id, p.payload, p.payload_length, p.msg_id, event.qos, p.server_time);
    return true;
}

bool ClientDispatch::handle(PubAckEvent& event) {
    const PubAckBody& a = event.body;
    zc_log2(ZC_LOG_REASON("publish_ack") "msgid:%d,status:%d,time:%u,ms:%d", a.msg_id, a.status, a.server_date,
            a.millis);
    if (event.dup) {
        // Confirmation of an upstream message parked by the push pipeline.
        if (a.complete)
            client_.notify().on_notify(std::string(), a.message_uid, nullptr, 0, a.msg_id, event.qos, a.server_date, a.millis);
        return true;
    }
    if (!event.waiter) return true;
    if (!a.complete) {
        zc_log1(ZC_LOG_REASON("publish_ack") "short packet:%u", static_cast<unsigned>(event.length));
        answer_unreadable(*event.waiter);
        return true;
    }
    if (!a.message_uid.empty()) event.waiter->setExtra(a.message_uid, 0);
    event.waiter->result(a.status, puback_date_text(a), 0, 0, std::string());
    return true;
}

bool ClientDispatch::handle(ConnAckEvent& event) {
    client_.connection().on_connack(event);
    return true;
}

bool ClientDispatch::handle(QueryAckEvent& event) {
    const QueryAckBody& q = event.body;
    zc_log2(ZC_LOG_REASON("queryack") "msgid:%d,status:%d,time:%u", q.msg_id, q.status, q.server_date);
    if (!event.waiter) return true;
    if (!q.complete) {
        zc_log1(ZC_LOG_REASON("queryack") "short packet:%u", static_cast<unsigned>(event.length));
        answer_unreadable(*event.waiter);
        return true;
    }
    if (q.payload_length > 0) event.waiter->setData(q.payload, q.payload_length);
    event.waiter->result(q.status, std::to_string(q.server_date), 0, 0, std::string());
    return true;
}

bool ClientDispatch::handle(PingRespEvent&) {
    if (ExceptionListener* listener = client_.state().exception_listener.get()) listener->onHeartbeat();
    return true;
}

bool ClientDispatch::handle(ServerDisconnectEvent& event) {
    const DisconnectBody& d = event.body;
    zc_log1(ZC_LOG_CODE("recv_disconnect") "%d,%s", d.status, d.reason.c_str());
    if (d.status == 1) {
        client_.connection().on_exception(kResultServerClosedReason1, 0, d.reason);
    } else if (d.status == 2) {
        client_.connection().on_exception(kResultServerClosedReason2, 0, std::string());
    }
    return true;
}

}  // namespace ZeltCloud
