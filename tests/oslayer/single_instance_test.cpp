/*
 * Tests SingleInstanceLock, a named lock held in a file under XDG_RUNTIME_DIR. A second holder of
 * the same name is refused while the first lives, while locks of other names are independent. A
 * lock ends when its owner is destroyed or its process is killed.
 */
#include "oslayer/single_instance.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/oslayer/temp_dir.h"

using namespace ZeltOs;

class SingleInstance : public ::testing::Test {
protected:
    // Pointing the runtime folder at a fresh temp folder keeps each test's lock files apart.
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
    ZeltTest::TempDir dir_;
};

TEST_F(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds) {
    {
        SingleInstanceLock first("keshupdate");
        ASSERT_TRUE(first.acquired());
        EXPECT_EQ(dir_ / "keshupdate.lock", first.path());
        SingleInstanceLock second("keshupdate");
        EXPECT_FALSE(second.acquired());
        SingleInstanceLock other("TarvekOrrelinLauncher");
        EXPECT_TRUE(other.acquired());
    }
    SingleInstanceLock again("keshupdate");
    EXPECT_TRUE(again.acquired());
}

TEST_F(SingleInstance, LockEndsWithAKilledProcess) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstanceLock held("keshupdate");
        char c = held.acquired() ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    // Waits until the child reports that it took the lock, so the refusal checked next is caused
    // by the child.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('1', c);
    EXPECT_FALSE(SingleInstanceLock("keshupdate").acquired());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(SingleInstanceLock("keshupdate").acquired());
    close(ready[0]);
    close(ready[1]);
}
