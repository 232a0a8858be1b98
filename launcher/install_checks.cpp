/*
 * Implements the two installation checks, which both scan the application folder through
 * list_files. list_files builds each path as folder + name, so the folder must end in '/'.
 * check_foreign_libraries compares the sorted shared-library names against the manifest set and
 * stops at the first name missing from it. check_signatures walks the list from signed_files and
 * stops at the first file that does not verify. Because the listing is sorted, the first failure
 * reported is the same from run to run.
 */
#include "launcher/install_checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "oslayer/file_signature.h"

namespace ZeltLauncher {

using ZeltOs::SignatureStatus;
using ZeltOs::verify_file_signature;

const char* const kForeignFileMessage = "发现未知文件，请卸载后重新安装";
const char* const kSignatureInvalidMessage = "签名验证未通过，请卸载后重新安装";
const char* const kSignatureErrorMessage = "签名验证出错，请卸载后重新安装";

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Names of the non-folder entries of `folder`, sorted; false if unreadable.
bool list_files(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    // errno is cleared before each readdir so that a null return can be told apart: the end of the
    // folder leaves errno at 0, while a read error sets it.
    errno = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names->push_back(name);
        errno = 0;
    }
    bool ok = errno == 0;
    closedir(dir);
    std::sort(names->begin(), names->end());
    return ok;
}

bool read_manifest(const std::string& path, std::set<std::string>* names) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        names->insert(line);
    }
    return !in.bad();
}

}  // namespace

// Example: "libz.so" and "libz.so.1.2" pass. ".so" fails the size test, "libz.so.1a" fails the
// version test, and ".so.1" fails because the match sits at position 0. rfind takes the last
// ".so.", so "a.so.b.so.3" passes on its "3".
bool is_shared_library_name(const std::string& name) {
    if (ends_with(name, ".so")) return name.size() > 3;
    size_t pos = name.rfind(".so.");
    if (pos == std::string::npos || pos == 0) return false;
    // Only a version may follow: digits and dots.
    std::string rest = name.substr(pos + 4);
    return !rest.empty() && rest.find_first_not_of("0123456789.") == std::string::npos;
}

int check_foreign_libraries(const std::string& app_folder, std::string* found) {
    std::set<std::string> manifest;
    if (!read_manifest(app_folder + kManifestFileName, &manifest)) return kExitForeignCheckFailed;
    std::vector<std::string> names;
    if (!list_files(app_folder, &names)) return kExitForeignCheckFailed;
    for (const std::string& name : names) {
        if (is_shared_library_name(name) && manifest.count(name) == 0) {
            if (found) *found = name;
            return kExitForeignLibrary;
        }
    }
    return 0;
}

// The list starts with the desktop application, then the libraries and .node modules in sorted
// name order, then the launcher. If the folder cannot be listed, the application and the launcher
// are still in the list.
std::vector<std::string> signed_files(const std::string& app_folder, const std::string& launcher_path) {
    std::vector<std::string> files = {app_folder + kAppProgramName};
    std::vector<std::string> names;
    list_files(app_folder, &names);
    for (const std::string& name : names) {
        if (is_shared_library_name(name) || (ends_with(name, ".node") && name.size() > 5)) {
            files.push_back(app_folder + name);
        }
    }
    files.push_back(launcher_path);
    return files;
}

int check_signatures(const std::string& app_folder, const std::string& launcher_path,
                     const std::string& public_key, std::string* failed) {
    for (const std::string& path : signed_files(app_folder, launcher_path)) {
        struct stat st;
        // Any stat failure other than a missing file, such as a permission error, counts as a
        // verification error for that path.
        if (stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // absent files are skipped
            if (failed) *failed = path;
            return kExitSignatureError;
        }
        SignatureStatus s = verify_file_signature(path, public_key);
        if (s == SignatureStatus::kValid) continue;
        if (failed) *failed = path;
        return s == SignatureStatus::kInvalid ? kExitSignatureInvalid : kExitSignatureError;
    }
    return 0;
}

}  // namespace ZeltLauncher
