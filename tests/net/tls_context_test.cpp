// The TLS contexts the process keeps: one per CA file, shared by every
// channel that trusts that file, made again once the file changes, and never
// kept when the file cannot be read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imlib/net/tls_context.h"
#include "tests/support/test_ca.h"

namespace ZeltCloud {
namespace {

namespace fs = std::filesystem;

class TlsContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelt_tls_context_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ + "/first");
        fs::create_directories(dir_ + "/second");
        first_ = std::make_unique<ZeltTest::TestCa>(dir_ + "/first");
        second_ = std::make_unique<ZeltTest::TestCa>(dir_ + "/second");
        ASSERT_TRUE(first_->ok());
        ASSERT_TRUE(second_->ok());
    }
    void TearDown() override {
        first_.reset();
        second_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Puts a copy of `from` at `to` the way a rotation does: a new file
    // renamed over the old one.
    static void replace(const std::string& from, const std::string& to) {
        fs::copy_file(from, to + ".new", fs::copy_options::overwrite_existing);
        fs::rename(to + ".new", to);
    }

    std::string dir_;
    std::unique_ptr<ZeltTest::TestCa> first_;
    std::unique_ptr<ZeltTest::TestCa> second_;
};

TEST_F(TlsContextTest, ChannelsTrustingTheSameFileShareOneContextFromAnyThread) {
    const std::string file = dir_ + "/ca.pem";
    replace(first_->ca_file(), file);
    std::string error;
    const std::shared_ptr<TlsContext> one = TlsContext::shared(file, &error);
    ASSERT_NE(one, nullptr) << error;

    std::vector<std::shared_ptr<TlsContext>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s, &file] { s = TlsContext::shared(file, nullptr); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, one);

    // Another file has a context of its own.
    const std::shared_ptr<TlsContext> other = TlsContext::shared(second_->ca_file(), &error);
    ASSERT_NE(other, nullptr) << error;
    EXPECT_NE(other, one);
    EXPECT_EQ(TlsContext::shared(second_->ca_file(), nullptr), other);
}

TEST_F(TlsContextTest, AChangedFileIsLoadedAgain) {
    const std::string file = dir_ + "/ca.pem";
    replace(first_->ca_file(), file);
    const std::shared_ptr<TlsContext> before = TlsContext::shared(file, nullptr);
    ASSERT_NE(before, nullptr);

    replace(second_->ca_file(), file);
    const std::shared_ptr<TlsContext> after = TlsContext::shared(file, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(TlsContext::shared(file, nullptr), after);
}

TEST_F(TlsContextTest, AFileThatCannotBeReadIsNotKept) {
    const std::string file = dir_ + "/late.pem";
    std::string error;
    EXPECT_EQ(TlsContext::shared(file, &error), nullptr);
    EXPECT_EQ(error.rfind(file + ": ", 0), 0u) << error;

    // Once it is there, the next channel loads it.
    replace(first_->ca_file(), file);
    EXPECT_NE(TlsContext::shared(file, nullptr), nullptr);
}

}  // namespace
}  // namespace ZeltCloud
