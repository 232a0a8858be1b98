// MessageModule: messages, chatrooms and server operations of the façade,
// and the script-side message, user-status and log listener lists.
#pragma once

#include "imlib/app/app_listeners.h"
#include "imlib/app/imodule.h"
#include "imlib/app/listener_list.h"

namespace ZeltIM {

class MessageModule final : public IModule {
public:
    static MessageModule& instance();

    ListenerList<MessageListener>& messageListeners() { return message_listeners_; }
    ListenerList<UserStatusListener>& userStatusListeners() { return user_status_listeners_; }
    ListenerList<LogInfoListener>& logListeners() { return log_listeners_; }

private:
    MessageModule() = default;

    ListenerList<MessageListener> message_listeners_;
    ListenerList<UserStatusListener> user_status_listeners_;
    ListenerList<LogInfoListener> log_listeners_;
};

}  // namespace ZeltIM
