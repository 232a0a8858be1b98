#include "imlib/core/batch_intake.h"

#include <set>
#include <utility>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/sync_mark.h"
#include "imlib/protocol/sync_times.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// New messages of one conversation in this batch.
struct Aggregate {
    std::string target_id;
    int32_t category = 0;
    int32_t latest_id = 0;
    int64_t latest_time = 0;
    int32_t unread = 0;
    int32_t mentions = 0;
};

}  // namespace

size_t BatchIntake::tallied_groups() const {
    MutexLock lock(tally_mutex_);
    return tally_.size();
}

void BatchIntake::run(ZCloudClient& client, SyncBatch batch) {
    if (!batch.records.empty() || batch.transaction_open) {
        if (!store_and_deliver(client, batch)) return;
    } else if (!batch.periodic) {
        client.state().message_listener.call(
            [](MessageListener& l) { l.onReceivedBatch(std::vector<MessageRecord*>(), 0, 0); });
    }
    if (batch.has_msg == 1) {
        client.sync().set_first_sync_done(true);
        trim_groups(batch.sync_option);
    }
}

bool BatchIntake::refuse(ZCloudClient& client, SyncBatch& batch, bool storage_failed) {
    ImDatabase& db = ImDatabase::instance();
    const int engine_code = db.last_error();
    if (batch.transaction_open) db.rollback();
    // Nothing of the batch is kept or shown: the in-memory sync times go
    // back to the stored marks, so the next sync asks for it again.
    SyncTimes::instance().reset();
    if (storage_failed) {
        client.sync().on_storage_failure(engine_code);
    } else {
        client.sync().halt();
    }
    return false;
}

