// The launcher's one pass: start mode, companion report, version check with
// its repeat, the installation checks, and the start of the desktop
// application. Returns the launcher's exit code.
#pragma once

#include <string>
#include <vector>

#include "launcher/install_report.h"
#include "launcher/launcher_services.h"

namespace ZeltLauncher {

// Name of the single-instance lock.
constexpr const char* kInstanceLockName = "TarvekOrrelinLauncher";
// The updater, in the application folder.
constexpr const char* kUpdaterProgramName = "update";
// The configuration file, relative to the application folder.
constexpr const char* kConfigRelativePath = "resources/app/src/app.conf";

struct LauncherContext {
    std::vector<std::string> args;  // after the program name
    std::string app_folder;         // with a trailing '/'
    std::string current_folder;     // at start, before the report changes it
    std::string launcher_path;      // the launcher's own executable
    std::string public_key;         // 32 raw bytes for the signature check
};

struct LauncherServices {
    IConfigSource* config;
    IHttpPoster* http;
    IProgramRunner* runner;
    INotifier* notifier;
    ProductDetector detect;
};

int run_launcher_flow(const LauncherContext& ctx, const LauncherServices& services);

}  // namespace ZeltLauncher
