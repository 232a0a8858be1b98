// The changes an installation makes to the installation folder, recorded as
// they happen so that a failure part way can put everything back: replaced
// files keep their old copy in a backup folder until the installation is
// committed, removed entries are moved there instead of deleted, and created
// files and folders are removed again on rollback.
#pragma once

#include <string>
#include <vector>

namespace ZeltUpdate {

class InstallJournal {
public:
    // `backup_dir` holds the old copies; it is emptied when the journal starts
    // and removed by commit() or rollback().
    explicit InstallJournal(std::string backup_dir);
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;

    // Creates the folder `path` unless it exists as a folder already.
    bool make_folder(const std::string& path);
    // Puts the finished file `fresh` in place of `target` with one rename; an
    // existing `target` (a file or a link, never a folder) is kept as a backup.
    bool replace_file(const std::string& fresh, const std::string& target);
    // Moves the file, link or folder `path` into the backup folder.
    bool move_aside(const std::string& path);

    // Permission bits a new file at `target` should get: those of the file it
    // replaces, 0644 for a new one.
    static unsigned mode_for(const std::string& target);

    // Drops the backups: the installation stands.
    void commit();
    // Undoes every recorded change, newest first. Returns false when some
    // change could not be undone (each is logged).
    bool rollback();

private:
    enum class Kind { CreatedFolder, CreatedFile, Replaced, Removed };
    struct Change {
        Kind kind;
        std::string path;
        std::string backup;
    };
    std::string next_backup();

    std::string backup_dir_;
    bool backup_ready_ = false;
    int backups_ = 0;
    std::vector<Change> changes_;
};

}  // namespace ZeltUpdate
