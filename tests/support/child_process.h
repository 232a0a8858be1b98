// ChildProcess: a helper program started by a test with its standard output
// on a pipe, read line by line, and ended the hard way (SIGKILL) to stand for
// a crash at whatever point it has reached.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace ZeltCloud {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        kill_hard();
        if (out_ >= 0) close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Next line of the child's output without its newline. False at the end
    // of the output, or when nothing came for wait_ms (a safety stop only:
    // the helpers print steadily).
    bool read_line(std::string* line, int wait_ms = 30000) {
        line->clear();
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line->assign(buffer_, 0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, wait_ms) <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // SIGKILL, then reaps the child. True when it was still running.
    bool kill_hard() {
        if (pid_ <= 0) return false;
        const bool sent = ::kill(pid_, SIGKILL) == 0;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace ZeltCloud
