// Builds the version service request: the `type` chosen from the installation
// kind, the check URL for the start mode, and the JSON body.
#pragma once

#include <string>

namespace ZeltLauncher {

// Path of the version check below `appserver`.
constexpr const char* kCheckPath = "/app-version-manage-server/version/app_check";
// Added to the path for an automatic start.
constexpr const char* kAutoStartQuery = "?q=1";

// Start modes of the launcher.
constexpr int kStartByUser = 0;
constexpr int kStartAutomatic = 5;

// `type` sent for the installation kind `special`: "pc" (after trimming white
// space) sends "pc", every other value sends "pc_pre_install".
std::string request_type(const std::string& special);

// `appserver` followed by the check path, plus "?q=1" for an automatic start.
std::string check_url(const std::string& appserver, int start_mode);

// The request body {"type":"..","environment":"uat","version":".."}. Both
// values are escaped as JSON strings, so a quote or backslash in the installed
// version still gives a valid document; ordinary values pass unchanged.
std::string request_body(const std::string& type, const std::string& versioncode);

// Escapes text for use inside a JSON string (quote, backslash, control
// characters); bytes of 0x20 and above other than those two pass unchanged.
std::string json_escape(const std::string& text);

}  // namespace ZeltLauncher
