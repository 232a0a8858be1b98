// ZCloudClient: the one client object of the process. The application layer
// reaches it only through the entry points below, each named by the tag of
// its log lines; every entry point runs the guard frame (entry_guard.h)
// before it touches client state, storage or the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imlib/core/client_state.h"
#include "imlib/core/client_threads.h"
#include "imlib/core/connect_options.h"
#include "imlib/core/listeners.h"

namespace ZeltCloud {

class ZCloudClient {
public:
    // ---- lifecycle entry points (script thread) -------------------------

    // Initialises the client for an app key and starts its two threads. A
    // second call with the same app key answers the running client unchanged;
    // another app key resets the client fully first. Null on bad arguments.
    static ZCloudClient* init(const char* app_key, const char* app_name, const char* device_id,
                              const char* data_dir);
    static bool set_deviceid(const char* device_id);
    // Selects the second link key (true) or the default one (false).
    static bool set_environment(bool flag);
    // Keeps the five device texts for the link layer.
    static bool set_devinfo(const char* manufacturer, const char* model, const char* os, const char* network,
                            const char* network_operator);
    // Starts connecting; the outcome reaches the listener (onStorageReady,
    // then onConnectResult). A connect while another one is pending answers
    // 30015 at once.
    static void connect(const char* token, const ServerEntry* servers, int32_t server_count, const char* user_id,
                        ConnectAckListener* listener, const char* channel_text, const ConnectOptions& options);
    static void disconnect(int32_t reason);
    // Local minus server clock in milliseconds; 0 before init.
    static int64_t deltatime();

    // ---- listener registration and registries ---------------------------

    static void set_msg_listener(MessageListener* listener);
    static void set_filter_listener(FilterListener* listener);
    static void set_subscribe_listener(UserStatusListener* listener);
    static void set_exception_listener(ExceptionListener* listener);
    static void set_collection_listener(ConnectionCollectionListener* listener);
    // Flags of a message type: bit 0 stored, bit 1 counts as unread.
    static bool reg_msg(const char* object_name, int32_t flags);
    // Command types; each name gets its position in the list.
    static bool reg_cmd(const std::vector<std::string>& object_names);

    // ---- the process-wide objects ----------------------------------------

    // The client object (exists from first use; not necessarily initialised).
    static ZCloudClient& instance();
    // The initialised client, or null before init.
    static ZCloudClient* current();

    ClientState& state() { return state_; }
    const ClientState& state() const { return state_; }
    ClientThreads& threads() { return threads_; }

    // Registered flags of a message type; false when the type is not registered.
    bool message_type_flags(const std::string& object_name, int32_t* flags) const;
    // Position of a registered command type; false when it is not one.
    bool command_type_index(const std::string& object_name, int32_t* index) const;

    // Opens the signed-in user's database in data root + app key + "/" +
    // user id + "/", creating the folders as needed. A different user id
    // becomes the signed-in user first. False (database not opened) for a
    // user id that names no plain folder, a path that is too long or a folder
    // that cannot be created.
    bool check_user(const std::string& user_id);

    // Clears the client. full: also closes the database and joins both
    // threads (init with another app key); otherwise the threads are only
    // told to stop (process exit).
    void reset(bool full);

    ~ZCloudClient();

private:
    ZCloudClient();
    ZCloudClient(const ZCloudClient&) = delete;
    ZCloudClient& operator=(const ZCloudClient&) = delete;

    // Replaces the current-client pointer (under the client lock).
    static void set_current(ZCloudClient* client);
    // Makes user_id the signed-in user; when it differs from the previous one
    // the storage-ready report and the client sequence generator start afresh.
    void change_user(const std::string& user_id);
    // Closes the user's database, interrupting a busy engine.
    static void close_database();

    // One round of the dispatch thread; true when it handled an event.
    bool dispatch_round();
    // The once-a-second work of the timer thread.
    void timer_round();

    ClientState state_;
    ClientThreads threads_;
};

}  // namespace ZeltCloud
