// StorageModule: the storage operations of the façade. It carries no state;
// its operations call the client core or the database directly.
#pragma once

#include "imlib/app/imodule.h"

namespace ZeltIM {

class StorageModule final : public IModule {
public:
    static StorageModule& instance();

private:
    StorageModule() = default;
};

}  // namespace ZeltIM
