// The updater's work: for each package, download with retries, then start the
// installer or install the archive; record every step in "kesh.ini"; finish
// with the result picture, the wait for the user and the run-now program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "oslayer/registry.h"
#include "updater/command_line.h"
#include "updater/status_file.h"
#include "updater/update_view.h"

namespace ZeltUpdate {

// Most package addresses taken from a mode-4 list file; later lines are ignored.
constexpr size_t kMaxPackages = 128;

// Everything the work depends on outside the command line.
struct UpdaterEnv {
    std::string install_dir;  // the updater's own folder
    std::string temp_dir;     // downloads go here
    std::string list_dir;     // folder of the mode-4 list file (the current folder)
    ZeltOs::Registry* registry = nullptr;  // for the version record; null skips it
    // Ed25519 public key (32 raw bytes) every package must be signed with;
    // empty means the release key built into the program.
    std::string public_key;
    UpdateView* view = nullptr;
    // Starts a program without waiting (verb, program, parameters, working folder).
    std::function<bool(const std::string&, const std::string&, const std::string&, const std::string&)>
        start_program;
    // Returns once the user has confirmed (the view's waiting flag is set on entry).
    std::function<void(UpdateView&)> wait_for_user;
};

// Reads a mode-4 list file: lines stripped of trailing white space, empty
// lines skipped, at most kMaxPackages addresses. Returns false when the file
// cannot be opened.
bool load_package_list(const std::string& path, std::vector<std::string>* out);

class Updater {
public:
    Updater(Options options, UpdaterEnv env);

    // Writes "-99" / "参数错" when the command line is invalid and returns
    // false; the process then ends with -99.
    bool check_command_line();

    // Runs the whole update and returns the process's exit code.
    int run();

private:
    int run_packages(const std::vector<std::string>& packages);
    int finish(int result);
    std::string package_file_name() const;

    Options options_;
    UpdaterEnv env_;
    StatusFile status_;
    UpdateView own_view_;
    UpdateView* view_;
    int retries_ = 1;
    bool download_failed_ = false;
    std::string run_program_;
};

}  // namespace ZeltUpdate
