// The link over TLS: the client against the development server's TLS listener
// with certificates from a throwaway CA made at run time. A connection whose
// certificate is not accepted fails with its own code and log line and never
// reaches the link server; a plain server behind a TLS address fails like any
// connection that cannot be made. Time moves only when a test advances the
// manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "devserver/link/link_server.h"
#include "imlib/base/result_codes.h"
#include "imlib/core/client.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/work.h"
#include "imlib/storage/storage_records.h"
#include "tests/core/client_test_support.h"
#include "tests/support/test_ca.h"
#include "tests/support/waitable_recorder.h"

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;
using testing_support::LogCapture;
using testing_support::TempDir;

constexpr int64_t kStart = 1700000000000LL;

// Everything the client tells its listeners, for the test thread to wait on.
class Listener : public ConnectAckListener,
                 public MessageListener,
                 public PublishAckListener,
                 public ZeltTest::WaitableRecorder {
public:
    struct Connect {
        int32_t code;
        int32_t sub_code;
    };
    void onConnectResult(int32_t code, const std::string&, int32_t value1, int32_t, const std::string&) override {
        record([&] { connects.push_back({code, value1}); });
    }
    void onStorageReady(int32_t) override {}
    void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t, int32_t) override {
        record([&] {
            for (const MessageRecord* r : records) synced.push_back(*r);
        });
    }
    void onReceived(const MessageRecord& r, int32_t, int32_t, int32_t, int32_t) override {
        record([&] { pushed.push_back(r); });
    }
    void result(int32_t status, const std::string& uid, int64_t) override {
        record([&] { sends.push_back({status, uid}); });
    }

    std::vector<Connect> connects;
    std::vector<MessageRecord> synced;
    std::vector<MessageRecord> pushed;
    std::vector<std::pair<int32_t, std::string>> sends;
};

// Lives for the process: the client keeps its listeners.
Listener& listener() {
    static Listener* l = new Listener();
    return *l;
}

ManualClock& shared_clock() {
    static ManualClock* c = new ManualClock(kStart);
    return *c;
}

class TlsLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.set_wall_ms(kStart);
        ASSERT_TRUE(ca_.ok());
        ASSERT_NE(ZCloudClient::init("appkey", "app", "pc", dir_.path().c_str()), nullptr);
        ZCloudClient::reg_msg("ZC:TxtMsg", 3);
        ZCloudClient::set_msg_listener(&listener());
    }
    void TearDown() override {
        testing_support::end_channels();
        if (server_) server_->stop();
    }

    void start_server(const ZeltTest::CertFiles& cert) {
        ZeltDev::LinkServerOptions options;
        options.messaging = true;
        options.tls_cert = cert.cert;
        options.tls_key = cert.key;
        server_ = std::make_unique<ZeltDev::LinkServer>(options);
        ASSERT_TRUE(server_->start());
        ASSERT_NE(server_->tls_port(), 0);
    }

    // Connects and waits for the outcome, moving the clock a second at a
    // time while none has come (connect time-outs count on it).
    Listener::Connect connect(const std::string& user, const ServerEntry& entry, const std::string& ca_file) {
        const size_t before = listener().read([] { return listener().connects.size(); });
        ConnectOptions options;
        options.tls_ca_file = ca_file;
        const std::string token = user + "#" + std::to_string(++connects_);
        ZCloudClient::connect(token.c_str(), &entry, 1, user.c_str(), &listener(), "sdk", options);
        for (int i = 0; i < 60; ++i) {
            if (listener().wait([&] { return listener().connects.size() > before; }, milliseconds(200))) break;
            clock_.advance(1000);
        }
        return listener().read([&] {
            return listener().connects.size() > before ? listener().connects.back() : Listener::Connect{-1, -1};
        });
    }
    ServerEntry tls_entry(const std::string& host) const {
        ServerEntry e{host, server_->tls_port()};
        e.tls = true;
        return e;
    }

    ManualClock& clock_ = shared_clock();
    ScopedClock scoped_{&clock_};
    TempDir dir_;
    ZeltTest::TestCa ca_{dir_.path()};
    std::unique_ptr<ZeltDev::LinkServer> server_;
    int connects_ = 0;
};

