/*
 * Resolves the user's and the process's folders from environment variables, /proc/self/exe and
 * getcwd, and normalises each with with_trailing_sep.
 */
#include "oslayer/folders.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ZeltOs {

std::string with_trailing_sep(const std::string& folder) {
    // An empty folder stays empty, so an unknown folder never becomes the root "/".
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
    return folder + kSep;
}

std::string temp_folder() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return with_trailing_sep(t);
    return "/tmp/";
}

std::string runtime_folder() {
    const char* r = std::getenv("XDG_RUNTIME_DIR");
    if (r && *r) return with_trailing_sep(r);
    return temp_folder();
}

std::string own_folder() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink adds no terminator, so the length n bounds the copy; for example "/usr/bin/app"
    // gives "/usr/bin/".
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    std::string path(buf.data(), size_t(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

std::string current_folder() {
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) return std::string();
    return with_trailing_sep(buf.data());
}

}  // namespace ZeltOs
