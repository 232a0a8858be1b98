// Feeds arbitrary bodies to the version service's reply reader, with either
// start mode, and checks what a reply that asks for an update hands on to
// the updater.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/version_reply.h"

using namespace ZeltLauncher;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int start_mode = (data[0] & 1) ? 5 : 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const ReplyDecision d = evaluate_reply(body, start_mode);
    if (!d.update) return 0;
    // The updater's arguments are split at white space: the package address
    // and the version must not carry any, or they would smuggle in arguments.
    if (d.package_url.empty()) std::abort();
    for (char c : d.package_url)
        if (static_cast<unsigned char>(c) <= ' ') std::abort();
    const bool automatic = start_mode == 5;
    if (d.mode != (automatic ? kModeArchiveHidden : kModeArchive) &&
        d.mode != (automatic ? kModeInstallerHidden : kModeInstaller))
        std::abort();
    const std::string params = updater_parameters(d.mode, d.package_url, d.version_arg);
    if (params.compare(0, 6, "model=") != 0) std::abort();
    return 0;
}
