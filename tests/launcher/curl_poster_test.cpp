// The version check's HTTP client against the loopback development server:
// what goes out, what comes back, and how transport failures are coded.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "devserver/http/http_server.h"
#include "devserver/tls/tls_terminator.h"
#include "launcher/curl_poster.h"
#include "launcher/version_reply.h"
#include "oslayer/trusted_ca.h"
#include "tests/launcher/temp_folder.h"
#include "tests/support/loopback.h"
#include "tests/support/test_ca.h"

using namespace ZeltLauncher;

namespace {

// Each test gets a fresh loopback HttpServer and CurlPoster; the assertion aborts the test before
// any post if the server could not start.
class LauncherHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // Overwrites any inherited value and exempts every loopback spelling, so a proxy set in
        // the environment cannot intercept requests to the local server or the TLS terminator.
        setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
        ASSERT_TRUE(server_.start());
    }
    int post(const std::string& url, std::string* reply) {
        // Every test sends the same two headers and body, so results differ only by URL and server
        // behaviour; the return value is the poster's outcome code, where 0 means a reply was
        // read.
        return poster_.post(url, {"Accept:application/json;", "Content-Type:application/json;charset=utf-8;"},
                            "{\"a\":1}", reply);
    }
    ZeltDev::HttpServer server_;
    CurlPoster poster_;
};

// A loopback port nobody listens on.
uint16_t closed_port() { return ZeltCloud::closed_loopback_port(); }

}  // namespace

TEST_F(LauncherHttp, PostsBodyWithHeadersAndReadsReply) {
    // 100000 bytes cannot arrive in one read, so an exact match shows the reply is appended across
    // chunks, not overwritten.
    std::string big(100000, 'r');  // several reads
    server_.set_reply("/check", ZeltDev::HttpReply::text(200, big));
    std::string reply;
    EXPECT_EQ(post(server_.url("/check?q=1"), &reply), 0);
    EXPECT_EQ(reply, big);
    ASSERT_EQ(server_.request_count(), 1u);
    ZeltDev::HttpRequest req = server_.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/check?q=1");
    EXPECT_EQ(req.body, "{\"a\":1}");
    EXPECT_EQ(req.header("Accept"), "application/json;");
    EXPECT_EQ(req.header("Content-Type"), "application/json;charset=utf-8;");
    // header() yields "" for an absent header, so this checks that no Expect header was sent.
    EXPECT_EQ(req.header("Expect"), "");
}

// The reply body is read whatever the HTTP status; judging it is the
// caller's business.
TEST_F(LauncherHttp, ErrorStatusStillDeliversBody) {
    server_.set_reply("/check", ZeltDev::HttpReply::text(503, "busy"));
    std::string reply;
    EXPECT_EQ(post(server_.url("/check"), &reply), 0);
    EXPECT_EQ(reply, "busy");
}

TEST_F(LauncherHttp, TransportFailureCodes) {
    ZeltDev::HttpReply cut = ZeltDev::HttpReply::text(200, "{\"code\":");
    // The declared length is larger than the eight body bytes, so the read ends early; with /huge,
    // one byte over kMaxReplyBytes, this covers two ways of getting kOutcomeTransportError.
    cut.content_length = 1000;  // the connection closes long before
    server_.set_reply("/cut", cut);
    server_.set_reply("/huge", ZeltDev::HttpReply::text(200, std::string(kMaxReplyBytes + 1, 'x')));
    const std::pair<std::string, int> cases[] = {
        {"ftp://127.0.0.1/check", kOutcomeBadScheme},
        {"127.0.0.1/check", kOutcomeBadScheme},
        {"http://", kOutcomeNoRequest},
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/check", kOutcomeSendFailed},
        {server_.url("/cut"), kOutcomeTransportError},
        {server_.url("/huge"), kOutcomeTransportError},
    };
    for (const auto& c : cases) {
        // Pre-filled so that the check below proves every failure empties the reply.
        std::string reply = "stale";
        EXPECT_EQ(post(c.first, &reply), c.second) << c.first;
        EXPECT_EQ(reply, "") << c.first;
    }
}

TEST_F(LauncherHttp, HttpsAcceptsTheTrustedCaAndRefusesOthers) {
    ZeltLauncherTest::TempFolder dir;
    ZeltTest::TestCa ca(dir.path());
    ASSERT_TRUE(ca.ok());
    server_.set_reply("/check", ZeltDev::HttpReply::text(200, "{\"code\":200}"));
    struct Case {
        const char* what;
        ZeltTest::CertFiles cert;
        bool accepted;
    } cases[] = {
        {"issued by the trusted CA", ca.issue("good", "127.0.0.1"), true},
        {"self-signed", ca.self_signed("self", "127.0.0.1"), false},
    };
    // Set once before the loop so both cases use the same test CA file, and unset afterwards so
    // later tests do not inherit it.
    setenv(ZeltOs::kCaFileVariable, ca.ca_file().c_str(), 1);
    for (const Case& c : cases) {
        // A new terminator per case serves that case's certificate and forwards to server_'s plain
        // port, so the URL uses tls.port().
        ZeltDev::TlsTerminator tls;
        ASSERT_TRUE(tls.start(c.cert.cert, c.cert.key, server_.port())) << c.what;
        std::string reply;
        const int rc = post("https://127.0.0.1:" + std::to_string(tls.port()) + "/check", &reply);
        // A refused certificate gives kOutcomeSendFailed, the same code as a closed port, and
        // leaves the reply empty.
        EXPECT_EQ(c.accepted ? 0 : int(kOutcomeSendFailed), rc) << c.what;
        EXPECT_EQ(c.accepted ? "{\"code\":200}" : "", reply) << c.what;
    }
    unsetenv(ZeltOs::kCaFileVariable);
}
