// The client version string sent as CONNECT's will message:
// "PC-" + device information + "-" + SDK version. The channel stores the two
// parts (process-wide); CONNECT reads them.
#pragma once

#include <string>

namespace ZeltCloud {

// "manufacturer|model|os|network|operator" with every "-" replaced by "_".
std::string make_device_info(const std::string& manufacturer, const std::string& model, const std::string& os,
                             const std::string& network, const std::string& network_operator);

void set_device_info_string(const std::string& info);
void set_sdk_version_string(const std::string& version);

// Builds the version string and logs "P-reason-C;;;version;;;%s".
std::string client_version_string();

}  // namespace ZeltCloud
