/*
 * Splits a parameter text into arguments and starts the program with posix_spawn, passing the
 * caller's environment, an optional working folder and reset signal state. start_program returns
 * once the child exists. run_program_and_wait also reaps the child with waitpid and turns its
 * status into a signed exit code. Both go through the same spawn step, so the "runas" log line,
 * the path handling and the failure logging are shared.
 */
#include "oslayer/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "oslayer/folders.h"
#include "oslayer/os_log.h"

extern char** environ;

namespace ZeltOs {

std::vector<std::string> split_parameters(const std::string& parameters) {
    std::vector<std::string> args;
    std::string cur;
    bool in_word = false, quoted = false;
    for (char c : parameters) {
        // A quote toggles grouping and also marks a word as begun, so `""` yields one empty
        // argument and `a"b c"d` yields the single argument `ab cd`.
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_word) args.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word) args.push_back(cur);
    return args;
}

namespace {

// Spawns the program; returns its pid or -1.
pid_t spawn(const std::string& verb, const std::string& program, const std::string& parameters,
            const std::string& work_dir) {
    if (program.empty()) return -1;
    if (verb == "runas") os_log("runas " + program + ": no elevation here, starting it as the current user");
    // The child changes folder before exec, so a relative program name is
    // made absolute against our own folder first.
    std::string path = program;
    if (path[0] != '/') path = current_folder() + path;

    std::vector<std::string> args = split_parameters(parameters);
    std::vector<char*> argv;
    // argv[0] is the resolved path. The pointers refer into path and args, which stay unchanged
    // until posix_spawn returns.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    // The child starts with default signal handling and an empty mask.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and default set above take effect only with these two flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns the error number itself rather than setting errno.
        os_log("cannot start " + path + ": error " + std::to_string(rc));
        return -1;
    }
    return pid;
}

}  // namespace

bool start_program(const std::string& verb, const std::string& program, const std::string& parameters,
                   const std::string& work_dir) {
    return spawn(verb, program, parameters, work_dir) > 0;
}

RunResult run_program_and_wait(const std::string& verb, const std::string& program,
                               const std::string& parameters, const std::string& work_dir) {
    RunResult r;
    pid_t pid = spawn(verb, program, parameters, work_dir);
    // Not started: started stays false and exit_code stays 0.
    if (pid <= 0) return r;
    r.started = true;
    int status = 0;
    pid_t w;
    // A signal arriving during the wait makes waitpid fail with EINTR, and the wait is then
    // repeated.
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w == pid && WIFEXITED(status)) {
        // WEXITSTATUS gives 0..255. Reading it as a signed byte maps 157 back to -99 and leaves
        // 0..127 unchanged.
        r.exit_code = int(int8_t(uint8_t(WEXITSTATUS(status))));
    } else {
        r.exit_code = -1;
    }
    return r;
}

}  // namespace ZeltOs
