// The chatroom membership commands and the chatroom status pull:
// CJoinChatroomCommand ("joinChrm", or "joinChrmR" for a chatroom that must
// already exist), CQuitChatroomCommand ("exitChrm") and
// CPullChatroomStatusCommand ("pullKV"). All are QUERY packets whose target is
// the chatroom id.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CJoinChatroomCommand final : public CCommand {
public:
    // count: recent messages wanted on entry (negative: none unless a pull
    // time is known); existing: join only a chatroom that already exists.
    CJoinChatroomCommand(std::string chatroom_id, int32_t count, bool existing, PublishAckListener* listener);
    bool send() override;

private:
    void finish() override;

    std::string chatroom_id_;
    int32_t count_;
    bool existing_;
    PublishAckListener* listener_;
};

// Whatever the server answers, the chatroom's local messages, conversation
// and (when kept) key-value status are removed.
class CQuitChatroomCommand final : public CCommand {
public:
    CQuitChatroomCommand(std::string chatroom_id, int32_t category, PublishAckListener* listener);
    bool send() override;

private:
    void finish() override;

    std::string chatroom_id_;
    int32_t category_;
    PublishAckListener* listener_;
};

// Pulls the chatroom's key-value status newer than `version` and stores it
// with the new version. No listener.
class CPullChatroomStatusCommand final : public CCommand {
public:
    CPullChatroomStatusCommand(std::string chatroom_id, int64_t version);
    bool send() override;

private:
    void on_success() override;
    void finish() override;

    std::string chatroom_id_;
    int64_t version_;
};

}  // namespace ZeltCloud
