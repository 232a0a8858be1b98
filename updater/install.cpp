/*
 * Puts a downloaded archive over the installation folder in two passes: a trial unpack into a
 * scratch folder that touches nothing, then the real unpack with every change recorded in an
 * InstallJournal so it can be undone. Room on the file system is checked before each pass through
 * a probe that tests can replace. The removal helpers serve both the scratch cleanup and the
 * archive's own removal list.
 */
#include "updater/install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

#include "oslayer/folders.h"
#include "oslayer/os_log.h"
#include "updater/install_journal.h"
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
    // Fails when anything inside could not be removed, since rmdir needs an empty folder.
    return ::rmdir(f.c_str()) == 0 ? 1 : 0;
}

int remove_listed(const std::string& list_path, const std::string& install_dir, InstallJournal* journal) {
    std::ifstream in(list_path);
    if (!in) return -1;
    const std::string base = ZeltOs::with_trailing_sep(install_dir);
    std::string line;
    while (std::getline(in, line)) {
        size_t end = line.find_last_not_of(" \t\r\n\v\f");
        // Only trailing whitespace goes, which also drops the carriage return of a CR LF line;
        // leading blanks stay part of the name.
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
        // lstat, so a listed link is handled itself; entries already gone are skipped without
        // error.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (journal) {
            if (!journal->move_aside(path)) ZeltOs::os_log("cannot move aside listed path " + line);
        } else if (S_ISDIR(st.st_mode)) {
            remove_folder(path);
        } else {
            ::unlink(path.c_str());
        }
    }
    return 0;
}

long long free_space(const std::string& folder) {
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged writers, in units of f_frsize.
    return (long long)fs.f_bavail * (long long)fs.f_frsize;
}

namespace {

// 0 when the file system of `folder` has room for the archive's files, else
// kUnpackNoSpace (or the archive's own failure when it cannot be read).
int check_room(const std::string& archive, const std::string& folder, const FreeSpaceProbe& probe) {
    const long long need = unpacked_size(archive);
    if (need < 0) return kUnpackCannotOpen;
    const long long have = probe(folder);
    // An unknown free amount (-1) does not stop the installation.
    if (have < 0 || have >= need) return kUnpackOk;
    ZeltOs::os_log("not enough room in " + folder + ": " + std::to_string(need) + " bytes needed, " +
                   std::to_string(have) + " free");
    return kUnpackNoSpace;
}

}  // namespace

int install_archive(const std::string& archive, const std::string& install_dir, const StatusFile& status,
                    UpdateView* view, int index, int count, const FreeSpaceProbe& probe) {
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
    int trial = check_room(archive, base, probe);
    if (trial == kUnpackOk) {
        // An existing folder is accepted; any other failure is only logged and the trial goes
        // ahead.
        if (::mkdir(scratch.c_str(), 0755) != 0 && !(::stat(scratch.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            ZeltOs::os_log("cannot create scratch folder " + scratch);
        trial = trial_unpack(archive, scratch, base, view);
    }
    if (trial != kUnpackOk) {
        // Nothing in the installation folder has been touched.
        remove_folder(scratch);
        ::unlink(archive.c_str());
        // Trial codes are shifted by 20, e.g. an unpack code of -2 is recorded and returned as
        // -22.
        status.write_ret(trial - 20);
        return trial - 20;
    }
    status.write_ret(0);

    InstallJournal journal(base + "tmp.old");
    // The list comes from the scratch copy, which exists only after a successful trial; listed
    // entries go to the journal instead of being deleted.
    remove_listed(scratch + "/d.txt", base, &journal);
    remove_folder(scratch);  // its room is needed now

    begin_step(msg::kUpdating, msg::kUpdatingOf);
    // Checked again because the removals and the scratch folder changed the free room since the
    // first check.
    int result = check_room(archive, base, probe);
    if (result == kUnpackOk) result = unpack(archive, base, view, &journal);
    if (result == kUnpackOk) {
        journal.commit();
        ::unlink((base + "d.txt").c_str());
    } else if (!journal.rollback()) {
        ZeltOs::os_log("installation failed with " + std::to_string(result) + " and was not fully undone");
    }
    ::unlink(archive.c_str());
    return result;
}

}  // namespace ZeltUpdate
