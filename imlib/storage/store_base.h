// StoreBase: what every store over the shared connection has in common: the
// connection it runs its statements on and the lock that guards it. A store
// is bound to one connection for its life and is never copied.
#pragma once

#include "imlib/storage/store_connection.h"

namespace ZeltCloud {

class StoreBase {
public:
    StoreBase(const StoreBase&) = delete;
    StoreBase& operator=(const StoreBase&) = delete;

protected:
    explicit StoreBase(StoreConnection& connection) : conn_(connection) {}
    ~StoreBase() = default;

    using Lock = StoreConnection::Lock;

    StoreConnection& conn_;
};

}  // namespace ZeltCloud
