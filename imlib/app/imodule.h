// A module of the façade. The façade and the connectivity module call these
// on every module of the façade's list, in list order, on the loop thread.
#pragma once

#include <string>

namespace ZeltIM {

class IModule {
public:
    virtual ~IModule() = default;
    // At init, before any module's init.
    virtual void prepare() {}
    virtual void init(const std::string& /*app_key*/) {}
    virtual void setCurrentUser(const std::string& /*user_id*/) {}
    // The connection status became 0.
    virtual void onConnected() {}
    // The connection status became anything but 0 and 30011.
    virtual void onConnectionStatus() {}
    // The user asked to disconnect.
    virtual void onDisconnect() {}
    virtual void uninit() {}
};

}  // namespace ZeltIM
