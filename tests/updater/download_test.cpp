#include "updater/download.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "devserver/http/http_server.h"
#include "clock/clock.h"
#include "devserver/tls/tls_terminator.h"
#include "oslayer/trusted_ca.h"
#include "tests/support/test_ca.h"
#include "tests/oslayer/temp_dir.h"
#include "updater/address.h"

using namespace ZeltUpdate;
using ZeltDev::HttpReply;
using ZeltDev::HttpServer;
using ZeltTest::TempDir;

namespace {

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
        ASSERT_TRUE(server_.start());
    }
    bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
    HttpServer server_;
    TempDir dir_;
};

}  // namespace

TEST(Address, EncodesLikeTheServerExpects) {
    std::setlocale(LC_ALL, "C.UTF-8");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://h:8080/pkg/a b中.zip", "http://h:8080/pkg/a+b%E4%B8%AD.zip"},
        {"http://h/a%20b%E4.zip", "http://h/a%20b%E4.zip"},  // already encoded: unchanged
        {"https://h/x=1!~*'(),-.zip", "https://h/x=1!~*'(),-.zip"},
        {"http://h/a?b&c#d_e", "http://h/a%3Fb%26c%23d%5Fe"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, encode_address(c.in)) << c.in;
    EXPECT_TRUE(is_http_address("HTTPS://h/x"));
    EXPECT_FALSE(is_http_address("ftp://h/x"));
    EXPECT_FALSE(is_http_address("httpx://h/x"));
}

TEST_F(Download, ResultsAndLeftoverFiles) {
    const std::string body(20000, 'z');
    auto with_length = [&](long long length) {
        HttpReply r = HttpReply::text(200, body);
        r.content_length = length;
        return r;
    };
    server_.set_reply("/ok.zip", with_length(-1));
    server_.set_reply("/nolength.zip", with_length(-2));
    server_.set_reply("/short.zip", with_length(30000));  // body shorter than announced
    server_.set_reply("/long.zip", with_length(10000));   // body longer than announced
    server_.set_reply("/empty.zip", HttpReply::text(200, ""));
    HttpReply moved = HttpReply::text(302, "");
    moved.headers.push_back({"Location", "/ok.zip"});
    server_.set_reply("/moved.zip", moved);
    struct Case {
        std::string address;
        int result;
    } cases[] = {
        {server_.url("/ok.zip"), 0},
        {server_.url("/moved.zip"), 0},
        {server_.url("/empty.zip"), 0},
        {server_.url("/nolength.zip"), -3},
        {server_.url("/short.zip"), -3},
        {server_.url("/long.zip"), -3},
        {server_.url("/missing.zip"), -4},
    };
    for (const Case& c : cases) {
        const std::string local = dir_ / "pkg.zip";
        ZeltTest::write_all(local, "old contents that must go");
        EXPECT_EQ(c.result, download(c.address, local, nullptr)) << c.address;
        if (c.result == 0) {
            EXPECT_EQ(c.address.find("empty") != std::string::npos ? "" : body, ZeltTest::read_all(local));
        } else {
            EXPECT_FALSE(exists(local)) << c.address;
        }
    }
}

TEST_F(Download, FailuresBeforeAnyData) {
    const size_t before = server_.request_count();
    EXPECT_EQ(-1, download("ftp://127.0.0.1:" + std::to_string(server_.port()) + "/a.zip", dir_ / "a", nullptr));
    EXPECT_EQ(before, server_.request_count());  // nothing was sent

    server_.set_reply("/ok.zip", HttpReply::text(200, "data"));
    EXPECT_EQ(-2, download(server_.url("/ok.zip"), dir_ / "no/such/folder/a.zip", nullptr));

    // A port where nobody listens: take a free one and close it again.
    HttpServer gone;
    ASSERT_TRUE(gone.start());
    std::string url = gone.url("/a.zip");
    gone.stop();
    EXPECT_EQ(-11, download(url, dir_ / "a.zip", nullptr));
    EXPECT_FALSE(exists(dir_ / "a.zip"));
}

TEST_F(Download, SendsTheEncodedAddress) {
    server_.set_reply("/pkg/a+b%E4%B8%AD.zip", HttpReply::text(200, "x"));
    EXPECT_EQ(0, download(server_.url("/pkg/a b中.zip"), dir_ / "a.zip", nullptr));
    ASSERT_EQ(1u, server_.request_count());
    EXPECT_EQ("/pkg/a+b%E4%B8%AD.zip", server_.requests()[0].target);
}

