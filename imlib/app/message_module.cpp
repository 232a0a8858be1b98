/*
 * Connects the message module to the client core. Init registers it with the core as message,
 * filter and subscribe listener, then registers the content types in MessageTypeRegistry and tells
 * the core about each one. Each report from the core is turned into a Message or text where it
 * arrives, packed into a NotifyMsgEvent or ReceivedBatchEvent, and posted to the platform loop. On
 * the loop, the event's run calls back into the single MessageModule instance, which hands it to
 * the matching listener list. The current user is the only state shared across threads here, and
 * it is read and written under user_mutex_.
 */
#include "imlib/app/message_module.h"

#include "imlib/app/app_log.h"
#include "imlib/app/builtin_factories.h"
#include "imlib/app/core_slots.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/notify_msg_event.h"
#include "imlib/app/platform.h"
#include "imlib/app/record_conversions.h"
#include "imlib/base/log.h"
#include "imlib/core/client.h"

namespace ZeltIM {

using ZeltCloud::ZCloudClient;

namespace {
constexpr const char* kTag = "MessageModule";

// Every report leaves for the loop thread through this post, so listeners are never called on the
// thread that reported.
void post(std::unique_ptr<NotifyMsgEvent> event) { platform().post(std::move(event)); }

// The event's count already holds left, so the two flags travel in byte1 and byte2. dispatch hands
// them back to dispatchReceived in that same order.
void postReceived(Message message, int32_t left, uint8_t flag1, uint8_t flag2) {
    auto event = std::make_unique<NotifyMsgEvent>(NotifyMsgEvent::kReceived, std::move(message), left);
    event->byte1 = flag1;
    event->byte2 = flag2;
    post(std::move(event));
}

// The messages of one sync answer, carried to the loop thread in one event
// and handed to the listeners there one by one, in order.
class ReceivedBatchEvent final : public MainLoopRunnable {
public:
    struct Item {
        Message message;
        int32_t left = 0;  // messages of the answer after this one
        // Copied from the record's offline field. It reaches the listeners as the third argument.
        uint8_t offline = 0;
    };
    // more belongs to the whole answer, so every item is dispatched with the same value as its
    // fourth argument.
    ReceivedBatchEvent(std::vector<Item> items, uint8_t more) : items_(std::move(items)), more_(more) {}

