/*
 * Stores the client's shared values behind one mutex and hands them out as copies. Each getter
 * locks, copies a whole struct out and unlocks. Each setter locks, writes only its own part and
 * unlocks, so no caller holds the lock beyond one method. The two exchange methods answer the
 * previous value through a swap under the lock. forget_session clears the user session and drops
 * the schema registry but keeps the type tables.
 */
#include "imlib/core/client_state.h"

#include <utility>

#include "imlib/protocol/pb_environment.h"

namespace ZeltCloud {

namespace {

// A null value pointer only asks whether the name is registered, without copying anything out.
bool find_in(const std::map<std::string, int32_t>& table, const std::string& name, int32_t* value) {
    auto it = table.find(name);
    if (it == table.end()) return false;
    if (value) *value = it->second;
    return true;
}

}  // namespace

AppIdentity ClientState::identity() const {
    MutexLock lock(mutex_);
    return identity_;
}

void ClientState::set_identity(AppIdentity identity) {
    MutexLock lock(mutex_);
    identity_ = std::move(identity);
}

void ClientState::set_device_id(std::string device_id) {
    MutexLock lock(mutex_);
    identity_.device_id = std::move(device_id);
}

ConnectSettings ClientState::connect_settings() const {
    MutexLock lock(mutex_);
    return connect_settings_;
}

void ClientState::set_connect_settings(ConnectSettings settings) {
    MutexLock lock(mutex_);
    connect_settings_ = std::move(settings);
}

UserSession ClientState::session() const {
    MutexLock lock(mutex_);
    return session_;
}

// After the swap the parameter holds the old id, which is returned: exchanging "b" while "a" is
// signed in stores "b" and answers "a".
std::string ClientState::exchange_user_id(std::string user_id) {
    MutexLock lock(mutex_);
    session_.user_id.swap(user_id);
    return user_id;
}

void ClientState::set_delta_time(int64_t delta_ms) {
    MutexLock lock(mutex_);
    session_.delta_time_ms = delta_ms;
}

void ClientState::set_accounts_loaded(bool loaded) {
    MutexLock lock(mutex_);
    session_.accounts_loaded = loaded;
}

LinkSettings ClientState::link_settings() const {
    MutexLock lock(mutex_);
    return link_settings_;
}

// The same swap pattern: passing true while false is selected stores true and answers false.
bool ClientState::exchange_environment(bool second_key) {
    MutexLock lock(mutex_);
    std::swap(link_settings_.environment, second_key);
    return second_key;
}

void ClientState::set_device_info(DeviceInfo info) {
    MutexLock lock(mutex_);
    link_settings_.device_info = std::move(info);
}

std::shared_ptr<PbEnvironment> ClientState::pb_environment() const {
    MutexLock lock(mutex_);
    return pb_environment_;
}

void ClientState::set_pb_environment(std::shared_ptr<PbEnvironment> environment) {
    // The previous registry is let go outside the lock: it may be the last
    // reference, and freeing it is no work to do under the state lock.
    {
        MutexLock lock(mutex_);
        pb_environment_.swap(environment);
    }
}

void ClientState::register_message_type(const std::string& object_name, int32_t flags) {
    MutexLock lock(mutex_);
    message_types_[object_name] = flags;
}

bool ClientState::message_type_flags(const std::string& object_name, int32_t* flags) const {
    MutexLock lock(mutex_);
    return find_in(message_types_, object_name, flags);
}

void ClientState::register_command_types(const std::vector<std::string>& object_names) {
    MutexLock lock(mutex_);
    // Each name gets its index in the list. Names registered earlier but absent from this list
    // keep their old entries, and a name listed twice ends up with its last position.
    for (size_t i = 0; i < object_names.size(); ++i) command_types_[object_names[i]] = static_cast<int32_t>(i);
}

bool ClientState::command_type_index(const std::string& object_name, int32_t* index) const {
    MutexLock lock(mutex_);
    return find_in(command_types_, object_name, index);
}

void ClientState::forget_session() {
    // released is declared before the lock, so it is destroyed after the lock: the old registry is
    // let go only once the mutex is free.
    std::shared_ptr<PbEnvironment> released;
    MutexLock lock(mutex_);
    session_ = UserSession();
    released.swap(pb_environment_);
}

}  // namespace ZeltCloud
