// ZeltIMLib: the SDK façade of the application layer. It holds the modules
// (connectivity, messages, storage operations, in this order), initialises
// the platform, the timer service and the client core, and keeps the
// script-side listeners. Every call is made on the loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/app/app_listeners.h"
#include "imlib/app/imodule.h"
#include "imlib/app/main_loop.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

class ZeltIMLib {
public:
    static ZeltIMLib& instance();
    virtual ~ZeltIMLib() = default;

    // Initialises for an app key; the same key again changes nothing, an
    // empty one is refused (both logged).
    void init(const std::string& app_key, const std::string& extra);
    void setDeviceId(const std::string& device_id);
    // The platform, then every module.
    void setCurrentUser(const std::string& user_id);
    std::string appKey() const;
    const std::vector<IModule*>& modules() const { return modules_; }

    // The loop thread that runs every event (see Platform::setMainLoop).
    static void setMainLoop(std::shared_ptr<MainLoop> loop);

    void addConnectionStatusListener(ConnectionStatusListener* listener);
    void addMessageListener(MessageListener* listener);
    void addUserStatusListener(UserStatusListener* listener);
    void addLogInfoListener(LogInfoListener* listener);

    // Connection operations of the connectivity module.
    void connect(const std::string& token, const std::string& user_id, const std::vector<std::string>& addresses,
                 uint8_t pull_accounts, uint8_t pull_settings, const std::string& channel, uint8_t channel_flag);
    void disconnect(uint8_t flag);
    int32_t getConnectionStatus() const;

private:
    ZeltIMLib();
    ZeltIMLib(const ZeltIMLib&) = delete;
    ZeltIMLib& operator=(const ZeltIMLib&) = delete;

    mutable ZeltCloud::Mutex mutex_;
    std::string app_key_ GUARDED_BY(mutex_);
    const std::vector<IModule*> modules_;
};

}  // namespace ZeltIM
