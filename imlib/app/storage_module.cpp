#include "imlib/app/storage_module.h"

namespace ZeltIM {

StorageModule& StorageModule::instance() {
    static StorageModule* module = new StorageModule();  // lives for the process
    return *module;
}

}  // namespace ZeltIM
