// The version service of the development server: answers the launcher's
// version check with a reply the test or demo sets, records every check, and
// serves update packages from memory below "/packages/".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/http/http_server.h"

namespace ZeltDev {

// Path the launcher posts its check to (an automatic start adds "?q=1").
constexpr const char* kVersionCheckPath = "/app-version-manage-server/version/app_check";
// Packages are served below this path.
constexpr const char* kPackagePath = "/packages/";

class VersionService {
public:
    // Registers the check handler on `server`, which must outlive this object.
    explicit VersionService(HttpServer& server);

    // Body answered to every check from now on (HTTP status 200). The default
    // reply asks for no update.
    void set_reply(const std::string& body);
    // Answers every check with the current content of the file at `path`,
    // read at each check (a missing file answers no update). Lets a demo
    // change the answer while the server runs.
    void set_reply_file(const std::string& path);
    // A reply that forces an update with the package at `url` (empty
    // `version`: none is given).
    static std::string forced_update_reply(const std::string& url, const std::string& version);
    // A reply without an update.
    static std::string no_update_reply();

    // Serves `bytes` at "/packages/<name>" and returns its URL as a service
    // would list it (spaces in `name` left as they are). With a secret key
    // (64 raw bytes) its signature is served at "/packages/<name>.sig".
    std::string add_package(const std::string& name, const std::string& bytes,
                            const std::string& secret_key = std::string());

    // Checks received so far, in order.
    std::vector<HttpRequest> checks() const;

private:
    // Shared with the handler, which the server may still call while or after
    // this object goes away.
    struct State {
        std::mutex mutex;
        std::string reply;
        std::string reply_file;
        std::vector<HttpRequest> checks;
    };
    HttpServer& server_;
    std::shared_ptr<State> state_;
};

}  // namespace ZeltDev
