/*
 * Runs one version check. It reads three configuration values, posts the request built from them
 * and decides on the reply; for an update it runs the updater and waits for it. A missing value
 * shows the configuration error and ends the check with its own outcome. A transport failure
 * returns the poster's code unchanged. run_version_check_with_retry repeats the whole check once
 * for some outcomes.
 */
#include "launcher/version_check.h"

#include <vector>

#include "launcher/version_reply.h"
#include "launcher/version_request.h"

namespace ZeltLauncher {

const char* const kConfigErrorMessage = "orrelin配置文件读出错！";

namespace {

std::string config_value(IConfigSource* config, const char* key) {
    std::string v = config->base_value(key);
    if (v.size() > kMaxConfigValue) v.resize(kMaxConfigValue);
    return v;
}

}  // namespace

int run_version_check(int start_mode, const VersionCheckDeps& deps) {
    std::string appserver = config_value(deps.config, "appserver");
    if (appserver.empty()) {
        deps.notifier->show_message(kConfigErrorMessage);
        return kOutcomeNoAppserver;
    }
    std::string url = check_url(appserver, start_mode);
    std::string versioncode = config_value(deps.config, "versioncode");
    if (versioncode.empty()) {
        deps.notifier->show_message(kConfigErrorMessage);
        return kOutcomeNoVersioncode;
    }
    std::string special = config_value(deps.config, "special");
    if (special.empty()) {
        deps.notifier->show_message(kConfigErrorMessage);
        return kOutcomeNoSpecial;
    }
    std::string body = request_body(request_type(special), versioncode);
    const std::vector<std::string> headers = {"Accept:application/json;",
                                              "Content-Type:application/json;charset=utf-8;"};
    std::string reply;
    int rc = deps.http->post(url, headers, body, &reply);
    if (rc != 0) return rc;

    ReplyDecision d = evaluate_reply(reply, start_mode);
    if (!d.update) return d.outcome;

    bool archive = is_archive_mode(d.mode);
    int exit_code = deps.runner->run_and_wait(
        deps.updater_path, updater_parameters(d.mode, d.package_url, d.version_arg), archive);
    if (!archive) return kOutcomeUpdated;  // the installer is in charge now
    // For an archive update, exit codes 0 and 1 mean updated. Any other code, kUpdaterNotStarted
    // included, lets the launcher carry on as if there were no update.
    return (exit_code == 0 || exit_code == 1) ? kOutcomeUpdated : kOutcomeNoUpdate;
}

int run_version_check_with_retry(int start_mode, const VersionCheckDeps& deps) {
    int outcome = run_version_check(start_mode, deps);
    // The transport outcomes -21, -22, -23 and -119 are all below -10, so a failed post is tried
    // once more. The second result stands, whatever it is.
    if (outcome == kOutcomeServiceCode || outcome < -10) outcome = run_version_check(start_mode, deps);
    return outcome;
}

}  // namespace ZeltLauncher
