/*
 * Records each change an installation makes so that it can be undone. Creations are only listed;
 * replaced and removed entries are kept under numbered names in a backup folder created on first
 * need. commit() forgets the records and drops the backups; rollback() walks them newest first and
 * restores each.
 */
#include "updater/install_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "oslayer/os_log.h"
#include "updater/install.h"

namespace ZeltUpdate {

InstallJournal::InstallJournal(std::string backup_dir) : backup_dir_(std::move(backup_dir)) {
    while (backup_dir_.size() > 1 && backup_dir_.back() == '/') backup_dir_.pop_back();
}

std::string InstallJournal::next_backup() {
    if (!backup_ready_) {
        // Left over from an installation that never finished: its copies are
        // no longer tied to any record.
        remove_folder(backup_dir_);
        if (::mkdir(backup_dir_.c_str(), 0700) != 0) {
            ZeltOs::os_log("cannot create backup folder " + backup_dir_ + ": " + std::strerror(errno));
            return std::string();
        }
        backup_ready_ = true;
    }
    // Backups are named 1, 2, 3 and so on over the journal's life; an empty string means the
    // folder could not be made.
    return backup_dir_ + "/" + std::to_string(++backups_);
}

unsigned InstallJournal::mode_for(const std::string& target) {
    struct stat st;
    // stat follows a link, so a link to a regular file passes on its target's bits; setuid and
    // sticky bits are kept too.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0644;
}

bool InstallJournal::make_folder(const std::string& path) {
    struct stat st;
    // An existing non-folder is a failure; an existing folder is not recorded, so rollback leaves
    // it in place.
    if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (::mkdir(path.c_str(), 0755) != 0) return false;
    changes_.push_back({Kind::CreatedFolder, path, std::string()});
    return true;
}

bool InstallJournal::replace_file(const std::string& fresh, const std::string& target) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        // Any lstat error other than a missing target fails without touching anything.
        if (errno != ENOENT || std::rename(fresh.c_str(), target.c_str()) != 0) return false;
        changes_.push_back({Kind::CreatedFile, target, std::string()});
        return true;
    }
    if (S_ISDIR(st.st_mode)) return false;
    const std::string backup = next_backup();
    // A second name for the old file keeps it whole while the rename below
    // swaps the new one in; the target never goes missing.
    if (backup.empty() || ::link(target.c_str(), backup.c_str()) != 0) return false;
    // On failure the extra link is dropped, leaving the old file as it was.
    if (std::rename(fresh.c_str(), target.c_str()) != 0) {
        ::unlink(backup.c_str());
        return false;
    }
    changes_.push_back({Kind::Replaced, target, backup});
    return true;
}

bool InstallJournal::move_aside(const std::string& path) {
    const std::string backup = next_backup();
    // rename cannot cross file systems, so the backup folder must share one with `path`.
    if (backup.empty() || std::rename(path.c_str(), backup.c_str()) != 0) return false;
    changes_.push_back({Kind::Removed, path, backup});
    return true;
}

void InstallJournal::commit() {
    changes_.clear();
    if (backup_ready_) remove_folder(backup_dir_);
    backup_ready_ = false;
}

bool InstallJournal::rollback() {
    bool ok = true;
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        bool undone = true;
        switch (it->kind) {
        case Kind::CreatedFolder:
            undone = remove_folder(it->path) == 1;
            break;
        case Kind::CreatedFile:
            undone = ::unlink(it->path.c_str()) == 0;
            break;
        case Kind::Replaced:
        case Kind::Removed:
            undone = std::rename(it->backup.c_str(), it->path.c_str()) == 0;
            break;
        }
        if (!undone) {
            ZeltOs::os_log("cannot restore " + it->path + ": " + std::strerror(errno));
            ok = false;
        }
    }
    changes_.clear();
    // After a failed restore the backups are kept, so the copies that could not be put back stay
    // on disk.
    if (backup_ready_ && ok) remove_folder(backup_dir_);
    backup_ready_ = false;
    return ok;
}

}  // namespace ZeltUpdate
