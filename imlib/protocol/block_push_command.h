// CBlockPushCommand: blocks, unblocks or queries push notifications of one
// conversation. The topic and mode follow from the operation and the
// conversation category; the block state the server confirms is recorded for
// the conversation in storage and reported to a BizAckListener.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

enum class BlockPushOp { kBlock, kUnblock, kQuery };

// Block state of a conversation whose push notifications are blocked.
constexpr int32_t kPushBlocked = 100;

class CBlockPushCommand final : public CCommand {
public:
    CBlockPushCommand(std::string target_id, int32_t category, BlockPushOp op, BizAckListener* listener);

    // Topic and mode for an operation on a category: "P" topics (modes 0, 1,
    // 4) for categories 1 and 5-8, "D" topics (modes 2, 3, 5) for 2-4; null
    // for any other category.
    static const char* topic_for(BlockPushOp op, int32_t category, int32_t* mode);

    // Refuses a category without topic with 33003 before sending.
    bool send() override;

private:
    void finish() override;

    std::string target_id_;
    int32_t category_;
    BlockPushOp op_;
    const char* topic_;
    int32_t mode_ = -1;
    BizAckListener* listener_;
};

}  // namespace ZeltCloud
