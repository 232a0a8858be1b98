// MessageStore: rows of ZCT_MESSAGE over the shared connection: saving with
// duplicate and own-copy detection, status changes, lookups, history, search,
// deletion, the batch operations of the sync intake and the client sequence
// generator. A new message brings its conversation up to date in the same
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imlib/storage/store_base.h"
#include "imlib/storage/storage_records.h"
#include <functional>
#include <set>

namespace ZeltCloud {

class ConversationStore;

class MessageStore : public StoreBase {
public:
    MessageStore(StoreConnection& connection, ConversationStore& conversations)
        : StoreBase(connection), conversations_(conversations) {}

    // Stores one message. Uses target_id, category, object_name, sender_id,
    // content, direction, counts_unread (stored inverted), send_status,
    // receive_time, send_time, message_uid, msg_cuid, read_status, mentioned,
    // search_text and source of the record. Missing times are filled in from
    // the clock and delta_ms (local minus server time). Returns the row id, the
    // id of this device's own copy when the server echoes it back, or -1 for a
    // duplicate or a failure. The conversation follows the new message.
    // *write_failed (when given) tells a failure of storage from a duplicate.
    int32_t save_message(const MessageRecord& message, int64_t delta_ms, bool from_history, bool local,
                         bool* write_failed = nullptr);
    // Lists the row in ZCT_MESSAGE_TMP (message being sent). save_message
    // lists a local message saved as sending itself.
    void mark_sending(int32_t id);
    // Server answer to a send: sent (30) with uid and time, or failed (20) for
    // a send time of 0 or less.
    void send_result(int32_t id, int64_t send_time, const std::string& uid, const std::string& object_name);
    void confirm_own_copy(int32_t id, const std::string& uid, int64_t send_time);
    bool set_read_status(int32_t id, int32_t read_status);
    bool set_send_status(int32_t id, int32_t send_status);
    // A non-empty object name also replaces the type and clears search text
    // and mention flag.
    bool set_content(int32_t id, const std::string& content, const std::string& object_name);
    bool apply_read_receipt(const std::string& target, int32_t category, int64_t time);
    // Received messages after the conversation's read time become read.
    bool mark_received_read(const std::string& target, int32_t category);
    // Same, up to upper_time; the conversation is then recounted.
    bool mark_received_read_until(const std::string& target, int32_t category, int64_t upper_time);
    bool any_newer_message(const std::string& target, int32_t category, int64_t time);
    // mode 1: received only; 0: sent and acknowledged (30); other: any.
    int64_t newest_send_time(const std::string& target, int32_t category, int mode);
    int64_t send_time_of(int32_t id);
    bool get_message(int32_t id, MessageRecord* out);
    bool get_message_by_uid(const std::string& uid, MessageRecord* out);
    std::vector<MessageRecord> get_messages(const std::vector<int32_t>& ids);
    bool first_unread(const std::string& target, int32_t category, MessageRecord* out);
    std::vector<MessageRecord> mentions(const std::string& target, int32_t category);
    // Up to count messages before (older) or after time; time 0 with older
    // starts from the newest message. Empty names select every type.
    std::vector<MessageRecord> history(const std::string& target, int32_t category,
                                       const std::vector<std::string>& object_names, int64_t time,
                                       int32_t count, bool older);
    int32_t search_count(const std::string& target, int32_t category, const std::string& keyword);
    std::vector<MessageRecord> search(const std::string& target, int32_t category, const std::string& keyword,
                                      int64_t time, int32_t count);
    std::vector<ConversationMatch> search_conversations(const std::vector<int32_t>& categories,
                                                        const std::vector<std::string>& object_names,
                                                        const std::string& keyword);
    bool delete_messages(const std::vector<int32_t>& ids);
    bool delete_conversation_messages(const std::string& target, int32_t category);
    // Group trim: removes category-3 messages older than each entry's first
    // time for entries whose count reached the threshold.
    bool delete_older_than(int32_t threshold, const std::vector<GroupTrimEntry>& entries);
    bool uid_exists(const std::string& uid);
    std::vector<std::string> uids_present(const std::vector<std::string>& uids);
    // This user's own copy of a message the server echoed back: the row of
    // the conversation stored with the echoed send time that the server has
    // not confirmed yet; among several, the first with the same content, else
    // the first. 0 when there is none.
    int32_t find_own_copy(const std::string& target, int32_t category, int64_t echoed_send_time,
                          const std::string& sender, const std::string& content);
    // The same for each lookup (row_id filled in, 0 for none); no row answers
    // two lookups. True when any was found.
    bool find_own_copies(std::vector<OwnCopyLookup>& lookups);
    // Confirms each found row: sent (30) with the server's uid and time.
    void confirm_own_copies(const std::vector<OwnCopyLookup>& lookups);
    // Inserts the persisted records without row id and fills in message_id;
    // records that are not persisted get 0.
    // False when a persisted record could not be written.
    bool insert_batch(const std::vector<MessageRecord*>& records);
    int64_t last_sent_cuid(const std::string& target, int32_t category);
    int64_t cuid_of(int32_t id);
    // Client sequence number for the next sent message.
    int64_t next_cuid(const std::string& target, int32_t category);
    // Forgets the generator's state (the signed-in user changed).
    void reset_cuid();

private:
    friend class ConversationStore;
    friend class AccountStore;

    // The steps of one save and of one send result; their callers run each
    // call as one transaction, so its rows land together with one disk sync.
    int32_t save_message_l(const MessageRecord& m, int64_t delta_ms, bool from_history, bool local)
        REQUIRES(conn_.mutex());
    void send_result_l(int32_t id, int64_t send_time, const std::string& uid) REQUIRES(conn_.mutex());
    void mark_sending_l(int32_t id) REQUIRES(conn_.mutex());
    int32_t find_own_copy_l(const std::string& target, int32_t category, int64_t echoed_send_time,
                            const std::string& sender, const std::string& content, const std::set<int32_t>& taken)
        REQUIRES(conn_.mutex());
    bool mark_received_read_l(const std::string& target, int32_t category, bool bounded, int64_t upper_time)
        REQUIRES(conn_.mutex());
    int64_t newest_send_time_l(const std::string& target, int32_t category, int mode) REQUIRES(conn_.mutex());
    bool get_message_l(int32_t id, MessageRecord* out) REQUIRES(conn_.mutex());
    std::vector<MessageRecord> get_messages_l(const std::vector<int32_t>& ids) REQUIRES(conn_.mutex());
    // Reads the messages of `ids` in one query, each straight into the record
    // `slot` answers for its row id (rows whose slot is null are skipped).
    void read_messages_l(const std::vector<int32_t>& ids, const std::function<MessageRecord*(int32_t)>& slot)
        REQUIRES(conn_.mutex());
    bool delete_conversation_messages_l(const std::string& target, int32_t category) REQUIRES(conn_.mutex());

    ConversationStore& conversations_;

    // Client sequence generator; its lock is never taken under the
    // connection lock.
    Mutex cuid_mutex_;
    int64_t cuid_last_ GUARDED_BY(cuid_mutex_) = 0;
    int64_t cuid_counter_ GUARDED_BY(cuid_mutex_) = 0;
};

}  // namespace ZeltCloud