TEST_F(TlsLinkTest, SendAndSyncThroughTheTlsListener) {
    start_server(ca_.issue("server", "localhost"));
    LogCapture log;

    // bob sends to alice, who is offline.
    ASSERT_EQ(connect("bob", tls_entry("localhost"), ca_.ca_file()).code, 0);
    ASSERT_TRUE(log.count_prefix("P-reason-C;;;tls_connect;;;localhost:") > 0);
    const int32_t id = ZCloudClient::save_msg("alice", 1, "ZC:TxtMsg", "bob", "{\"content\":\"over tls\"}", false, 0,
                                              kSendSending, 0, "over tls", "");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(ZCloudClient::send_msg(1, "alice", 0, "ZC:TxtMsg", "{\"content\":\"over tls\"}", "", "", id, nullptr,
                                       0, &listener(), false));
    ASSERT_TRUE(listener().wait([] { return !listener().sends.empty(); }));
    EXPECT_EQ(listener().read([] { return listener().sends[0].first; }), 0);
    EXPECT_EQ(listener().read([] { return listener().sends[0].second.rfind("MSG-", 0); }), 0u);
    testing_support::end_channels();

    // alice signs in and takes the message by sync.
    ASSERT_EQ(connect("alice", tls_entry("localhost"), ca_.ca_file()).code, 0);
    ASSERT_TRUE(listener().wait([] { return !listener().synced.empty(); }));
    const MessageRecord got = listener().read([] { return listener().synced[0]; });
    EXPECT_EQ(got.target_id, "bob");
    EXPECT_EQ(got.content, "{\"content\":\"over tls\"}");
    // The frames inside TLS are the plain link's: the server read both
    // sessions' CONNECT, the PUBLISH and the sync query.
    const ZeltDev::LinkStats stats = server_->stats();
    EXPECT_EQ(stats.connects, 2);
    EXPECT_EQ(stats.publishes, 1);
    EXPECT_GE(stats.queries, 1);
    EXPECT_EQ(stats.bad_digests, 0);
}

TEST_F(TlsLinkTest, CaFileFromTheEnvironmentWhenTheOptionsNameNone) {
    start_server(ca_.issue("server", "127.0.0.1"));
    ::setenv(kTlsCaFileVariable, ca_.ca_file().c_str(), 1);
    const Listener::Connect result = connect("alice", tls_entry("127.0.0.1"), "");
    ::unsetenv(kTlsCaFileVariable);
    EXPECT_EQ(result.code, 0);
}

TEST_F(TlsLinkTest, CertificatesThatDoNotVerifyAreRefused) {
    struct Case {
        const char* name;
        ZeltTest::CertFiles cert;
        bool ca_file;        // trust the test CA's file; else the system's store
        const char* reason;  // part of the certificate check's text
    };
    const Case cases[] = {
        {"another host name", ca_.issue("other", "other.example"), true, "mismatch"},
        {"expired", ca_.issue("old", "localhost", true), true, "expired"},
        {"self-signed, no CA file", ca_.self_signed("self", "localhost"), false, "self"},
        {"signed by a CA nobody named", ca_.issue("unknown", "localhost"), false, "issuer"},
    };
    ::unsetenv(kTlsCaFileVariable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_server(c.cert);
        LogCapture log;
        const Listener::Connect result = connect("alice", tls_entry("localhost"), c.ca_file ? ca_.ca_file() : "");
        EXPECT_EQ(result.code, kResultTlsNotVerified);
        EXPECT_EQ(result.sub_code, kSockTlsVerifyFailed);
        EXPECT_EQ(log.count_prefix("P-code-C;;;tls_verify;;;"), 1u);
        // The channel's worker may still be logging its end.
        EXPECT_TRUE(log.any([&](const LogCapture::Line& l) {
            return l.text.rfind("P-code-C;;;tls_verify;;;", 0) == 0 && l.text.find(c.reason) != std::string::npos;
        }));
        EXPECT_EQ(server_->stats().connections, 0);  // nothing passed on to the link side
        testing_support::end_channels();
        server_->stop();
    }
}

TEST_F(TlsLinkTest, PlainServerBehindATlsAddressFailsWithoutFallingBack) {
    start_server(ca_.issue("server", "localhost"));
    ServerEntry plain{"localhost", server_->port()};
    plain.tls = true;
    LogCapture log;
    const Listener::Connect result = connect("alice", plain, ca_.ca_file());
    EXPECT_EQ(result.code, kResultConnectFailed);
    EXPECT_TRUE(result.sub_code == kSockTlsHandshakeFailed || result.sub_code == kSockTimedOut) << result.sub_code;
    EXPECT_EQ(server_->stats().connects, 0);  // no CONNECT in the clear
}

TEST_F(TlsLinkTest, UnreadableCaFileFailsAsUnverified) {
    start_server(ca_.issue("server", "localhost"));
    LogCapture log;
    const Listener::Connect result = connect("alice", tls_entry("localhost"), dir_.path() + "/missing.pem");
    EXPECT_EQ(result.code, kResultTlsNotVerified);
    EXPECT_EQ(log.count_prefix("P-code-C;;;tls_ca;;;"), 1u);
    EXPECT_EQ(server_->stats().connections, 0);
}

}  // namespace
}  // namespace ZeltCloud
