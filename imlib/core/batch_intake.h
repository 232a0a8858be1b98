// BatchIntake: stores, counts and delivers one inbox sync response. It drops
// what is already stored, confirms this device's own copies, inserts the rest
// in one statement sequence, updates each conversation once, moves the sync
// marks, commits the batch's transaction and hands the records to the message
// listener. It also keeps the group tally that trims long group histories
// once the server reports the inbox drained.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "imlib/base/thread_annotations.h"
#include "imlib/protocol/sync_host.h"
#include "imlib/storage/storage_records.h"

namespace ZeltCloud {

class ZCloudClient;

class BatchIntake {
public:
    // Runs on the dispatch thread (the sync command's answer).
    void run(ZCloudClient& client, SyncBatch batch);

    // Groups tallied since the first request of the current sync (tests).
    size_t tallied_groups() const EXCLUDES(tally_mutex_);

private:
    // Stores the records and delivers them. False when the batch was not
    // stored (and so not delivered): storage failed, or it was asked for past
    // the stored marks after an earlier batch failed.
    bool store_and_deliver(ZCloudClient& client, SyncBatch& batch);
    // Drops the batch: rolled back, sync times reset, syncing halted; a
    // storage failure also reaches the exception listener.
    bool refuse(ZCloudClient& client, SyncBatch& batch, bool storage_failed);
    void trim_groups(int32_t threshold) EXCLUDES(tally_mutex_);

    // Read by tests on their own thread while the dispatch thread tallies.
    mutable Mutex tally_mutex_;
    std::map<std::string, GroupTrimEntry> tally_ GUARDED_BY(tally_mutex_);
};

}  // namespace ZeltCloud
