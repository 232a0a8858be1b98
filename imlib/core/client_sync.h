// ClientSync: the inbox sync as the client drives it. It starts a sync
// unless one is running, goes on after a round while the server holds more or
// a newer notification arrived meanwhile, starts the periodic sync of the
// timer thread, stops after an answer that could not be stored, and hands
// each answer to the batch intake.
//
// Threads: a sync is started from the dispatch thread (connection outcome,
// notifications, the end of a round), from the timer thread and from the
// script thread; the state below is read by all of them and kept under one
// lock, held only to read or decide, never across a call into the channel,
// storage, another part or a listener.
#pragma once

#include <cstdint>
#include <memory>

#include "imlib/base/thread_annotations.h"
#include "imlib/core/sync_start.h"

namespace ZeltCloud {

class BatchIntake;
class ZCloudClient;
struct SyncBatch;

class ClientSync {
public:
    explicit ClientSync(ZCloudClient& client);
    ~ClientSync();
    ClientSync(const ClientSync&) = delete;
    ClientSync& operator=(const ClientSync&) = delete;

    // Starts an inbox sync unless one is running (unless `how` resets it).
    // The last sync time becomes now in every case.
    void start(SyncStart how = SyncStart()) EXCLUDES(mutex_);
    // A sync round ended at `time`: goes on at once when the server holds
    // more, else only when a newer notification arrived meanwhile.
    void round_done(int64_t time, bool more) EXCLUDES(mutex_);
    // The server announced new inbox messages at `notify_time` (ms): a sync
    // starts, or the running one goes on afterwards, unless the stored marks
    // already cover it.
    void on_notification(int64_t notify_time) EXCLUDES(mutex_);
    // The timer thread's share: a sync when none ran for a while.
    void timer_round() EXCLUDES(mutex_);
    // Stores, counts and delivers one inbox sync answer.
    void receive_batch(SyncBatch batch);

    // Received messages could not be stored: the exception listener hears
    // 33002 with the engine's result code, and syncing stops until the next
    // sync starts (which fetches them again).
    void on_storage_failure(int32_t engine_code) EXCLUDES(mutex_);
    // Syncing stops until the next sync starts (an answer that must not be
    // stored).
    void halt() EXCLUDES(mutex_);

    // What the sync part knows, read together under its lock.
    struct Status {
        // Seconds of the last sync start or sync-counting message; 0 after a
        // disconnect, so that the timer syncs at once after the next connect.
        int64_t last_sync_time = 0;
        bool in_progress = false;
        // The first sync after connect completed.
        bool first_sync_done = false;
        // An answer could not be stored (or came from a request made before
        // that): syncing stops, and sync marks stay, until the next sync
        // starts.
        bool halted = false;
    };
    Status status() const EXCLUDES(mutex_);
    bool first_sync_done() const EXCLUDES(mutex_) { return status().first_sync_done; }

    void set_last_sync_time(int64_t seconds) EXCLUDES(mutex_);
    void set_first_sync_done(bool done) EXCLUDES(mutex_);
    void set_halted(bool halted) EXCLUDES(mutex_);

    // A message confirmed by the server outside a sync: after the first sync
    // it counts as syncing now and moves the sync marks. Answers whether it
    // does (the caller then moves them).
    bool follow_confirmed_message() EXCLUDES(mutex_);
    // A message received outside a sync that the server counts for the sync:
    // the same, but not while syncing is halted.
    bool follow_received_message() EXCLUDES(mutex_);

    // Forgets every sync (client reset).
    void reset() EXCLUDES(mutex_);

private:
    ZCloudClient& client_;
    std::unique_ptr<BatchIntake> intake_;

    mutable Mutex mutex_;
    Status status_ GUARDED_BY(mutex_);
    // The newest notification time (ms) seen while a sync ran.
    int64_t pending_notify_time_ GUARDED_BY(mutex_) = 0;
    // Fresh files of storage seen so far: a database that had to start
    // afresh is filled again from the beginning.
    uint64_t storage_fresh_starts_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ZeltCloud
