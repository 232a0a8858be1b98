// The four script functions that the module's listeners call (connection
// status, received messages, user status, log lines). Script thread only.
#pragma once

#include <memory>

#include "imlib/binding/zc_callback.h"

namespace ZeltIMLib {

enum class Slot { ConnectionStatus, ReceiveMessage, ReceiveStatus, Log };

// The function in the slot, or null when it is empty.
const ZCCallback* slot_function(Slot slot);
// Replaces the slot's function (null empties it).
void set_slot_function(Slot slot, std::unique_ptr<ZCCallback> fn);
// Empties every slot (environment teardown).
void clear_slots();

}  // namespace ZeltIMLib
