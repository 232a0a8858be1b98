// What the application layer hands to the client's connect besides token and
// user id: the server addresses to try and the connection options.
#pragma once

#include <cstdint>
#include <string>

namespace ZeltCloud {

// One server address of the list that connect tries.
struct ServerEntry {
    std::string host;
    uint16_t port = 0;
    uint16_t reserved = 0;  // passed through to the connection-attempt report
    bool tls = false;       // run the link over TLS to this address
};

struct ConnectOptions {
    uint8_t channel_flag_a = 0;  // kept by the link channel
    uint8_t pull_accounts = 0;   // pull the account list after connecting
    uint8_t pull_settings = 0;   // pull the user settings after connecting
    uint8_t channel_flag_b = 0;  // clean flag of the CONNECT packet
    uint8_t notify_option = 0;   // keep chatroom key-value status
    int32_t sync_option = 0;     // passed to every sync; also the group trim threshold
    std::string channel_extra;   // extra field of the CONNECT packet
    // CA certificates (PEM) that TLS addresses trust instead of the system's
    // store; empty: the file named by ZELT_CA_FILE, else the system's store.
    std::string tls_ca_file;
};

// The five device texts that set_devinfo keeps for the link layer.
struct DeviceInfo {
    std::string manufacturer;
    std::string model;
    std::string os;
    std::string network;
    std::string network_operator;
};

}  // namespace ZeltCloud
