// The sync part (starting and continuing syncs, the periodic sync of the
// timer thread), and turning server messages into message records (pushed,
// pulled and synced).
#include <memory>
#include <string>

#include "imlib/core/batch_intake.h"
#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_sync_host.h"
#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/core/sync_mark.h"
#include "imlib/protocol/sync_message_command.h"
#include "imlib/protocol/sync_times.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// Seconds without a sync after which the timer thread starts one.
constexpr int64_t kPeriodicSyncSeconds = 180;

ImDatabase& db() { return ImDatabase::instance(); }

}  // namespace

ISyncHost& ZCloudClient::sync_host() { return *sync_host_; }

ClientSync::ClientSync(ZCloudClient& client) : client_(client), intake_(std::make_unique<BatchIntake>()) {}

ClientSync::~ClientSync() = default;

void ClientSync::start(SyncStart how) {
    {
        MutexLock lock(mutex_);
        const bool start = how.reset || !status_.in_progress;
        status_.in_progress = true;
        status_.last_sync_time = clock().now_s();
        if (!start) return;
        // A new sync: marks may move again.
        status_.halted = false;
    }
    // A database that had to start afresh is filled again from the
    // beginning. Storage is asked outside the lock.
    const uint64_t fresh = db().fresh_starts();
    bool fresh_database = false;
    {
        MutexLock lock(mutex_);
        fresh_database = storage_fresh_starts_ != fresh;
        storage_fresh_starts_ = fresh;
    }
    if (fresh_database) SyncTimes::instance().reset();
    CCommand::start(std::make_unique<CSyncMessageCommand>(how.after_connect ? 1 : 0,
                                                          client_.state().connect_settings().sync_option, how.user_changed,
                                                          how.periodic),
                    &client_.command_host());
}

void ClientSync::round_done(int64_t time, bool more) {
    {
        MutexLock lock(mutex_);
        status_.in_progress = false;
        // After a batch that could not be stored, nothing goes on by itself.
        if (status_.halted) return;
        // Only a notification newer than what was just synced asks for more.
        if (!more) {
            if (pending_notify_time_ <= time) return;
            pending_notify_time_ = 0;
        }
    }
    start();
}

void ClientSync::on_notification(int64_t notify_time) {
    SyncMarks marks;
    read_sync_marks(db(), client_.state().session().user_id, &marks);
    zc_log2(ZC_LOG_REASON("ntf_pull") "time:%lld,sync:%lld", static_cast<long long>(notify_time),
            static_cast<long long>(marks.sync_time));
    if (notify_time <= marks.sync_time) return;
    // Decided under the sync lock, so that a sync the timer starts at the same
    // moment either sees the pending time or is the one this waits for.
    bool running = false;
    {
        MutexLock lock(mutex_);
        if (status_.in_progress && notify_time > pending_notify_time_) pending_notify_time_ = notify_time;
        running = status_.in_progress;
    }
    if (!running) start();
}

void ClientSync::timer_round() {
    bool due = false;
    {
        MutexLock lock(mutex_);
        due = clock().now_s() - status_.last_sync_time > kPeriodicSyncSeconds;
    }
    if (due) start(SyncStart::on_timer());
}

void ClientSync::receive_batch(SyncBatch batch) { intake_->run(client_, std::move(batch)); }

void ClientSync::on_storage_failure(int32_t engine_code) {
    halt();
    zc_log1(ZC_LOG_CODE("storage") "%d", engine_code);
    // Called without a lock: the listener may call back into the client.
    if (ExceptionListener* listener = client_.state().exception_listener.get())
        listener->onException(kResultDatabaseNotOpen, engine_code, "storage failed");
}

void ClientSync::halt() { set_halted(true); }

ClientSync::Status ClientSync::status() const {
    MutexLock lock(mutex_);
    return status_;
}

void ClientSync::set_last_sync_time(int64_t seconds) {
    MutexLock lock(mutex_);
    status_.last_sync_time = seconds;
}

void ClientSync::set_first_sync_done(bool done) {
    MutexLock lock(mutex_);
    status_.first_sync_done = done;
}

void ClientSync::set_halted(bool halted) {
    MutexLock lock(mutex_);
    status_.halted = halted;
}

bool ClientSync::follow_confirmed_message() {
    MutexLock lock(mutex_);
    if (!status_.first_sync_done) return false;
    status_.last_sync_time = clock().now_s();
    return true;
}

bool ClientSync::follow_received_message() {
    MutexLock lock(mutex_);
    if (!status_.first_sync_done || status_.halted) return false;
    status_.last_sync_time = clock().now_s();
    return true;
}

void ClientSync::reset() {
    MutexLock lock(mutex_);
    status_.last_sync_time = 0;
    status_.in_progress = false;
    pending_notify_time_ = 0;
    status_.first_sync_done = false;
}

void ZCloudClient::timer_round() {
    if (!connection_->connected()) return;
    sync_->timer_round();
    chatroom_->retry_pulls();
}

}  // namespace ZeltCloud
