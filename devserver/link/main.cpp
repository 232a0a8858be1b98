// zelt_devserver: runs the development server's link side, with its messaging
// side, on loopback until interrupted.
// Usage: zelt_devserver [--port N] [--env 0|1] [--delivery auto|push|notify] [--batch N] [--echo]
//                       [--tls-cert FILE --tls-key FILE [--tls-port N]]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>

#include "devserver/link/link_server.h"

namespace {
// Set only by on_signal and polled every 100 ms by the wait loop in main, so the handler does no
// more than this one store.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr const char* kUsage =
    "usage: zelt_devserver [--port N] [--env 0|1] [--delivery auto|push|notify] [--batch N] [--echo]\n"
    "                      [--tls-cert FILE --tls-key FILE [--tls-port N]]\n";
}  // namespace

// Parses the flags, starts the server, adds two accounts, waits for SIGINT or SIGTERM, then stops
// and prints the totals.
int main(int argc, char** argv) {
    ZeltDev::LinkServerOptions options;
    // Messaging is on unless --echo appears anywhere on the line, because no other flag turns it
    // back on.
    options.messaging = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value flag given as the last argument has no value, so it falls through to the usage
        // message.
        if ((arg == "--port" || arg == "--env" || arg == "--batch" || arg == "--tls-port") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // One check covers all four numeric flags. For example "--port 70000" exceeds 65535,
            // "--env 2" and "--batch 0" are out of their ranges, and "80x" leaves *end on 'x';
            // each exits with status 2.
            if (*end != '\0' || v < 0 || v > 65535 || (arg == "--env" && v > 1) || (arg == "--batch" && v < 1)) {
                std::fprintf(stderr, "zelt_devserver: bad value for %s\n", arg.c_str());
                return 2;
            }
            if (arg == "--port") options.port = static_cast<uint16_t>(v);
            else if (arg == "--tls-port") options.tls_port = static_cast<uint16_t>(v);
            else if (arg == "--env") options.environment = static_cast<int>(v);
            else options.batch = static_cast<size_t>(v);
        } else if (arg == "--delivery" && i + 1 < argc) {
            // On an unknown mode, options.delivery is left as it was, and the program exits
            // anyway.
            if (!ZeltDev::parse_delivery_mode(argv[++i], &options.delivery)) {
                std::fprintf(stderr, "zelt_devserver: bad value for --delivery\n");
                return 2;
            }
        } else if (arg == "--tls-cert" && i + 1 < argc) {
            options.tls_cert = argv[++i];
        } else if (arg == "--tls-key" && i + 1 < argc) {
            options.tls_key = argv[++i];
        } else if (arg == "--echo") {
            options.messaging = false;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Exactly one of the two PEM paths is rejected before the server is built; neither means no
    // TLS listener.
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        std::fputs("zelt_devserver: --tls-cert and --tls-key go together\n", stderr);
        return 2;
    }
    ZeltDev::LinkServer server(options);
    std::string error;
    // A failed start exits with 1, so callers can tell it apart from the usage and value errors,
    // which exit with 2.
    if (!server.start(&error)) {
        std::fprintf(stderr, "zelt_devserver: %s\n", error.c_str());
        return 1;
    }
    // Two public accounts every development session can find, follow and pull.
    if (ZeltDev::MessageHub* hub = server.messages()) {
        hub->services().add_account("news", "mc", "News");
        hub->services().add_account("shop", "mp", "Shop");
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("zelt_devserver: listening on 127.0.0.1:%u\n", server.port());
    if (server.tls_port() != 0) std::printf("zelt_devserver: TLS on 127.0.0.1:%u\n", server.tls_port());
    // stdout is usually fully buffered when it is not a terminal; flushing makes the port lines
    // visible to a reading process before the wait loop begins.
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    const ZeltDev::LinkStats s = server.stats();
    std::printf("zelt_devserver: %d connections, %d connects, %d publishes, %d queries, %d pings\n", s.connections,
                s.connects, s.publishes, s.queries, s.pings);
    if (const ZeltDev::MessageHub* hub = server.messages())
        std::printf("zelt_devserver: %zu messages accepted\n", hub->messages().size());
    return 0;
}
