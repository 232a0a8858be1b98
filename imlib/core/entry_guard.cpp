/*
 * Runs the steps that the builder calls recorded, always in the order listener, parameters,
 * client, database. It stops at the first failure. A parameter or client failure goes to the
 * listener's reporter when one was set, else to the log; a missing listener or a closed database
 * is only logged.
 */
#include "imlib/core/entry_guard.h"

#include "imlib/core/client.h"
#include "imlib/base/log.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

bool EntryGuard::pass() {
    if (listener_step_ && !listener_present_) {
        zc_log_reason(1, tag_, "listener NULL");
        return false;
    }
    if (!params_ok_) {
        fail(kResultParameterInvalid, "parameter invalid");
        return false;
    }
    if (needs_client_ && !ZCloudClient::current()) {
        fail(kResultClientUninitialized, "client uninitialized");
        return false;
    }
    if (needs_database_ && !ImDatabase::instance().is_open()) {
        zc_log_reason(2, tag_, "db not open");
        return false;
    }
    return true;
}

void EntryGuard::fail(int32_t code, const char* reason) {
    if (reporter_) {
        reporter_(code);
    } else {
        zc_log_reason(1, tag_, reason);
    }
}

// The body receives the process's client instance whether or not step C was asked for.
ZCloudClient& EntryGuard::target_client() { return ZCloudClient::instance(); }

}  // namespace ZeltCloud
