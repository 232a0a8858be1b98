// Works out whether the launcher was started by the user (0) or
// automatically at logon (5).
#pragma once

#include <string>
#include <vector>

namespace ZeltLauncher {

// Folder a system start leaves as the current folder.
constexpr const char* kSystemStartFolder = "/";

// `args` are the arguments after the program name. Automatic when an argument
// begins with "-as", or when the current folder (with a trailing separator)
// is the system start folder or differs from the application folder. Folders
// are compared exactly; both are given with or without a trailing '/'.
int detect_start_mode(const std::vector<std::string>& args, const std::string& current_folder,
                      const std::string& app_folder);

// `folder` with one trailing '/' added when it has none.
std::string with_trailing_separator(const std::string& folder);

}  // namespace ZeltLauncher
