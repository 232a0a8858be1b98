// zelt_devserver: runs the development server's link side on loopback until
// interrupted. Usage: zelt_devserver [--port N] [--env 0|1]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>

#include "devserver/link/link_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    ZeltDev::LinkServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--port" || arg == "--env") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0 || v > 65535 || (arg == "--env" && v > 1)) {
                std::fprintf(stderr, "zelt_devserver: bad value for %s\n", arg.c_str());
                return 2;
            }
            if (arg == "--port") options.port = static_cast<uint16_t>(v);
            else options.environment = static_cast<int>(v);
        } else {
            std::fprintf(stderr, "usage: zelt_devserver [--port N] [--env 0|1]\n");
            return 2;
        }
    }
    ZeltDev::LinkServer server(options);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "zelt_devserver: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("zelt_devserver: listening on 127.0.0.1:%u\n", server.port());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    const ZeltDev::LinkStats s = server.stats();
    std::printf("zelt_devserver: %d connections, %d connects, %d publishes, %d queries, %d pings\n", s.connections,
                s.connects, s.publishes, s.queries, s.pings);
    return 0;
}
