// zelt-http-server: serves a folder over HTTP on the loopback interface until
// interrupted. Usage: zelt-http-server <folder> [port [chunk_bytes delay_ms]]
// (port 0 or none: any free port; with chunk and delay, files are sent slowly).
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "devserver/http/http_server.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [port]\n", argv[0]);
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // server threads inherit the mask
    ZeltDev::HttpServer server;
    server.serve_folder(argv[1]);
    if (argc > 4) server.set_folder_pacing(size_t(std::atol(argv[3])), std::atoi(argv[4]));
    int port = argc > 2 ? std::atoi(argv[2]) : 0;
    if (port < 0 || port > 65535 || !server.start(uint16_t(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
