// ZCloudClient: the one client object of the process. The application layer
// reaches it only through the entry points below, each named by the tag of
// its log lines; every entry point runs the guard frame (entry_guard.h)
// before it touches client state, storage or the server.
//
// The object is a front over parts, each with its own header and state:
//   ClientConnection  connect, the acknowledgement, outcomes, link trouble
//                     and the channel (client_connection.h)
//   ClientDispatch    the dispatch thread's handling of link events
//                     (client_dispatch.h)
//   ClientSync        starting and pacing the inbox sync, its answers
//                     (client_sync.h)
//   ClientNotify      server pushes, and turning server messages into
//                     records for the message listener (client_notify.h)
//   ClientChatroom    chatroom notifications, pulls, joins and quits, and the
//                     pull state of every chatroom (client_chatroom.h)
//   ClientServerOps   the one-shot server operations (client_server_ops.h)
//   ClientStorageOps  storage entry points that depend on the client as well
//                     as the database (client_storage_ops.h)
//   ClientThreads     the dispatch and timer threads (client_threads.h)
// plus the hosts that give server commands what they need of the client.
// Entry points run their guard and hand over to a part (or, for a single
// call into the user's database, to the store).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imlib/core/client_state.h"
#include "imlib/core/client_threads.h"
#include "imlib/core/connect_options.h"
#include "imlib/base/listeners.h"
#include "imlib/net/queue_event.h"

namespace ZeltCloud {

struct ConversationRecord;
class ClientChatroom;
class ClientServerOps;
class ClientServerOpsHost;
class ClientStorageOps;
class PbReader;
class ClientCommandHost;
class ClientConnectServices;
class ClientConnection;
class ClientDispatch;
class ClientNotify;
class ClientSync;
class ClientSyncHost;
class DataQueue;
class ISyncHost;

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

    // ---- storage entry points ---------------------------------------------
    // Each checks its arguments and that the user's database is open, then
    // answers what the database answers (false, -1, empty when refused).

    // Up to `count` stored messages before (older) or after `time`; time 0
    // with older starts from the newest. An empty object name selects every
    // type, another one only that type.
    static std::vector<MessageRecord> his_msg(const char* target, int32_t category, const char* object_name,
                                              int64_t time, int32_t count, bool older);
    // The same for a list of object names (at least one).
    static std::vector<MessageRecord> his_msg(const char* target, int32_t category,
                                              const std::vector<std::string>& object_names, int64_t time,
                                              int32_t count, bool older);
    // The ten newest unread messages that mention the user ("@msg").
    static std::vector<MessageRecord> at_msg(const char* target, int32_t category);
    // Stores a message saved by the application (sent, or received when
    // `received`); answers its row id or -1. A message to send (status 10)
    // is stored as failed (20) while the client is not connected.
    static int32_t save_msg(const char* target, int32_t category, const char* object_name, const char* sender,
                            const char* content, bool received, int32_t read_status, int32_t send_status,
                            int64_t send_time, const char* search_text, const char* message_uid);
    static bool conv(const char* target, int32_t category, ConversationRecord* out);
    // Removes the conversation (its messages stay, marked read).
    static bool rm_conv(const char* target, int32_t category);
    static bool clear_unread(const char* target, int32_t category);
    static bool set_totop(const char* target, int32_t category, bool top);
    // Unread count of one conversation; -1 on failure.
    static int32_t unread(const char* target, int32_t category);
    static std::string msg_draft(const char* target, int32_t category);
    static bool set_msg_draft(const char* target, int32_t category, const char* draft);
    // Deletes the conversation's messages.
    static bool clear_msgs(const char* target, int32_t category);
    // Replaces a message's content and, when object_name is not empty, its type.
    static bool set_content(int32_t message_id, const char* content, const char* object_name);
    // Stores the conversation's receipt status; only while connected.
    static bool set_receipt_status(const char* target, int32_t category, int32_t status, const char* data);
    // Sent messages up to `time` were read by the recipient.
    static bool update_receipt(const char* target, int32_t category, int64_t time);
    // Received messages up to `time` were read on another device.
    static bool clear_unread_receipt(const char* target, int32_t category, int64_t time);
    // Messages whose search text contains `keyword`, newest first, before
    // `time` when it is positive, at most `count` when it is positive.
    static std::vector<MessageRecord> search_msg(const char* target, int32_t category, const char* keyword,
                                                 int64_t time, int32_t count);
    static bool setishidden(const char* target, int32_t category, int32_t hidden);

