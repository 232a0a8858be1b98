// Arbitrary bytes as an update archive, unpacked twice into a scratch
// folder: straight into an empty folder, where nothing may land outside it,
// and as an installation over a folder that holds files, undone afterwards,
// which must leave that folder exactly as it was.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/scratch_folder.h"
#include "updater/install.h"
#include "updater/install_journal.h"
#include "updater/unpack.h"

using namespace ZeltUpdate;

namespace {

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every entry below `folder` (relative name → kind and content).
void list(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[rel + name + "/"] = "dir";
            list(path, rel + name + "/", out);
        } else {
            (*out)[rel + name] = S_ISREG(st.st_mode) ? read_file(path) : "special";
        }
    }
    ::closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string root = ZeltFuzz::scratch_folder("zelt-unpack-fuzz");
    if (root.empty()) std::abort();
    const std::string archive = root + "/a.zip";
    write_file(archive, std::string(reinterpret_cast<const char*>(data), size));
    volatile long long sink = unpacked_size(archive);
    (void)sink;

    // 1. Into an empty folder.
    const std::string dest = root + "/dest";
    ::mkdir(dest.c_str(), 0755);
    unpack(archive, dest, nullptr);
    std::map<std::string, std::string> seen;
    list(root, "", &seen);
    for (const auto& entry : seen) {
        const std::string& name = entry.first;
        if (name != "a.zip" && name.compare(0, 5, "dest/") != 0) std::abort();  // landed outside
    }
    remove_folder(dest);

    // 2. As an installation over existing files, then undone.
    const std::string app = root + "/app";
    ::mkdir(app.c_str(), 0755);
    ::mkdir((app + "/sub").c_str(), 0755);
    write_file(app + "/a", "old a");
    write_file(app + "/sub/b", "old b");
    std::map<std::string, std::string> before;
    list(root, "", &before);
    {
        InstallJournal journal(root + "/backup");
        unpack(archive, app, nullptr, &journal);
        if (!journal.rollback()) std::abort();
    }
    std::map<std::string, std::string> after;
    list(root, "", &after);
    if (after != before) std::abort();
    remove_folder(app);
    return 0;
}
