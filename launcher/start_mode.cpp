/*
 * Decides the start mode from the arguments and the two folders.
 */
#include "launcher/start_mode.h"

#include "launcher/version_request.h"

namespace ZeltLauncher {

std::string with_trailing_separator(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/') return folder;
    return folder + '/';
}

int detect_start_mode(const std::vector<std::string>& args, const std::string& current_folder,
                      const std::string& app_folder) {
    int mode = kStartByUser;
    for (const std::string& a : args) {
        if (a.compare(0, 3, "-as") == 0) mode = kStartAutomatic;
    }
    std::string current = with_trailing_separator(current_folder);
    if (current == kSystemStartFolder) mode = kStartAutomatic;
    // Example: started from "/home/u" with the application in "/opt/t/", the folders differ and
    // the mode is automatic even without "-as".
    if (current != with_trailing_separator(app_folder)) mode = kStartAutomatic;
    return mode;
}

}  // namespace ZeltLauncher