    // ---- command entry points ----------------------------------------------
    // Each checks its arguments, starts one server command and returns; the
    // command reports later, exactly once, through the listener.

    // Sends a chat message; `message_id` is the row of the stored copy (0
    // when not stored), `slots` holds `slot_count` recipient slots (used for
    // directed messages) and `option_flag` adds 4 to the type's registered
    // flags. False when the command failed before reaching the channel.
    static bool send_msg(int32_t category, const char* target, int32_t send_mode, const char* object_name,
                         const char* content, const char* push_text, const char* app_data, int32_t message_id,
                         const char* slots, int32_t slot_count, PublishAckListener* listener, bool option_flag);
    // Remote history of one conversation: `count` messages before (order 0)
    // or after (order 1) `time`. False when the command could not start (the
    // listener has heard why), true when it was sent.
    static bool his_msg(const char* target, int32_t category, int64_t time, int32_t count, int32_t order,
                        HistoryMessageListener* listener);
    // Deletes the conversation's remote history up to `time`; a bound that is
    // 0, negative or in the future becomes the server's current time.
    static void clean_his_msg(const char* target, int32_t category, int64_t time, BizAckListener* listener);
    // Remote history of a chatroom; the order is passed on as given.
    static void chrm_his_msg(const char* chatroom_id, int64_t time, int32_t count, int32_t order,
                             HistoryMessageListener* listener);

    // ---- server operations (client_server_ops.cpp, client_chatroom.cpp) ---
    // Each reports exactly once through its listener: a guard failure at
    // once, else the server's answer (or the channel's failure) later.

    // Recalls a sent message of the conversation with `target`: the recall
    // message (object name, content naming the recalled message, push text)
    // goes to the server; `message_id` is the stored recall record that is
    // updated with the answer (0: none). False when it failed before
    // reaching the channel (the listener has heard why).
    static bool recall_msg(const char* object_name, const char* content, const char* push_text, int32_t message_id,
                           const char* target, PublishAckListener* listener);
    // Upload token for a file type (> 0).
    static void file_token(int32_t type, TokenListener* listener);
    // Download address of an uploaded file.
    static void file_url(int32_t type, const char* name, const char* key, TokenListener* listener);
    static void add_blacklist(const char* user_id, PublishAckListener* listener);
    static void rm_from_blacklist(const char* user_id, PublishAckListener* listener);
    // result(0, 101) when the user is blacklisted, result(0, 0) when not.
    static void blacklist_status(const char* user_id, BizAckListener* listener);
    // The blacklisted user ids joined by "\n".
    static void black_list(BlacklistInfoListener* listener);
    // Blocks (block) or unblocks push notifications of a conversation;
    // result(status, 100 blocked / 0 not).
    static void set_block_push(const char* target, int32_t category, bool block, BizAckListener* listener);
    // Asks whether push notifications of a conversation are blocked.
    static void block_push(const char* target, int32_t category, BizAckListener* listener);
    // Joins a chatroom and pulls its `count` newest messages (negative: none
    // unless the chatroom was pulled before); `rejoin`: a join repeated after
    // a reconnection.
    static void join_chrm(const char* chatroom_id, int32_t count, PublishAckListener* listener, bool rejoin);
    // The same for a chatroom that must already exist.
    static void join_exist_chrm(const char* chatroom_id, int32_t count, PublishAckListener* listener);
    // Leaves a chatroom; its local messages and conversation are removed
    // whatever the server answers.
    static void quit_chrm(const char* chatroom_id, PublishAckListener* listener);
    // Members of a chatroom: `count` members (not negative) in `order` (0-2).
    static void qry_chrminfo(const char* chatroom_id, int32_t count, int32_t order, ChatroomInfoListener* listener);
    // The user's quiet hours: setting(start time, period).
    static void push_setting(PushSettingListener* listener);
    // Follows (follow) or unfollows a public account of category 7 or 8.
    static void sub_account(const char* account_id, int32_t category, bool follow, PublishAckListener* listener);
    // Public accounts matching `keyword` (1 to 64 bytes); `type` is passed on.
    static void search_account(const char* keyword, int32_t type, AccountListener* listener);
    // VoIP key for a request text and an optional extra text.
    static void get_voipK(int32_t type, const char* request, const char* extra, TokenListener* listener);
    // Status text of a user: setting(text, 0).
    static void get_status(const char* user_id, PushSettingListener* listener);
    static void set_status(int32_t status, TokenListener* listener);
    // Subscribes to the status of `count` users given in recipient slots of
    // 322 bytes; an id that fills its slot without ending is refused (33003).
    static void subscribe_status(const char* slots, int32_t count, BizAckListener* listener);
    // Blocks messages of `id` for `period`.
    static void add_message_blocker(const char* id, int32_t period, PublishAckListener* listener);
    static void remove_message_blocker(const char* id, PublishAckListener* listener);
    // result(0, 102) when `id` is blocked, result(status, 0) otherwise.
    static void get_message_blocker_status(const char* id, BizAckListener* listener);
    // The blocked ids joined by "\n".
    static void get_message_blockers(BlacklistInfoListener* listener);
    // Changes how long the server keeps offline messages; done(new settings version).
    static void set_offline_msg_setting(const char* value, UserSettingListener* listener);
    // Pulls the user's conversations from the server (number at most 1000)
    // and stores them with their latest messages; done(0).
    static void rconv(uint32_t number, int64_t time, int32_t count, UserSettingListener* listener);

