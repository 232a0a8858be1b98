// The updater's command line: update mode, package address, list file name
// and new version, and which combinations are valid.
#pragma once

#include <string>
#include <vector>

namespace ZeltUpdate {

struct Options {
    bool has_arguments = false;
    int mode = 0;                    // "model=", 1 to 5
    std::string url;                 // "url=", taken unchanged
    std::string list_file = "dl.txt";  // "dlfn=", mode 4 only
    std::string new_version;         // "newver="
};

// Parses the arguments after the program name. Each is tested for the
// prefixes "model=", "url=", "dlfn=", "newver=" (case-sensitive, at the
// start); a later one overrides an earlier one, anything else is ignored.
Options parse_command_line(const std::vector<std::string>& args);

// Mode 4 is valid alone; modes 1, 2, 3 and 5 need an address.
bool is_valid(const Options& options);

// Modes 2 and 5 download an installer program; 1, 3 and 4 archives.
inline bool is_installer_mode(int mode) { return mode == 2 || mode == 5; }
// Modes 3 and 5 never show the window.
inline bool is_hidden_mode(int mode) { return mode == 3 || mode == 5; }
// Modes 1 and 4 wait for the user at the end.
inline bool waits_for_user(int mode) { return mode == 1 || mode == 4; }

}  // namespace ZeltUpdate
