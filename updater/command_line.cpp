/*
 * Turns the updater's arguments into Options and decides whether they can run. Each argument is
 * matched by prefix alone, so a key may repeat and the last one wins.
 */
#include "updater/command_line.h"

#include <cstdlib>

namespace ZeltUpdate {

Options parse_command_line(const std::vector<std::string>& args) {
    Options o;
    o.has_arguments = !args.empty();
    for (const std::string& a : args) {
        if (a.compare(0, 6, "model=") == 0) {
            // atoi gives 0 for a non-number, and is_valid then rejects that mode.
            o.mode = std::atoi(a.c_str() + 6);
        } else if (a.compare(0, 4, "url=") == 0) {
            o.url = a.substr(4);
        } else if (a.compare(0, 5, "dlfn=") == 0) {
            o.list_file = a.substr(5);
        } else if (a.compare(0, 7, "newver=") == 0) {
            o.new_version = a.substr(7);
        }
    }
    return o;
}

bool is_valid(const Options& o) {
    if (o.mode == 4) return true;
    return (o.mode == 1 || o.mode == 2 || o.mode == 3 || o.mode == 5) && !o.url.empty();
}

}  // namespace ZeltUpdate
