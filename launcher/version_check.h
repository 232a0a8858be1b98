// The version check: reads the configuration, asks the version service,
// and runs the updater when the reply forces an update.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher_services.h"

namespace ZeltLauncher {

// Message shown when a configuration value is missing.
extern const char* const kConfigErrorMessage;

// Longest configuration value kept, in bytes (longer values are cut).
constexpr size_t kMaxConfigValue = 1023;

struct VersionCheckDeps {
    IConfigSource* config;
    IHttpPoster* http;
    IProgramRunner* runner;
    INotifier* notifier;
    std::string updater_path;  // the updater in the application folder
};

// One version check for the start mode (0 or 5); returns its outcome code.
int run_version_check(int start_mode, const VersionCheckDeps& deps);

// The check with its one repeat: a second attempt follows an outcome of 10
// or below -10, and its outcome is kept.
int run_version_check_with_retry(int start_mode, const VersionCheckDeps& deps);

}  // namespace ZeltLauncher