bool BatchIntake::store_and_deliver(ZCloudClient& client, SyncBatch& batch) {
    ImDatabase& db = ImDatabase::instance();
    ClientState& state = client.state();
    // The marks are read and moved for the user the batch was stored for.
    const std::string user = state.session().user_id;
    std::vector<MessageRecord>& records = batch.records;

    // 0. A batch asked for past the stored marks follows one that was not
    // stored (its request left before that failure showed): storing it would
    // move the marks over the lost messages.
    SyncMarks stored;
    if (!batch.transaction_open || !read_sync_marks(db, user, &stored)) {
        return refuse(client, batch, true);
    }
    if (batch.request_inbox_time > stored.sync_time || batch.request_sent_time > stored.send_time) {
        zc_log1(ZC_LOG_REASON("sync_msg") "stale batch:%lld,%lld", static_cast<long long>(batch.request_inbox_time),
                static_cast<long long>(batch.request_sent_time));
        return refuse(client, batch, false);
    }
    std::vector<bool> dropped(records.size(), false);

    // 1. What is stored already (an earlier round, or a push that overtook
    // this answer) is neither stored nor delivered again. Every uid is asked
    // for, not only those older than the request's sync times: a message
    // pushed while this request was on its way is newer than them.
    std::vector<std::string> uids;
    for (const MessageRecord& r : records)
        if (r.persisted && !r.message_uid.empty()) uids.push_back(r.message_uid);
    if (!uids.empty()) {
        const std::vector<std::string> found = db.messages().uids_present(uids);
        const std::set<std::string> present(found.begin(), found.end());
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].persisted && present.count(records[i].message_uid)) dropped[i] = true;
    }

    // 2. A message this device sent and stored before the server confirmed
    // it: the stored row is confirmed instead of a second row being made.
    std::vector<OwnCopyLookup> lookups;
    std::vector<size_t> owners;
    for (size_t i = 0; i < records.size(); ++i) {
        const MessageRecord& r = records[i];
        if (dropped[i] || !r.persisted || r.direction != kDirectionSent || r.msg_cuid <= 0) continue;
        OwnCopyLookup lookup;
        lookup.category = r.category;
        lookup.target_id = r.target_id;
        lookup.sender_id = r.sender_id;
        lookup.content = r.content;
        lookup.uid = r.message_uid;
        lookup.send_time = r.send_time;
        lookup.msg_cuid = r.msg_cuid;
        lookups.push_back(std::move(lookup));
        owners.push_back(i);
    }
    if (!lookups.empty() && db.messages().find_own_copies(lookups)) {
        db.messages().confirm_own_copies(lookups);
        for (size_t k = 0; k < lookups.size(); ++k)
            if (lookups[k].row_id > 0) dropped[owners[k]] = true;
    }

    std::vector<MessageRecord*> kept;
    kept.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        if (!dropped[i]) kept.push_back(&records[i]);

    // 3. One insert sequence for the rest; a batch not stored whole is not
    // stored at all.
    if (!db.messages().insert_batch(kept)) return refuse(client, batch, true);

    // 4. Tally, command count and one aggregate per conversation.
    const int32_t threshold = batch.sync_option;
    int32_t commands = 0;
    std::vector<Aggregate> aggregates;
    std::map<std::pair<std::string, int32_t>, size_t> index;
    for (MessageRecord* r : kept) {
        if (threshold > 0 && r->direction == kDirectionReceived && r->category == kCategoryGroup) {
            MutexLock lock(tally_mutex_);
            auto it = tally_.find(r->target_id);
            if (it == tally_.end()) {
                tally_[r->target_id] = GroupTrimEntry{r->target_id, 1, r->send_time};
            } else {
                ++it->second.count;
            }
        }
        r->is_command = client.command_type_index(r->object_name, nullptr) ? 1 : 0;
        if (r->is_command) ++commands;
        if (r->message_id <= 0) continue;
        auto key = std::make_pair(r->target_id, r->category);
        auto at = index.find(key);
        if (at == index.end()) {
            index.emplace(key, aggregates.size());
            aggregates.push_back(Aggregate{r->target_id, r->category, r->message_id, r->send_time, r->counts_unread,
                                           r->mentioned});
        } else {
            Aggregate& a = aggregates[at->second];
            a.latest_id = r->message_id;
            a.latest_time = r->send_time;
            a.unread += r->counts_unread;
            a.mentions += r->mentioned;
        }
    }

    // 5. The persisted sync marks follow the in-memory sync times.
    const SyncTimes& times = SyncTimes::instance();
    const int64_t inbox = times.inbox();
    const int64_t sent = times.sent();
    if (inbox > 0) {
        update_sync_mark(db, user, inbox, true);
        if (sent > 0) update_sync_mark(db, user, sent, false);
    } else if (sent > 0) {
        update_sync_mark(db, user, sent, false);
    } else {
        update_sync_mark(db, user, batch.response_sync_time, true);
    }

    // 6. Conversations.
    const bool pull_accounts = state.connect_settings().pull_accounts;
    for (const Aggregate& a : aggregates) {
        ConversationNews news;
        news.target_id = a.target_id;
        news.category = a.category;
        news.time = a.latest_time;
        news.row_id = a.latest_id;
        news.unread = a.unread;
        news.mentions = a.mentions;
        news.pull_accounts = pull_accounts;
        db.conversations().conversation_takes_news(news);
    }

    // 7. Everything of this batch becomes durable at once. A failed commit
    // was rolled back, sync marks included: the in-memory sync times go back
    // to 0 so that the next sync asks again for what this batch lost.
    // A batch that was not stored is not delivered either.
    if (!db.commit()) {
        batch.transaction_open = false;
        return refuse(client, batch, true);
    }

    // 8. Delivery, in list order.
    const int32_t more = batch.has_msg != 1 ? 1 : 0;
    state.message_listener.call([&](MessageListener& l) { l.onReceivedBatch(kept, more, commands); });
    return true;
}

void BatchIntake::trim_groups(int32_t threshold) {
    std::vector<GroupTrimEntry> entries;
    {
        MutexLock lock(tally_mutex_);
        if (tally_.empty()) return;
        for (auto& [group, entry] : tally_) entries.push_back(entry);
        tally_.clear();
    }
    ImDatabase& db = ImDatabase::instance();
    db.begin();
    db.messages().delete_older_than(threshold, entries);
    db.commit();
}

}  // namespace ZeltCloud
