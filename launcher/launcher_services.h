// The outside world as the launcher's logic sees it: the HTTP client, the
// starting of programs and the user messages. The program wires the real
// ones; tests put recording fakes in their place.
#pragma once

#include <string>
#include <vector>

namespace ZeltLauncher {

// Sends one POST and collects the reply body.
class IHttpPoster {
public:
    virtual ~IHttpPoster() = default;
    // Returns 0 with the body in *reply, or a transport outcome: -21 (scheme
    // not HTTP/HTTPS), -22 (no request), -23 (sending failed), -119 (the
    // transfer broke off after the request went out).
    virtual int post(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body, std::string* reply) = 0;
};

// Exit code reported when the updater cannot be started.
constexpr int kUpdaterNotStarted = -1000;

// Starts programs of the application folder.
class IProgramRunner {
public:
    virtual ~IProgramRunner() = default;
    // Runs `program` with the parameter text, in the current folder, and
    // waits for it. `elevated` asks for administrator rights where the
    // system has them. Returns its exit code, or kUpdaterNotStarted.
    virtual int run_and_wait(const std::string& program, const std::string& parameters,
                             bool elevated) = 0;
    // Starts `program` without parameters in `work_folder`, not waiting.
    virtual bool start(const std::string& program, const std::string& work_folder) = 0;
};

// Shows a message the user acknowledges (an OK box, or standard error).
class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void show_message(const std::string& text) = 0;
};

// Reads a value of the section `base` of the launcher's configuration file;
// "" when the file or the key is missing.
class IConfigSource {
public:
    virtual ~IConfigSource() = default;
    virtual std::string base_value(const std::string& key) = 0;
};

}  // namespace ZeltLauncher
