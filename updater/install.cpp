#include "updater/install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "oslayer/folders.h"
#include "oslayer/os_log.h"
#include "updater/unpack.h"

namespace ZeltUpdate {

int remove_folder(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
    struct stat st;
    if (::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (DIR* d = ::opendir(f.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = f + "/" + name;
            struct stat cs;
            if (::lstat(child.c_str(), &cs) != 0) continue;
            if (S_ISDIR(cs.st_mode)) {
                remove_folder(child);
            } else {
                ::unlink(child.c_str());  // files and links alike: a link goes, its target stays
            }
        }
        ::closedir(d);
    }
    return ::rmdir(f.c_str()) == 0 ? 1 : 0;
}

int remove_listed(const std::string& list_path, const std::string& install_dir) {
    std::ifstream in(list_path);
    if (!in) return -1;
    const std::string base = ZeltOs::with_trailing_sep(install_dir);
    std::string line;
    while (std::getline(in, line)) {
        size_t end = line.find_last_not_of(" \t\r\n\v\f");
        line = end == std::string::npos ? std::string() : line.substr(0, end + 1);
        if (line.empty()) continue;
        for (char& c : line)
            if (c == '\\') c = '/';
        if (!is_contained_path(line)) {
            ZeltOs::os_log("skipping listed path outside the installation: " + line);
            continue;
        }
        const std::string path = base + line;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            remove_folder(path);
        } else {
            ::unlink(path.c_str());
        }
    }
    return 0;
}

int install_archive(const std::string& archive, const std::string& install_dir, const StatusFile& status,
                    UpdateView* view, int index, int count) {
    const std::string base = ZeltOs::with_trailing_sep(install_dir);
    auto begin_step = [&](const char* single, const char* numbered) {
        if (!view) return;
        view->set_position(0);
        view->set_status(step_message(single, numbered, index, count));
        view->set_percent_value(0);
        view->repaint();
    };

    begin_step(msg::kUnpacking, msg::kUnpackingOf);
    status.write_ret(-1);
    status.write_retinfo("");
    const std::string scratch = base + "tmp";
    struct stat st;
    if (::mkdir(scratch.c_str(), 0755) != 0 && !(::stat(scratch.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        ZeltOs::os_log("cannot create scratch folder " + scratch);
    int first = unpack(archive, scratch, view);
    status.write_ret(first == 0 ? 0 : first - 20);

    remove_listed(scratch + "/d.txt", base);

    begin_step(msg::kUpdating, msg::kUpdatingOf);
    int result = unpack(archive, base, view);

    ::unlink((base + "d.txt").c_str());
    ::unlink(archive.c_str());
    remove_folder(scratch);
    return result;
}

}  // namespace ZeltUpdate
