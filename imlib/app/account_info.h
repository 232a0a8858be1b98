// AccountInfo: a public account (type, id, name, address, extra text).
#pragma once

#include <cstdint>
#include <string>

#include "imlib/app/message_content.h"

namespace ZeltIM {

class AccountInfo : public SerializableObject {
public:
    // Every member is always written.
    std::string serialize() const override;
    // Every member present with the right type is read.
    void unserialize(const std::string& text) override;
    ~AccountInfo() override = default;

    bool operator==(const AccountInfo& o) const {
        return type == o.type && id == o.id && name == o.name && uri == o.uri && extra == o.extra;
    }

    int32_t type = 0;
    std::string id;
    std::string name;
    std::string uri;
    std::string extra;
};

}  // namespace ZeltIM
