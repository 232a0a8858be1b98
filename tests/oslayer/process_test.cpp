/*
 * Tests the process helpers. split_parameters breaks a command line on blanks but keeps
 * double-quoted runs together. run_program_and_wait and start_program launch a program in a given
 * working folder; the first waits for its exit code and the second returns at once.
 */
#include "oslayer/process.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/oslayer/temp_dir.h"

using namespace ZeltOs;
using ZeltTest::read_all;
using ZeltTest::TempDir;

TEST(Process, SplitParameters) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"model=1", "url=http://h/a b"}), split_parameters("model=1  \"url=http://h/a b\" "));
    EXPECT_EQ((V{"model=2", "url=x"}), split_parameters("model=2 url=x "));
    // A pair of quotes yields one empty argument, while blanks alone yield none.
    EXPECT_EQ((V{""}), split_parameters("\"\""));
    EXPECT_EQ(V{}, split_parameters("   "));
}

TEST(Process, WaitsForExitCodeInTheWorkingFolder) {
    TempDir dir;
    struct Case {
        const char* script;
        int code;
    } cases[] = {{"pwd > where; exit 0", 0}, {"exit 1", 1}, {"exit 157", -99}, {"kill -9 $$", -1}};
    for (const Case& c : cases) {
        RunResult r = run_program_and_wait("open", "/bin/sh", std::string("-c \"") + c.script + "\"", dir.path());
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_EQ(c.code, r.exit_code) << c.script;
    }
    EXPECT_EQ(dir.path() + "\n", read_all(dir / "where"));
    // A missing program and a missing working folder both count as not started.
    EXPECT_FALSE(run_program_and_wait("open", dir / "missing", "", "").started);
    EXPECT_FALSE(run_program_and_wait("open", "/bin/sh", "-c true", dir / "no-such-folder").started);
}

TEST(Process, RunasAndRelativeProgramsStartTheSameWay) {
    TempDir dir;
    ZeltTest::write_all(dir / "prog", "#!/bin/sh\necho \"$1\" > out\nexit 3\n");
    ASSERT_EQ(0, chmod((dir / "prog").c_str(), 0755));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // Moving into dir makes the relative name prog resolve there. The old folder is restored
    // before any EXPECT, so a failing check cannot leave the process in dir.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    // The child runs in another folder; the relative name still finds the program.
    TempDir work;
    RunResult r = run_program_and_wait("runas", "prog", "hello", work.path());
    ASSERT_EQ(0, chdir(old));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ("hello\n", read_all(work / "out"));
}

TEST(Process, StartDoesNotWait) {
    TempDir dir;
    const std::string marker = dir / "done";
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_program("open", "/bin/sh", "-c \"sleep 1; touch done\"", dir.path()));
    // The call must return well before the one-second sleep ends. The loop then polls for up to
    // 100 × 50 ms = 5 s for the marker.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_NE(0, access(marker.c_str(), F_OK));
    for (int i = 0; i < 100 && access(marker.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, access(marker.c_str(), F_OK));
}
