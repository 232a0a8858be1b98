/*
 * Returns the value of ZELT_CA_FILE, or an empty text when it is unset.
 */
#include "oslayer/trusted_ca.h"

#include <cstdlib>

namespace ZeltOs {

std::string trusted_ca_file() {
    const char* file = std::getenv(kCaFileVariable);
    return file ? std::string(file) : std::string();
}

}  // namespace ZeltOs
