/*
 * Turns a search keyword into a LIKE clause that matches it anywhere in a column, doubling quotes
 * and escaping wildcards with a slash only when the keyword holds one.
 */
#include "imlib/storage/like_pattern.h"

namespace ZeltCloud {

std::string like_clause(const std::string& keyword) {
    const bool escaped = keyword.find_first_of("%_") != std::string::npos;
    std::string out = "LIKE '%";
    for (char c : keyword) {
        switch (c) {
            case '_': out += "/_"; break;
            case '%': out += "/%"; break;
            case '\'': out += "''"; break;
            case '/':
                // Under ESCAPE '/' a lone slash would escape the next character.
                out += escaped ? "//" : "/";
                break;
            default: out += c;
        }
    }
    out += "%'";
    // Example: "a_b/c" becomes "LIKE '%a/_b//c%' ESCAPE '/'", while "a/c" stays "LIKE '%a/c%'".
    if (escaped) out += " ESCAPE '/'";
    return out;
}

}  // namespace ZeltCloud