    // Items go out in vector order, which is the record order of the answer. With three records,
    // left reads 2, 1, then 0.
    void run() override {
        for (const Item& item : items_)
            MessageModule::instance().dispatchReceived(item.message, item.left, item.offline, more_);
    }

private:
    std::vector<Item> items_;
    uint8_t more_;
};
}  // namespace

// Runs on the loop thread and routes each posted event back to the singleton's dispatch.
void NotifyMsgEvent::run() { MessageModule::instance().dispatch(*this); }

MessageModule& MessageModule::instance() {
    // Initialization of a function-local static is thread-safe, so the first callers on different
    // threads all get the same object. Because it is never deleted, no destructor runs at exit.
    static MessageModule* module = new MessageModule();  // lives for the process
    return *module;
}

// The factory's flags go to the core unchanged. registerMessageType is different: it sends 0 for
// status types.
void MessageModule::registerBuiltin(const MessageContentFactory& factory) {
    MessageTypeRegistry::instance().put(factory);
    ZCloudClient::reg_msg(factory.objectName().c_str(), factory.flags());
}

// The app key is not used here. The listeners are installed before any type is registered. The
// built-in factories are registered in the order builtinContentFactories returns them.
void MessageModule::init(const std::string&) {
    ZCloudClient::set_msg_listener(this);
    ZCloudClient::set_filter_listener(this);
    ZCloudClient::set_subscribe_listener(this);
    for (const MessageContentFactory* factory : builtinContentFactories()) registerBuiltin(*factory);
}

void MessageModule::setCurrentUser(const std::string& user_id) {
    ZeltCloud::MutexLock lock(user_mutex_);
    current_user_ = user_id;
}

std::string MessageModule::currentUser() const {
    ZeltCloud::MutexLock lock(user_mutex_);
    // Returns a copy, so callers never hold a reference into the guarded string after the lock is
    // released.
    return current_user_;
}

// ---- types and contents ------------------------------------------------------

void MessageModule::registerMessageType(const std::string& objectName, int32_t flags,
                                        const std::vector<std::string>& fields) {
    // The registry entry is added first, and reg_msg's result is not checked. With the kFlagStatus
    // bit set the core gets 0; otherwise it gets the flags unchanged.
    MessageTypeRegistry::instance().addUserDefined(objectName, flags, fields);
    ZCloudClient::reg_msg(objectName.c_str(), (flags & kFlagStatus) ? 0 : flags);
}

int32_t MessageModule::registerCmdMessage(const std::vector<std::string>& objectNames) {
    // The whole list is checked before anything reaches the core. One bad name refuses every name
    // in the list.
    if (!coreSlots(objectNames)) {
        log_error(kTag, "registerCmdMessage: a command name is longer than %zu bytes or holds a zero byte",
                  kCoreSlotBytes - 1);
        return ZeltCloud::kResultParameterInvalid;
    }
    // A false from reg_cmd is reported as an uninitialized client.
    return ZCloudClient::reg_cmd(objectNames) ? ZeltCloud::kResultOk : ZeltCloud::kResultClientUninitialized;
}

std::unique_ptr<MessageContent> MessageModule::getMessageContentByObjName(const std::string& objectName,
                                                                          const std::string& text) const {
    log_debug(kTag, "getMessageContentByObjName(%s), msgData(%s)", objectName.c_str(), text.c_str());
    // Differs from the Unity variant only in the Form it asks the registry for: wire here, script
    // there.
    return MessageTypeRegistry::instance().makeContent(objectName, text, MessageTypeRegistry::Form::wire);
}

std::unique_ptr<MessageContent> MessageModule::getMessageContentByObjNameForUnity(const std::string& objectName,
                                                                                  const std::string& text) const {
    log_debug(kTag, "getMessageContentByObjNameForUnity(%s), msgData(%s)", objectName.c_str(), text.c_str());
    return MessageTypeRegistry::instance().makeContent(objectName, text, MessageTypeRegistry::Form::script);
}

void MessageModule::setDebugLevel(int32_t level) {
    set_app_debug_level(level);
    log_debug("ZCIMLog", "debug level is %d", level);
    // The core's log config is 2 for a level of 0 or below and 1 otherwise. For example, 0 gives 2
    // and 3 gives 1.
    ZeltCloud::set_log_config(level <= 0 ? 2 : 1, this);
}

// ---- the client core's reports ---------------------------------------------------

void MessageModule::onReceived(const ZeltCloud::MessageRecord& record, int32_t left, int32_t flag, int32_t,
                               int32_t) {
    log_debug(kTag, "received message, left(%d)", left);
    // flag is narrowed to uint8_t, so values above 255 wrap. The second flag is always 0, and the
    // two trailing ints are ignored.
    postReceived(messageFromRecord(record), left, static_cast<uint8_t>(flag), 0);
}

void MessageModule::onReceivedBatch(const std::vector<ZeltCloud::MessageRecord*>& records, int32_t more,
                                    int32_t) {
    // left counts the records after each one in the raw vector, null slots included. With records
    // {A, null, C}, A gets left 2 and C gets 0, and the null is skipped. The commands argument is
    // ignored. An answer with no non-null records posts nothing.
    const int32_t n = static_cast<int32_t>(records.size());
    std::vector<ReceivedBatchEvent::Item> items;
    items.reserve(records.size());
    for (int32_t i = 0; i < n; ++i) {
        if (!records[i]) continue;
        items.push_back(ReceivedBatchEvent::Item{messageFromRecord(*records[i]), n - 1 - i, records[i]->offline});
    }
    if (items.empty()) return;
    platform().post(std::make_unique<ReceivedBatchEvent>(std::move(items), static_cast<uint8_t>(more)));
}

std::string MessageModule::searchText(const std::string& objectName, const std::string& content) {
    // Called by the core. It builds the content from wire JSON and returns whatever that content
    // gives as its search text.
    return MessageTypeRegistry::instance().makeContent(objectName, content, MessageTypeRegistry::Form::wire)->searchText();
}

void MessageModule::onStatus(const std::string& userName, const std::string& userId) {
    log_debug(kTag, "OnStatusReceived:%s,%s\n", userName.c_str(), userId.c_str());
    // The name and id become text1 and text2, in that order, and count is 0. dispatch passes them
    // to onUserStatus in the same order.
    post(std::make_unique<NotifyMsgEvent>(NotifyMsgEvent::kUserStatus, userName, userId, 0));
}

void MessageModule::onLog(std::string line, int32_t flag) {
    // Called with the client core's log lock held: only the platform's
    // writer and a post, never the core's log functions.
    platform().writeLog(2, "protocol", line);
    // The line is moved into the event after the platform has written it. flag travels as count
    // and reaches onLogLine.
    post(std::make_unique<NotifyMsgEvent>(NotifyMsgEvent::kLogLine, std::move(line), std::string(), flag));
}

// ---- the loop thread -------------------------------------------------------------

void MessageModule::dispatchReceived(const Message& message, int32_t left, uint8_t flag1, uint8_t flag2) {
    // Called both for single kReceived events and for each item of a ReceivedBatchEvent. Listeners
    // are called in the order for_each visits them.
    message_listeners_.for_each(
        [&](ZeltIM::MessageListener& l) { l.onMessageReceived(message, left, flag1, flag2); });
}

// count means something different for each kind. It is the core's result code for kSent and
// kSendFailed, the left value for kReceived, and the log flag for kLogLine. kReserved passes it on
// unchanged.
void MessageModule::dispatch(const NotifyMsgEvent& e) {
    switch (e.kind) {
        case NotifyMsgEvent::kReserved:
            message_listeners_.for_each([&](ZeltIM::MessageListener& l) { l.onReserved(e.message, e.count); });
            break;
        case NotifyMsgEvent::kSent:
            message_listeners_.for_each([&](ZeltIM::MessageListener& l) { l.onSendSuccess(e.message, e.count); });
            break;
        case NotifyMsgEvent::kSendFailed:
            message_listeners_.for_each([&](ZeltIM::MessageListener& l) { l.onSendError(e.message, e.count); });
            break;
        case NotifyMsgEvent::kReceived:
            dispatchReceived(e.message, e.count, e.byte1, e.byte2);
            break;
        case NotifyMsgEvent::kUserStatus:
            user_status_listeners_.for_each([&](ZeltIM::UserStatusListener& l) { l.onUserStatus(e.text1, e.text2); });
            break;
        case NotifyMsgEvent::kLogLine:
            log_listeners_.for_each([&](ZeltIM::LogInfoListener& l) { l.onLogLine(e.text1, e.count); });
            break;
    }
}

}  // namespace ZeltIM
