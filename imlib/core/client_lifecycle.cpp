// Lifecycle entry points of the client: init, device and environment
// settings, listener registration and the type registries.
#include <memory>
#include <string>

#include "imlib/core/client.h"
#include "imlib/core/client_dispatch.h"
#include "imlib/core/entry_guard.h"
#include "imlib/base/log.h"
#include "imlib/net/link_cipher.h"
#include "imlib/net/work.h"
#include "imlib/protocol/pb_environment.h"

namespace ZeltCloud {

namespace {
// A null text becomes an empty string, so any field of set_devinfo may be null.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// A directory that already ends in "/" or "\" is kept as it is.
std::string with_trailing_separator(const std::string& dir) {
    // init has checked that data_dir is non-empty before calling this, so back() has a character
    // to read.
    const char last = dir.back();
    // "/data" becomes "/data/", while "C:\store\" and "/data/" are returned unchanged.
    if (last == '/' || last == '\\') return dir;
    return dir + '/';
}
}  // namespace

// Needs all four texts non-null, and app_key and data_dir non-empty; otherwise it returns nullptr.
// On success the client becomes current only after both threads have started.
ZCloudClient* ZCloudClient::init(const char* app_key, const char* app_name, const char* device_id,
                                 const char* data_dir) {
    return EntryGuard("init")
        .check(app_key && app_name && device_id && data_dir)
        .check(app_key && *app_key && data_dir && *data_dir)
        .run(static_cast<ZCloudClient*>(nullptr), [&](ZCloudClient& client) -> ZCloudClient* {
            // A running client with the same app key is returned as it is, so device id, name and
            // directory of the second call are not applied; a different key resets the running
            // client first.
            if (ZCloudClient* running = current()) {
                if (running->state_.identity().app_key == app_key) return running;
                running->reset(true);
            }
            zc_log2(ZC_LOG_REASON("init") "deviceId:%s,appid:%s,appName:%s", device_id, app_key, app_name);
            AppIdentity identity;
            identity.app_key = app_key;
            identity.app_name = app_name;
            identity.device_id = device_id;
            identity.data_root = with_trailing_separator(data_dir);
            client.state_.set_identity(std::move(identity));
            // A schema that does not register is logged by the environment;
            // init goes on, and messages then fail to encode and decode.
            auto environment = std::make_shared<PbEnvironment>();
            // The message schema is registered on a fresh environment, which then replaces the
            // stored one.
            environment->register_csmsg();
            client.state_.set_pb_environment(std::move(environment));
            // The dispatch thread runs round() repeatedly, and its result tells the thread whether
            // to go straight on; the second thread runs the timer round.
            if (!client.threads_.start([&client] { return client.dispatch_->round(); },
                                       [&client] { client.timer_round(); })) {
                zc_log1(ZC_LOG_REASON("init") "thread start failed");
                // When a running client was reset above and the threads fail, no client is current
                // afterwards.
                set_current(nullptr);
                return nullptr;
            }
            set_current(&client);
            return &client;
        });
}

// Only null is refused; an empty device id is stored.
bool ZCloudClient::set_deviceid(const char* device_id) {
    return EntryGuard("set_deviceid").check(device_id != nullptr).client().run(false, [&](ZCloudClient& client) {
        client.state_.set_device_id(device_id);
        return true;
    });
}

bool ZCloudClient::set_environment(bool flag) {
    return EntryGuard("set_environment").client().run(false, [&](ZCloudClient& client) {
        // exchange_environment returns the previous flag, so the link key is selected only when
        // the flag changes and a repeated call with the same value does nothing.
        if (client.state_.exchange_environment(flag) != flag) {
            zc_log1(ZC_LOG_CODE("environment") "%d", flag ? 1 : 0);
            select_link_key(flag);
        }
        return true;
    });
}

bool ZCloudClient::set_devinfo(const char* manufacturer, const char* model, const char* os, const char* network,
                               const char* network_operator) {
    return EntryGuard("set_devinfo").client().run(false, [&](ZCloudClient& client) {
        // The five texts are taken in the parameter order: manufacturer, model, os, network,
        // operator.
        DeviceInfo info{text_or_empty(manufacturer), text_or_empty(model), text_or_empty(os),
                        text_or_empty(network), text_or_empty(network_operator)};
        // The link layer takes the model first; each text goes to the field
        // of its own name.
        CWork::device_info(info.model, info.manufacturer, info.os, info.network, info.network_operator);
        client.state_.set_device_info(std::move(info));
        return true;
    });
}

// Local minus server clock, in milliseconds; 0 when no client is current.
int64_t ZCloudClient::deltatime() {
    return EntryGuard("deltatime").client().run(int64_t{0}, [](ZCloudClient& client) {
        return client.state_.session().delta_time_ms;
    });
}

// Each setter stores its listener in the matching slot of the client state, from which dispatch
// and notify code reach it through call or get.
void ZCloudClient::set_msg_listener(MessageListener* listener) {
    EntryGuard("set_msg_listener").listener(listener).client().run([&](ZCloudClient& client) {
        client.state_.message_listener.set(listener);
    });
}

void ZCloudClient::set_filter_listener(FilterListener* listener) {
    EntryGuard("set_filter_listener").listener(listener).client().run([&](ZCloudClient& client) {
        client.state_.filter_listener.set(listener);
    });
}

void ZCloudClient::set_subscribe_listener(UserStatusListener* listener) {
    EntryGuard("set_subscribe_listener").listener(listener).client().run([&](ZCloudClient& client) {
        client.state_.user_status_listener.set(listener);
    });
}

void ZCloudClient::set_exception_listener(ExceptionListener* listener) {
    EntryGuard("set_exception_listener").listener(listener).client().run([&](ZCloudClient& client) {
        client.state_.exception_listener.set(listener);
    });
}

void ZCloudClient::set_collection_listener(ConnectionCollectionListener* listener) {
    EntryGuard("set_collection_listener").listener(listener).client().run([&](ZCloudClient& client) {
        client.state_.collection_listener.set(listener);
    });
}

// The name must be 1 to kMaxObjectNameBytes long; the flags are kept in the client's registry, and
// ClientNotify reads bit 1 of them as "stored".
bool ZCloudClient::reg_msg(const char* object_name, int32_t flags) {
    return EntryGuard("reg_msg")
        .check(text_ok(object_name, 1, kMaxObjectNameBytes))
        .client()
        .run(false, [&](ZCloudClient& client) {
            client.state_.register_message_type(object_name, flags);
            return true;
        });
}

// No check on the names: an empty list or empty names go to the registry as given.
bool ZCloudClient::reg_cmd(const std::vector<std::string>& object_names) {
    return EntryGuard("reg_cmd").client().run(false, [&](ZCloudClient& client) {
        client.state_.register_command_types(object_names);
        return true;
    });
}

}  // namespace ZeltCloud
