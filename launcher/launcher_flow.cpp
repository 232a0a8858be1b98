/*
 * Runs the launcher's steps in a fixed order, and each failing step ends the pass with its own
 * exit code.
 */
#include "launcher/launcher_flow.h"

#include "launcher/install_checks.h"
#include "launcher/start_mode.h"
#include "launcher/version_check.h"
#include "launcher/version_reply.h"

namespace ZeltLauncher {

int run_launcher_flow(const LauncherContext& ctx, const LauncherServices& services) {
    int start_mode = detect_start_mode(ctx.args, ctx.current_folder, ctx.app_folder);

    // Everything after the report runs in the application folder.
    write_install_report(ctx.app_folder, start_mode, services.detect);

    VersionCheckDeps deps{services.config, services.http, services.runner, services.notifier,
                          ctx.app_folder + kUpdaterProgramName};
    // After an update the pass exits with 1. The installation checks are skipped and the desktop
    // application is not started.
    if (run_version_check_with_retry(start_mode, deps) == kOutcomeUpdated) return 1;

    // The checks run whenever no update took place. Every other version-check outcome, failures
    // included, falls through to them.
    int rc = check_foreign_libraries(ctx.app_folder);
    if (rc != 0) {
        services.notifier->show_message(kForeignFileMessage);
        return rc;
    }
    rc = check_signatures(ctx.app_folder, ctx.launcher_path, ctx.public_key);
    if (rc != 0) {
        services.notifier->show_message(rc == kExitSignatureInvalid ? kSignatureInvalidMessage
                                                                    : kSignatureErrorMessage);
        return rc;
    }
    // The result of start is not examined; the pass returns 0 once the start has been requested.
    services.runner->start(ctx.app_folder + kAppProgramName, ctx.app_folder);
    return 0;
}

}  // namespace ZeltLauncher
