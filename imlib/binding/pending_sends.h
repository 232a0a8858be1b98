// The messages sent by scripts whose outcome has not arrived yet, each with
// the three functions of its sendMessage call. Script thread only; searched
// from the front by send sequence (few messages are in flight).
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "imlib/app/message.h"
#include "imlib/binding/node_main_loop.h"
#include "imlib/binding/zc_callback.h"

namespace ZeltIMLib {

struct PendingSend {
    ZeltIM::Message message;  // copy of the message sendMessage returned
    int32_t send_sequence = 0;
    std::unique_ptr<ZCCallback> first;    // argument 6
    std::unique_ptr<ZCCallback> success;  // argument 7
    std::unique_ptr<ZCCallback> error;    // argument 8
    KeepAlive keep_alive;                 // the event loop waits for the outcome
};

class PendingSends {
public:
    static void add(std::unique_ptr<PendingSend> entry);
    // The first entry with that sequence (it stays in the list), or null.
    static const PendingSend* find(int32_t send_sequence);
    // Removes and returns the first entry with that sequence, or null.
    static std::unique_ptr<PendingSend> take(int32_t send_sequence);
    static size_t size();
    // Drops every entry (environment teardown).
    static void clear();
};

}  // namespace ZeltIMLib
