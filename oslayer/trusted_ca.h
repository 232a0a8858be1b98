// Which certificate authorities an HTTPS or TLS client trusts: the system's
// store, or for a private deployment the CA certificates (PEM) in the file
// named by the environment variable ZELT_CA_FILE.
#pragma once

#include <string>

namespace ZeltOs {

constexpr const char* kCaFileVariable = "ZELT_CA_FILE";

// The file of ZELT_CA_FILE, or "" to use the system's store.
std::string trusted_ca_file();

}  // namespace ZeltOs
