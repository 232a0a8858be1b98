/*
 * Drives one whole update run. Updater checks its options, records the new version when one is
 * given, and gathers the package addresses: the single URL, or a list file in mode 4. Each package
 * is downloaded with retries and its signature checked. It is then either started as an installer
 * or installed as an archive. Progress goes to the shared UpdateView and state to the status file.
 * finish() sets the final view state and ret code, may wait for the user and starts the configured
 * program.
 */
#include "updater/updater_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "clock/clock.h"
#include "oslayer/file_signature.h"
#include "oslayer/folders.h"
#include "oslayer/os_log.h"
#include "oslayer/process.h"
#include "oslayer/release_key.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/package_signature.h"
#include "updater/version_record.h"

namespace ZeltUpdate {

// Trailing whitespace is trimmed, blank lines are skipped and leading spaces stay. Returns false
// only when the file cannot be opened, leaving `out` untouched; an empty file gives true and an
// empty list.
bool load_package_list(const std::string& path, std::vector<std::string>* out) {
    std::ifstream in(path);
    if (!in) return false;
    out->clear();
    std::string line;
    size_t ignored = 0;
    while (std::getline(in, line)) {
        size_t end = line.find_last_not_of(" \t\r\n\v\f");
        if (end == std::string::npos) continue;
        // Addresses past kMaxPackages are counted rather than kept, and reported once after the
        // loop.
        if (out->size() == kMaxPackages) {
            ++ignored;
            continue;
        }
        out->push_back(line.substr(0, end + 1));
    }
    if (ignored > 0)
        ZeltOs::os_log("package list " + path + ": " + std::to_string(ignored) + " addresses past the first " +
                       std::to_string(kMaxPackages) + " ignored");
    return true;
}

Updater::Updater(Options options, UpdaterEnv env)
    : options_(std::move(options)), env_(std::move(env)), status_(env_.install_dir) {
    // Missing collaborators get defaults here: the view the updater owns, the platform's program
    // starter, a blocking wait on the view and the built-in release key. The retry count and the
    // program to run are read once, below.
    view_ = env_.view ? env_.view : &own_view_;
    if (!env_.start_program) env_.start_program = ZeltOs::start_program;
    if (!env_.wait_for_user) env_.wait_for_user = [](UpdateView& v) { v.wait_for_user(); };
    env_.install_dir = ZeltOs::with_trailing_sep(env_.install_dir);
    env_.temp_dir = ZeltOs::with_trailing_sep(env_.temp_dir);
    env_.list_dir = ZeltOs::with_trailing_sep(env_.list_dir);
    if (env_.public_key.empty()) env_.public_key = ZeltOs::bytes_from_hex(ZeltOs::kReleasePublicKeyHex);
    retries_ = status_.download_retry();
    run_program_ = status_.run_program();
}

bool Updater::check_command_line() {
    if (options_.has_arguments && is_valid(options_)) return true;
    status_.write_ret(-99);
    status_.write_retinfo(msg::kBadArguments);
    return false;
}

std::string Updater::package_file_name() const {
    // Builds a name from the current local time to the second, 14 digits, plus the extension the
    // mode needs.
    std::time_t t = std::time_t(ZeltCloud::clock().now_s());
    std::tm local{};
    localtime_r(&t, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d%H%M%S", &local);
    return std::string(name) + (is_installer_mode(options_.mode) ? ".exe" : ".zip");
}

int Updater::run() {
    if (!check_command_line()) return -99;
    view_->in_progress = true;
    view_->confirm();  // not waiting
    std::vector<std::string> packages{options_.url};

    if (!options_.new_version.empty() && env_.registry) {
        // A failure to record the version is only logged; the update goes on.
        int r = record_version(*env_.registry, options_.new_version);
        if (r != 0) ZeltOs::os_log("version not recorded: " + std::to_string(r));
    }
    if (options_.mode == 4) {
        std::string list = options_.list_file;
        if (list.empty() || list[0] != '/') list = env_.list_dir + list;
        // A list that is read successfully replaces the single URL in `packages`.
        if (!load_package_list(list, &packages) || packages.empty()) {
            status_.write_ret(-40);
            status_.write_retinfo(format_message(msg::kListEmpty, -40));
            return finish(-40);
        }
    }
    return run_packages(packages);
}

int Updater::run_packages(const std::vector<std::string>& packages) {
    const int count = int(packages.size());
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const std::string& address = packages[size_t(i)];
        view_->set_status(step_message(msg::kDownloading, msg::kDownloadingOf, i + 1, count));
        view_->set_percent_value(0);
        view_->repaint();

        std::string file;
        int download_result = 0;
        // Makes retries_ + 1 attempts in all, so downloadretry 1 gives two. Each attempt resets
        // the bar, writes ret -1 with an empty message and downloads to a fresh timestamp name. A
        // failed file is removed before the next attempt.
        for (int attempt = 0; attempt <= retries_; ++attempt) {
            view_->set_position(0);
            view_->set_percent_value(0);
            view_->repaint();
            status_.write_ret(-1);
            status_.write_retinfo("");
            file = env_.temp_dir + package_file_name();
            download_result = download(address, file, view_);
            status_.write_ret(download_result);
            if (download_result == 0) break;
            ::unlink(file.c_str());
            status_.write_retinfo(format_message(msg::kDownloadFailed, download_result));
            view_->set_status(msg::kRedownloading);
            view_->repaint();
        }
        if (download_result != 0) {
            ::unlink(file.c_str());
            status_.write_ret(-2);
            status_.write_retinfo(format_message(msg::kDownloadFailed, download_result));
            // Makes finish() write -2 as ret instead of the download error code, which still goes
            // into the message.
            download_failed_ = true;
            return finish(download_result);
        }
        // Nothing is unpacked or started before the package proves where it
        // came from; a refused package stops the whole update.
        const int signature = check_package_signature(address, file, env_.public_key, retries_ + 1);
        if (signature != kPackageSignatureOk) {
            ::unlink(file.c_str());
            return finish(signature);
        }
        if (is_installer_mode(options_.mode)) {
            // A downloaded program needs its execute permission here.
            ::chmod(file.c_str(), 0755);
            // The installer is started in the temp folder, and the run returns 0 at once without
            // finish(). So the view state stays unchanged and no further package is handled.
            if (!env_.start_program("open", file, "/veryauto=true", env_.temp_dir))
                ZeltOs::os_log("cannot start installer " + file);
            status_.write_ret(0);
            return 0;
        }
        result = install_archive(file, env_.install_dir, status_, view_, i + 1, count);
    }
    return finish(result);
}

int Updater::finish(int result) {
    const bool ok = result == 0;
    view_->state = ok ? ViewState::Success : ViewState::Failure;
    view_->in_progress = false;
    view_->repaint();
    // The final code is written last, so "ret" never keeps an earlier step's
    // value. A package whose every download failed keeps its own "-2".
    if (!ok) {
        status_.write_retinfo(format_message(msg::kUpdateFailed, result));
        status_.write_ret(download_failed_ ? -2 : result);
        // Mode 3 returns on failure without waiting for the user or starting anything.
        if (options_.mode == 3) return result;
    } else {
        status_.write_ret(0);
    }
    if (waits_for_user(options_.mode)) {
        view_->begin_wait();
        view_->repaint();
        env_.wait_for_user(*view_);
    }
    if (ok && view_->run_now && !run_program_.empty()) {
        std::string folder;
        size_t slash = run_program_.find_last_of("/\\");
        // The program starts in its own folder, so "dir/app" runs in "dir/", while a bare name
        // runs in the install folder.
        if (slash != std::string::npos) folder = run_program_.substr(0, slash + 1);
        if (folder.empty()) folder = env_.install_dir;
        if (!env_.start_program("open", run_program_, "", folder))
            ZeltOs::os_log("cannot start " + run_program_);
        // Returns 1 whenever a start was attempted, even if it failed.
        return 1;
    }
    return result;
}

}  // namespace ZeltUpdate
