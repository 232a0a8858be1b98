// Builds the comma-separated lists that go between "IN(" and ")".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZeltCloud {

// Decimal numbers of the values that pass keep, separated by commas.
template <typename Keep>
std::string decimal_list(const std::vector<int32_t>& values, Keep keep) {
    std::string out;
    for (int32_t v : values) {
        if (!keep(v)) continue;
        if (!out.empty()) out += ',';
        out += std::to_string(v);
    }
    return out;
}

inline std::string decimal_list(const std::vector<int32_t>& values) {
    return decimal_list(values, [](int32_t) { return true; });
}

// "?,?,...,?" with n parameters.
inline std::string parameter_list(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

}  // namespace ZeltCloud
