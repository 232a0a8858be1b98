// The development messaging server driven through stdin, for the Node.js
// tests of the native module: prints "port <n>", then answers "ok" to each
// command line. With "--tls FOLDER" it makes a throwaway CA in FOLDER, serves
// the link over TLS too with a certificate that CA signed for "localhost", and
// prints a second line "tls <port> <CA file> <another CA's file>". Commands:
//   status <topic> <n>     PUBACK status of every message on the topic
//   next <n>               PUBACK status of the next message only
//   withhold on|off        hold acknowledgements back
//   release                send what was held back
//   group <id> <a,b,...>   members of a group
//   userstatus <to> <user id> <name>   push a user status change
//   kick <user id>         end the user's sessions (DISCONNECT 0)
//   quit
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devserver/link/link_server.h"
#include "tests/support/test_ca.h"

namespace {

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ',')) out.push_back(piece);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ZeltDev::LinkServerOptions options;
    options.messaging = true;
    std::unique_ptr<ZeltTest::TestCa> ca, other_ca;
    if (argc == 3 && std::string(argv[1]) == "--tls") {
        const std::string folder = argv[2];
        const std::string other_folder = folder + "/other";
        ::mkdir(other_folder.c_str(), 0700);
        ca = std::make_unique<ZeltTest::TestCa>(folder);
        other_ca = std::make_unique<ZeltTest::TestCa>(other_folder);
        const ZeltTest::CertFiles cert = ca->ok() ? ca->issue("server", "localhost") : ZeltTest::CertFiles{};
        if (!other_ca->ok() || cert.cert.empty()) {
            std::cerr << "devserver_ctl: cannot make the test certificates in " << folder << "\n";
            return 1;
        }
        options.tls_cert = cert.cert;
        options.tls_key = cert.key;
    } else if (argc != 1) {
        std::cerr << "usage: devserver_ctl [--tls FOLDER]\n";
        return 2;
    }
    ZeltDev::LinkServer server(options);
    std::string error;
    if (!server.start(&error)) {
        std::cerr << "devserver_ctl: " << error << "\n";
        return 1;
    }
    if (ZeltDev::MessageHub* hub = server.messages()) {
        hub->services().add_account("news", "mc", "News");
        hub->services().add_account("shop", "mp", "Shop");
    }
    std::cout << "port " << server.port() << std::endl;
    if (ca) {
        std::cout << "tls " << server.tls_port() << " " << ca->ca_file() << " " << other_ca->ca_file()
                  << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        if (command == "status") {
            std::string topic;
            int status = 0;
            in >> topic >> status;
            server.messages()->set_topic_status(topic, static_cast<uint16_t>(status));
        } else if (command == "next") {
            int status = 0;
            in >> status;
            server.messages()->queue_next_status(static_cast<uint16_t>(status));
        } else if (command == "withhold") {
            std::string on;
            in >> on;
            ZeltDev::LinkFaults faults = server.faults();
            faults.withhold_acks = on == "on";
            server.set_faults(faults);
        } else if (command == "release") {
            server.release_withheld();
        } else if (command == "group") {
            std::string id, members;
            in >> id >> members;
            server.messages()->set_group(id, split_commas(members));
        } else if (command == "userstatus") {
            std::string to, user, name;
            in >> to >> user >> name;
            server.push_status(to, user, name);
        } else if (command == "kick") {
            std::string user;
            in >> user;
            server.disconnect_user(user, 0, "");
        } else if (!command.empty()) {
            std::cout << "unknown " << command << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    server.stop();
    return 0;
}
