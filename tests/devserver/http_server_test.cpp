/*
 * Drives the development HTTP server end to end over loopback. Each test starts a server and sets
 * fixed replies, a served folder or a handler, then sends raw HTTP/1.1 requests through round_trip
 * and compares the bytes it gets back. Every expected reply carries Connection: close, so
 * round_trip reads until the peer closes and treats that as the whole answer. The server also
 * records each request, and request_count and requests let the tests check what was parsed. These
 * tests make configuration calls both before and after start.
 */
#include "devserver/http/http_server.h"
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace ZeltDev;

namespace {

// Sends one raw request to the server and returns everything it answers.
std::string round_trip(uint16_t port, const std::string& request) {
    // connect_loopback gives a negative descriptor on failure; the sentinel text then makes any
    // reply comparison fail with a readable value.
    const int fd = ZeltCloud::connect_loopback(port);
    if (fd < 0) return "connect failed";
    (void)!send(fd, request.data(), request.size(), 0);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    close(fd);
    return out;
}

std::string get(uint16_t port, const std::string& target) {
    // A minimal GET with a Host header and the blank line that ends the headers; target goes
    // verbatim into the request line, so it may carry a query string or percent escapes.
    return round_trip(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
}

}  // namespace

TEST(HttpServer, RepliesWithExactMissingOrWrongLength) {
    HttpServer server;
    ASSERT_TRUE(server.start());
    // The four replies share one five-byte body and differ only in content_length; the expected
    // texts show the body is sent unchanged whatever length is announced.
    HttpReply exact = HttpReply::text(200, "abcde");
    HttpReply none = exact;
    // With -2 the expected reply has no Content-Length header at all.
    none.content_length = -2;
    HttpReply longer = exact;
    longer.content_length = 9;  // body shorter than announced
    HttpReply shorter = exact;
    shorter.content_length = 2;  // body longer than announced
    server.set_reply("/exact", exact);
    server.set_reply("/none", none);
    server.set_reply("/longer", longer);
    server.set_reply("/shorter", shorter);
    struct Case {
        const char* path;
        const char* reply;
    } cases[] = {
        {"/exact", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nabcde"},
        {"/none?q=1", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcde"},
        {"/longer", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nabcde"},
        {"/shorter", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nabcde"},
        {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found"},
    };
    // /missing has no reply set and gets a 404 whose body "not found" is 9 bytes, matching its
    // Content-Length.
    for (const Case& c : cases) EXPECT_EQ(c.reply, get(server.port(), c.path)) << c.path;
    // All five requests are counted, the unconfigured /missing one included.
    ASSERT_EQ(5u, server.request_count());
    // requests() keeps arrival order, so index 1 is the /none?q=1 request; its target keeps the
    // query and query holds the text after '?'.
    EXPECT_EQ("/none?q=1", server.requests()[1].target);
    EXPECT_EQ("q=1", server.requests()[1].query);
}

TEST(HttpServer, ServesFolderButNothingOutsideIt) {
    // A directory per process id keeps parallel runs from sharing files; "secret" sits one level
    // above the served "pub" folder, so any escape from the root is visible.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zelt-http-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "pub");
    std::ofstream(dir / "pub" / "a b.zip") << "zipdata";
    std::ofstream(dir / "secret") << "secret";
    HttpServer server;
    server.serve_folder((dir / "pub").string());
    ASSERT_TRUE(server.start());
    // Both %20 and '+' decode to a space, so each request reaches the file "a b.zip".
    EXPECT_NE(std::string::npos, get(server.port(), "/a%20b.zip").find("\r\n\r\nzipdata"));
    EXPECT_NE(std::string::npos, get(server.port(), "/a+b.zip").find("\r\n\r\nzipdata"));
    // Plain and percent-encoded ".." both get 403, so decoding happens before the root check.
    EXPECT_EQ(0u, get(server.port(), "/../secret").find("HTTP/1.1 403"));
    EXPECT_EQ(0u, get(server.port(), "/%2e%2e/secret").find("HTTP/1.1 403"));
    // An escape with non-hex digits is answered as a bad request instead of being looked up.
    EXPECT_EQ(0u, get(server.port(), "/%zz").find("HTTP/1.1 400"));
    std::filesystem::remove_all(dir);
}

TEST(HttpServer, HandlerSeesRequestBody) {
    HttpServer server;
    // The handler echoes the method, a header looked up by a lowercase name though the client sent
    // "Content-Type", and the body, so one reply shows all three were parsed.
    server.set_handler("/check", [](const HttpRequest& r) {
        return HttpReply::text(200, r.method + ":" + r.header("content-type") + ":" + r.body);
    });
    ASSERT_TRUE(server.start());
    // Content-Length 7 matches the seven characters of {"a":1}; the server reads exactly that many
    // bytes after the headers before calling the handler.
    std::string reply = round_trip(server.port(),
                                 "POST /check HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n"
                                 "{\"a\":1}");
    EXPECT_NE(std::string::npos, reply.find("\r\n\r\nPOST:application/json:{\"a\":1}"));
}

TEST(HttpServer, StopCutsASlowBodyShort) {
    HttpServer server;
    // A 100-byte body sent in 10-byte chunks with a 60 s pause after each would take minutes to
    // finish, so the test passes only if stop interrupts the pause.
    HttpReply slow = HttpReply::text(200, std::string(100, 'x'));
    slow.chunk_size = 10;
    slow.chunk_delay_ms = 60000;
    server.set_reply("/slow", slow);
    ASSERT_TRUE(server.start());
    std::string reply;
    std::thread client([&] { reply = get(server.port(), "/slow"); });
    while (server.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait loop above ran until the request was recorded, so stop runs while the reply is
    // being written and timing starts only here.
    auto t0 = std::chrono::steady_clock::now();
    server.stop();
    client.join();
    // Five seconds is far below the chunk delay, so meeting it shows stop did not wait out the
    // pause.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(std::string::npos, reply.find("Content-Length: 100"));
    // The headers announce 100 bytes, but only the first 10-byte chunk follows the blank line
    // before the connection is cut.
    EXPECT_EQ(10u, reply.size() - reply.find("\r\n\r\n") - 4);
}