    // ---- the process-wide objects ----------------------------------------

    // The client object (exists from first use; not necessarily initialised).
    static ZCloudClient& instance();
    // The initialised client, or null before init.
    static ZCloudClient* current();

    ClientState& state() { return state_; }
    const ClientState& state() const { return state_; }
    ClientThreads& threads() { return threads_; }
    ClientConnection& connection() { return *connection_; }
    const ClientConnection& connection() const { return *connection_; }
    ClientSync& sync() { return *sync_; }
    ClientNotify& notify() { return *notify_; }
    ClientChatroom& chatroom() { return *chatroom_; }
    ClientServerOps& server_ops() { return *server_ops_; }
    ClientStorageOps& storage_ops() { return *storage_ops_; }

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
    // Makes user_id the signed-in user; when it differs from the previous one
    // the storage-ready report and the client sequence generator start afresh.
    void change_user(const std::string& user_id);
    // Closes the user's database, interrupting a busy engine.
    static void close_database();

    // The data queue that every channel fills and the dispatch thread drains;
    // it outlives connections and resets.
    static DataQueue& data_queue();
    // What server commands need of the client (state, codec, channel, storage).
    ClientCommandHost& command_host();

    // What the pulling commands need of the client (decoding, intake, sync
    // state, storage transactions).
    ISyncHost& sync_host();
    // What the chatroom, account and setting commands need of the client.
    ClientServerOpsHost& server_ops_host();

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

    // The once-a-second work of the timer thread.
    void timer_round();

    ClientState state_;
    ClientThreads threads_;
    std::unique_ptr<ClientConnectServices> connect_services_;
    std::unique_ptr<ClientConnection> connection_;
    std::unique_ptr<ClientDispatch> dispatch_;
    std::unique_ptr<ClientCommandHost> command_host_;
    std::unique_ptr<ClientSyncHost> sync_host_;
    std::unique_ptr<ClientSync> sync_;
    std::unique_ptr<ClientNotify> notify_;
    std::unique_ptr<ClientChatroom> chatroom_;
    std::unique_ptr<ClientServerOps> server_ops_;
    std::unique_ptr<ClientStorageOps> storage_ops_;
    std::unique_ptr<ClientServerOpsHost> server_ops_host_;
};

}  // namespace ZeltCloud
