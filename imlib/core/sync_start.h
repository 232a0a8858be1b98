// SyncStart: why an inbox sync is asked for, and how it starts.
#pragma once

namespace ZeltCloud {

struct SyncStart {
    bool reset = false;          // forget a sync that seems to be running
    bool after_connect = false;  // the first request after a connect
    bool user_changed = false;   // the signed-in user changed: sync times start from 0
    bool periodic = false;       // asked for by the client's timer

    // The first sync of a session.
    static SyncStart on_connect(bool user_changed) { return {true, true, user_changed, false}; }
    // No sync happened for a while.
    static SyncStart on_timer() { return {true, false, false, true}; }
    // Whatever seems to be running, sync now.
    static SyncStart forced() { return {true, false, false, false}; }
};

}  // namespace ZeltCloud
