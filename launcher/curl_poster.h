// The HTTP client of the version check, on libcurl. Proxies come from the
// usual environment variables (http_proxy, https_proxy, no_proxy).
#pragma once

#include "launcher/launcher_services.h"

namespace ZeltLauncher {

// Largest reply body accepted; a longer one breaks the transfer off (-119).
constexpr size_t kMaxReplyBytes = 4u * 1024u * 1024u;

// No overall time-out is set. A service that never answers still ends the
// transfer: the connection attempt gives up after kConnectLimitSeconds, and an
// established transfer that moves fewer than kLowSpeedBytes bytes per second
// for kLowSpeedSeconds is broken off.
constexpr long kConnectLimitSeconds = 60;
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;

class CurlPoster final : public IHttpPoster {
public:
    int post(const std::string& url, const std::vector<std::string>& headers,
             const std::string& body, std::string* reply) override;
};

}  // namespace ZeltLauncher