TEST_F(Download, RepaintsOnlyWhenTheBarMovedByTheStep) {
    struct Case {
        size_t bytes;
        int step;
    } cases[] = {{1u << 20, 20}, {20u << 20, 1}};  // 128 and 2560 blocks
    for (const Case& c : cases) {
        EXPECT_EQ(c.step, repaint_step(double(c.bytes) / kDownloadBlock));
        server_.set_reply("/p.zip", HttpReply::text(200, std::string(c.bytes, 'p')));
        UpdateView view;
        ASSERT_EQ(0, download(server_.url("/p.zip"), dir_ / "p.zip", &view));
        const double per_block = view.bar_length() * double(kDownloadBlock) / double(c.bytes);
        EXPECT_NEAR(view.bar_length(), view.position(), 1e-6);
        // A repaint each time the bar moved by more than the step: the number of
        // blocks per repaint is the smallest count whose pixels exceed the step.
        const int blocks_per_repaint = int(c.step / per_block) + 1;
        EXPECT_EQ(int(c.bytes / kDownloadBlock) / blocks_per_repaint, view.repaint_count()) << c.bytes;
        EXPECT_EQ("100%", view.percent());
    }
    EXPECT_EQ(1, repaint_step(5000));
    EXPECT_EQ(10, repaint_step(399.9));
    EXPECT_EQ(5, repaint_step(400));
    EXPECT_EQ(2, repaint_step(1599));
}

TEST_F(Download, StalledTransferIsAbandonedByTheClock) {
    ZeltCloud::ManualClock manual;
    ZeltCloud::ScopedClock scoped(&manual);
    HttpReply slow = HttpReply::text(200, std::string(4000, 's'));
    slow.chunk_size = 1000;
    slow.chunk_delay_ms = 60000;
    server_.set_reply("/slow.zip", slow);
    std::atomic<int> result{1};
    std::thread t([&] { result = download(server_.url("/slow.zip"), dir_ / "s.zip", nullptr); });
    // The server sends 1000 bytes and then nothing for a minute of real time;
    // moving the clock on ends the transfer long before that.
    for (int i = 0; i < 300 && result == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        manual.advance(kDownloadStallMs + 1000);
    }
    t.join();
    EXPECT_EQ(-11, result);
    EXPECT_FALSE(exists(dir_ / "s.zip"));
    server_.stop();
}

TEST_F(Download, HttpsTrustsOnlyAValidCertificateForTheHost) {
    ZeltTest::TestCa ca(dir_.path());
    ASSERT_TRUE(ca.ok());
    server_.set_reply("/p.zip", HttpReply::text(200, "package bytes"));
    struct Case {
        const char* what;
        ZeltTest::CertFiles cert;
        bool trust_test_ca;
        bool accepted;
    } cases[] = {
        {"issued for the host, test CA trusted", ca.issue("good", "127.0.0.1"), true, true},
        {"issued for the host, system store only", ca.issue("good2", "127.0.0.1"), false, false},
        {"issued for another host", ca.issue("other", "updates.example.org"), true, false},
        {"expired", ca.issue("old", "127.0.0.1", true), true, false},
        {"self-signed", ca.self_signed("self", "127.0.0.1"), true, false},
    };
    for (const Case& c : cases) {
        ZeltDev::TlsTerminator tls;
        ASSERT_TRUE(tls.start(c.cert.cert, c.cert.key, server_.port())) << c.what;
        if (c.trust_test_ca) setenv(ZeltOs::kCaFileVariable, ca.ca_file().c_str(), 1);
        else unsetenv(ZeltOs::kCaFileVariable);
        const size_t before = server_.request_count();
        const std::string file = dir_ / "out.zip";
        const int rc = download("https://127.0.0.1:" + std::to_string(tls.port()) + "/p.zip", file, nullptr);
        if (c.accepted) {
            EXPECT_EQ(kDownloadOk, rc) << c.what;
            EXPECT_EQ("package bytes", ZeltTest::read_all(file)) << c.what;
        } else {
            EXPECT_EQ(kDownloadFailed, rc) << c.what;
            EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
            EXPECT_EQ(before, server_.request_count()) << c.what;  // nothing was asked
        }
        ::unlink(file.c_str());
    }
    unsetenv(ZeltOs::kCaFileVariable);
}
