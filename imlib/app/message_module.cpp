#include "imlib/app/message_module.h"

namespace ZeltIM {

MessageModule& MessageModule::instance() {
    static MessageModule* module = new MessageModule();  // lives for the process
    return *module;
}

}  // namespace ZeltIM
