// zelt-version-server: the development version service for the launcher demo.
// Serves the files of <folder> (update packages go in <folder>/packages/) and
// answers the version check with <folder>/reply.json, read at every check (no
// file: no update). Prints the port, then runs until interrupted.
//   zelt-version-server <folder> [port]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "devserver/http/http_server.h"
#include "devserver/http/version_service.h"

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

    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/') folder += '/';
    ZeltDev::HttpServer server;
    server.serve_folder(folder);
    ZeltDev::VersionService service(server);
    service.set_reply_file(folder + "reply.json");
    int port = argc > 2 ? std::atoi(argv[2]) : 0;
    if (port < 0 || port > 65535 || !server.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
