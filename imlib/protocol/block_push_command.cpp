/*
 * Maps a block, unblock or query operation on a conversation category to a push topic and mode,
 * sends it, and turns the acknowledgement status into a block state. The constructor resolves
 * topic and mode once, and send refuses when none was found. finish reads the status directly,
 * since no response body is decoded: for a query, status 1 means blocked and is reported as
 * success; for block or unblock, success means the requested state holds. A decided state is
 * written to the conversation in storage and passed to the listener with the status.
 */
#include "imlib/protocol/block_push_command.h"

#include <utility>

#include "imlib/base/log.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// One table cell: the topic sent and the mode written into failure logs.
struct BlockPushTopic {
    const char* topic;
    int32_t mode;
};

// [operation][0: person-like categories, 1: multi-party categories]
constexpr BlockPushTopic kTopics[3][2] = {
    {{"blkPPush", 0}, {"blkDPush", 2}},
    {{"unblkPPush", 1}, {"unblkDPush", 3}},
    {{"qryPPush", 4}, {"qryDPush", 5}},
};

}  // namespace

const char* CBlockPushCommand::topic_for(BlockPushOp op, int32_t category, int32_t* mode) {
    int column = -1;
    // Categories 1 and 5-8 take column 0, 2-4 column 1; for example category 3 with kUnblock gives
    // "unblkDPush" and mode 3.
    if (category == 1 || (category >= 5 && category <= 8)) column = 0;
    if (category >= 2 && category <= 4) column = 1;
    if (column < 0) return nullptr;
    // The enum's order (block, unblock, query) indexes the rows.
    const BlockPushTopic& t = kTopics[static_cast<int>(op)][column];
    if (mode) *mode = t.mode;
    return t.topic;
}

CBlockPushCommand::CBlockPushCommand(std::string target_id, int32_t category, BlockPushOp op,
                                     BizAckListener* listener)
    : target_id_(std::move(target_id)), category_(category), op_(op), listener_(listener) {
    // mode_ stays -1 when the category has no topic.
    topic_ = topic_for(op, category, &mode_);
}

bool CBlockPushCommand::send() {
    BizAckListener* listener = listener_;
    if (!topic_) {
        // Nothing would tell the server which kind of conversation this is.
        zc_log1(ZC_LOG_REASON("qry_blockpush") "no topic for category:%d", category_);
        if (listener) listener->result(kResultParameterInvalid, 0);
        return false;
    }
    const std::string target = target_id_;
    return send_request("AddUnpushPeriodI", [target](PbWriter& w) { w.set_string("startTime", target); }, topic_,
                        std::string(), "qry_blockpush", [listener](int32_t code) {
                            if (listener) listener->result(code, 0);
                        });
}

void CBlockPushCommand::finish() {
    int32_t status = this->status();
    int32_t state = 0;
    bool decided = false;
    // A query acknowledged with 1 stores kPushBlocked (100) and reports status 0; a query
    // acknowledged with 0 stores state 0.
    if (op_ == BlockPushOp::kQuery && (status == 0 || status == 1)) {
        state = status == 1 ? kPushBlocked : 0;
        status = 0;
        decided = true;
    } else if (op_ != BlockPushOp::kQuery && status == 0) {
        state = op_ == BlockPushOp::kBlock ? kPushBlocked : 0;
        decided = true;
    }
    if (decided) {
        ImDatabase& db = ImDatabase::instance();
        if (db.is_open()) db.conversations().set_block_status(target_id_, category_, state);
    }
    // The mode is logged so the failing topic can be told apart.
    if (status != kResultOk) zc_log1(ZC_LOG_CODE("qry_blockpush") "%d,m_cate:%d", status, mode_);
    if (listener_) listener_->result(status, state);
}

}  // namespace ZeltCloud
