/*
 * Splits a server list at each comma and keeps empty pieces, so "a,,b" gives "a", "" and "b", and
 * a trailing comma gives a final empty piece.
 */
#include "imlib/binding/method_support.h"

namespace ZeltIMLib {

std::vector<std::string> split_at_commas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace ZeltIMLib
