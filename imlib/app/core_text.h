// Texts handed to the client core's entry points, which take C strings. A
// text with a NUL byte inside would name something else there (its shorter
// prefix), so it goes over as null, which the entry points' guards refuse.
#pragma once

#include <string>

namespace ZeltIM {

inline const char* coreText(const std::string& text) {
    return text.find('\0') == std::string::npos ? text.c_str() : nullptr;
}

}  // namespace ZeltIM
