/*
 * Implements the SDK singleton. init records the app key under the mutex, but only for a non-empty
 * key that differs from the stored one. For such a key it then initialises the platform and starts
 * the timer service. Next it initialises the client core with the platform's app name, stored
 * device token and data path, and finally runs the modules. The other methods forward to the
 * platform or to the module singletons.
 */
#include "imlib/app/zelt_im_lib.h"

#include "imlib/app/app_log.h"
#include "imlib/app/connectivity_module.h"
#include "imlib/app/message_module.h"
#include "imlib/app/platform.h"
#include "imlib/app/storage_module.h"
#include "imlib/app/timer_service.h"
#include "imlib/core/client.h"

namespace ZeltIM {

ZeltIMLib& ZeltIMLib::instance() {
    static ZeltIMLib* lib = new ZeltIMLib();  // lives for the process
    return *lib;
}

ZeltIMLib::ZeltIMLib()
    : modules_{&ConnectivityModule::instance(), &MessageModule::instance(), &StorageModule::instance()} {}

void ZeltIMLib::init(const std::string& app_key, const std::string& extra) {
    bool run = false;
    if (app_key.empty()) {
        log_info("ZeltIMLib", "appkey is empty");
    } else {
        // The lock covers only the compare and store of the key, and the initialisation below runs
        // after it is released. The key is recorded first, so a repeated call with the same key
        // returns at once, even while the first call is still initialising.
        ZeltCloud::MutexLock lock(mutex_);
        if (app_key == app_key_) {
            log_warn("ZeltIMLib", "inited with appkey(%s)", app_key.c_str());
        } else {
            app_key_ = app_key;
            run = true;
        }
    }
    if (run) {
        Platform& p = platform();
        p.init(app_key, extra);
        TimerService::instance().start();
        // The device token comes from the "zcDeviceToken" value that setDeviceId stores, so a
        // device id set before init reaches the core here.
        ZeltCloud::ZCloudClient::init(app_key.c_str(), p.appName().c_str(), p.getValue("zcDeviceToken").c_str(),
                                      p.dataPath().c_str());
        // Every module is prepared, in the order connectivity, messages, storage, before any
        // module is initialised.
        for (IModule* m : modules_) m->prepare();
        for (IModule* m : modules_) m->init(app_key);
    }
    // Logged on every path, including an empty or repeated key.
    log_debug("ZCIMLog", "init success");
}

void ZeltIMLib::setDeviceId(const std::string& device_id) {
    ZeltCloud::ZCloudClient::set_deviceid(device_id.c_str());
    Platform& p = platform();
    // Written only when it differs, which spares a platform write when the same id is set again.
    if (p.getValue("zcDeviceToken") != device_id) p.setValue("zcDeviceToken", device_id);
}

void ZeltIMLib::setCurrentUser(const std::string& user_id) {
    platform().setCurrentUser(user_id);
    for (IModule* m : modules_) m->setCurrentUser(user_id);
}

std::string ZeltIMLib::appKey() const {
    ZeltCloud::MutexLock lock(mutex_);
    return app_key_;
}

void ZeltIMLib::setMainLoop(std::shared_ptr<MainLoop> loop) { platform().setMainLoop(std::move(loop)); }

void ZeltIMLib::addConnectionStatusListener(ConnectionStatusListener* listener) {
    ConnectivityModule::instance().statusListeners().add(listener);
}

void ZeltIMLib::addMessageListener(MessageListener* listener) {
    MessageModule::instance().messageListeners().add(listener);
}

void ZeltIMLib::addUserStatusListener(UserStatusListener* listener) {
    MessageModule::instance().userStatusListeners().add(listener);
}

void ZeltIMLib::addLogInfoListener(LogInfoListener* listener) {
    MessageModule::instance().logListeners().add(listener);
}

void ZeltIMLib::connect(const std::string& token, const std::string& user_id,
                        const std::vector<std::string>& addresses, uint8_t pull_accounts, uint8_t pull_settings,
                        const std::string& channel, uint8_t channel_flag) {
    ConnectivityModule::instance().connect(token, user_id, addresses, pull_accounts, pull_settings, channel,
                                           channel_flag);
}

void ZeltIMLib::disconnect(uint8_t flag) { ConnectivityModule::instance().disconnect(flag); }

int32_t ZeltIMLib::getConnectionStatus() const { return ConnectivityModule::instance().status(); }

}  // namespace ZeltIM
