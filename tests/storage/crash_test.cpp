// Crashes of a process that uses the database: a helper program saving and
// confirming messages is killed (SIGKILL) mid-work, and the next open must
// find every finished step kept and no message left sending.
#include <map>
#include <sstream>

#include "tests/storage/storage_fixture.h"
#include "tests/support/child_process.h"

namespace ZeltCloud {
namespace {

class CrashTest : public StorageTest {};

TEST_F(CrashTest, KilledWhileSendingLeavesNoMessageSendingAndLosesNoFinishedStep) {
    db().close();
    std::map<int32_t, int32_t> reported;  // row id -> status the child saw
    int64_t kills = 0;
    for (int lines : {40, 150, 300}) {
        SCOPED_TRACE(lines);
        {
            ChildProcess child({ZELT_SENDING_CHILD, dir_});
            ASSERT_TRUE(child.started());
            std::string line;
            auto take = [&] {
                std::istringstream in(line);
                int32_t id = 0, status = 0;
                ASSERT_TRUE(in >> id >> status) << line;
                reported[id] = status;
            };
            for (int i = 0; i < lines; ++i) {
                ASSERT_TRUE(child.read_line(&line)) << "child stopped after " << i << " lines";
                take();
            }
            ASSERT_TRUE(child.kill_hard());
            ++kills;
            // Steps it finished and reported while we were reading count too.
            while (child.read_line(&line, 0)) take();
        }
        ASSERT_TRUE(db().open(dir_, "appkey", "me"));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE send_status=10"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE_TMP"), 0);
        for (const auto& [id, status] : reported) {
            const std::string row = " FROM ZCT_MESSAGE WHERE id=" + std::to_string(id);
            ASSERT_EQ(scalar("SELECT COUNT(*)" + row), 1) << id;
            // Confirmed stays confirmed; an unconfirmed send is failed now.
            EXPECT_EQ(scalar("SELECT send_status" + row), status == kSendSent ? kSendSent : kSendFailed) << id;
        }
        // Beyond what was reported, only the step in progress at each kill
        // may have been kept.
        const int64_t rows = scalar("SELECT COUNT(*) FROM ZCT_MESSAGE");
        EXPECT_GE(rows, static_cast<int64_t>(reported.size()));
        EXPECT_LE(rows, static_cast<int64_t>(reported.size()) + kills);
        db().close();
    }
}

}  // namespace
}  // namespace ZeltCloud
