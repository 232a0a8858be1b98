// The development messaging server driven through stdin, for the Node.js
// tests of the native module: prints "port <n>", then answers "ok" to each
// command line:
//   status <topic> <n>     PUBACK status of every message on the topic
//   next <n>               PUBACK status of the next message only
//   withhold on|off        hold acknowledgements back
//   release                send what was held back
//   group <id> <a,b,...>   members of a group
//   userstatus <to> <user id> <name>   push a user status change
//   kick <user id>         end the user's sessions (DISCONNECT 0)
//   quit
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "devserver/link/link_server.h"

namespace {

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ',')) out.push_back(piece);
    return out;
}

}  // namespace

int main() {
    ZeltDev::LinkServerOptions options;
    options.messaging = true;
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
