// The factories of the nine built-in content classes, in registration order.
#pragma once

#include <vector>

#include "imlib/app/message_content.h"

namespace ZeltIM {

const std::vector<const MessageContentFactory*>& builtinContentFactories();

}  // namespace ZeltIM
