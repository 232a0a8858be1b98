// ClientStorageOps: the storage entry points whose work depends on the client
// as well as the database: saving a message the application hands over (its
// send status follows the connection, its sequence number and times the
// client's), removing a conversation (also from the server's list) and
// storing a receipt status (only while connected). The other storage entry
// points are single calls into the stores and hand over to them directly.
// The part keeps no state.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/base/types.h"

namespace ZeltCloud {

class ZCloudClient;

class ClientStorageOps {
public:
    explicit ClientStorageOps(ZCloudClient& client) : client_(client) {}
    ClientStorageOps(const ClientStorageOps&) = delete;
    ClientStorageOps& operator=(const ClientStorageOps&) = delete;

    // Stores a message saved by the application; answers its row id or -1.
    // A message to send is stored as failed while the client is not
    // connected.
    int32_t save_message(MessageRecord message);
    // Removes the conversation locally and from the user's remote list.
    bool remove_conversation(const std::string& target, int32_t category);
    // Stores the conversation's receipt status; false while not connected.
    bool set_receipt_status(const std::string& target, int32_t category, int32_t status, const std::string& data);

private:
    ZCloudClient& client_;
};

}  // namespace ZeltCloud
