/*
 * Unpacks zip archives with minizip in three ways: straight into a folder, into a folder with
 * every change routed through an InstallJournal, or as a trial into a scratch folder. The three
 * run and trial entry points build a Destination and go through unpack_into(), which opens the
 * archive and hands it to unpack_entries(). unpack_entries() walks the entries in order and
 * rejects names that leave the destination. It creates folders or writes files through
 * write_entry() and copy_entry(), and advances the shared view's bar. The first failing step ends
 * the run with its code.
 */
#include "updater/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include <minizip/unzip.h>

#include "oslayer/folders.h"
#include "oslayer/os_log.h"
#include "updater/install_journal.h"

namespace ZeltUpdate {

// Splits at either separator and rejects any part that is exactly "..": "a/../b" fails, while
// "a..b/c" and "a/" pass. The loop runs while start <= size, so the last part, which ends at the
// string's end, is checked too.
bool is_contained_path(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

namespace {

// Suffix of the file an entry is written to before it replaces its target.
constexpr const char* kFreshSuffix = ".zelt-new";

// Closes the archive on every way out of unpack().
struct ArchiveCloser {
    unzFile zip;
    ~ArchiveCloser() {
        if (zip) unzClose(zip);
    }
};

bool write_all(int fd, const char* data, size_t size) {
    // A short write continues from where it stopped and EINTR is retried. A zero-byte write counts
    // as failure, so the loop cannot spin.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies the current entry's data into the open file `fd`.
int copy_entry(unzFile zip, int fd, std::vector<char>& buffer) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return kUnpackCannotOpenEntry;
    int result = kUnpackOk;
    for (;;) {
        int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (n < 0) {
            result = kUnpackCannotRead;
            break;
        }
        if (n == 0) break;
        if (!write_all(fd, buffer.data(), size_t(n))) {
            result = kUnpackCannotWrite;
            break;
        }
    }
    // A checksum error shows on close: the data written is corrupt.
    if (unzCloseCurrentFile(zip) != UNZ_OK && result == kUnpackOk) result = kUnpackCannotRead;
    // The data is forced to disk before success is reported, so a journaled rename never puts an
    // unsynced file in place of the target.
    if (result == kUnpackOk && ::fsync(fd) != 0) result = kUnpackCannotWrite;
    return result;
}

// Writes the current entry to `target`: straight into it, or with a journal
// into a fresh file beside it that then replaces it in one rename.
// Where the archive goes and how.
struct Destination {
    std::string dir;                 // ends with "/"
    InstallJournal* journal;         // write beside and record, or straight
    std::string folders_from;        // trial runs: folders the installation has
};

// For a trial run: creates the folders of `name` in the destination when the
// installation has them, so the trial fails only where the install would.
void add_installed_folders(const Destination& d, const std::string& name) {
    // An empty `folders_from` means a real run, not a trial.
    if (d.folders_from.empty()) return;
    size_t slash = name.find('/');
    // Walks each prefix of `name` that ends before a '/'. For "bin/lib/x.so" it checks "bin" and
    // then "bin/lib", creating each in the scratch folder while it is a folder of the
    // installation, and stops at the first that is not. mkdir's result is ignored, so an existing
    // folder is fine.
    while (slash != std::string::npos) {
        const std::string rel = name.substr(0, slash);
        struct stat st;
        if (::stat((d.folders_from + rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        ::mkdir((d.dir + rel).c_str(), 0755);
        slash = name.find('/', slash + 1);
    }
}

int write_entry(unzFile zip, const std::string& target, InstallJournal* journal, std::vector<char>& buffer) {
    const std::string path = journal ? target + kFreshSuffix : target;
    int fd;
    if (journal) {
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode_t(InstallJournal::mode_for(target)));
    } else {
        // Without a journal the target is truncated in place, so a failure leaves it partly
        // written.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0) return kUnpackCannotCreate;
    int result = copy_entry(zip, fd, buffer);
    if (::close(fd) != 0 && result == kUnpackOk) result = kUnpackCannotWrite;
    if (journal) {
        if (result == kUnpackOk && !journal->replace_file(path, target)) result = kUnpackCannotCreate;
        if (result != kUnpackOk) ::unlink(path.c_str());
    }
    return result;
}

int unpack_entries(unzFile zip, const Destination& d, UpdateView* view) {
    unz_global_info global;
    if (unzGetGlobalInfo(zip, &global) != UNZ_OK) return kUnpackNoDirectory;
    const unsigned long entries = global.number_entry;
    // Each entry moves the bar an equal share: a 375-pixel bar and 150 entries give 2.5 pixels per
    // entry. Progress continues from the view's current position rather than starting again at 0.
    double pixels_per_entry = (view && entries > 0) ? double(view->bar_length()) / double(entries) : 0;
    double last_repaint = view ? view->position() : 0;
    std::vector<char> buffer(kUnpackChunk);

    for (unsigned long i = 0; i < entries; ++i) {
        if (i > 0 && unzGoToNextFile(zip) != UNZ_OK) return kUnpackBadEntryInfo;
        // The buffer is zeroed and filled with at most 1024 bytes, so the name is always
        // terminated.
        char raw_name[1025] = {};
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, raw_name, sizeof raw_name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            return kUnpackBadEntryInfo;
        std::string name(raw_name);
        // Names use "\" or "/" between parts; this platform's separator is "/".
        for (char& c : name)
            if (c == '\\') c = '/';
        // Past this check the name is never empty, which name.back() below relies on.
        if (!is_contained_path(name)) {
            ZeltOs::os_log("refusing archive entry outside the destination: " + std::string(raw_name));
            return kUnpackCannotCreate;
        }
        const bool is_dir = (info.external_fa & 0x10) != 0 || name.back() == '/';
        const std::string target = d.dir + name;
        if (is_dir) {
            std::string folder = target;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            struct stat st;
            const bool made = d.journal ? d.journal->make_folder(folder)
                                      : (::mkdir(folder.c_str(), 0755) == 0 ||
                                         (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
            if (!made) return kUnpackCannotCreate;
        } else {
            add_installed_folders(d, name);
            int result = write_entry(zip, target, d.journal, buffer);
            if (result != kUnpackOk) return result;
        }
        if (view) {
            view->advance(pixels_per_entry);
            double pos = view->position();
            // Repaints only after the bar has moved more than one pixel since the last repaint, so
            // many small entries do not flood the window. A position of 372 on a 375-pixel bar is
            // 99 percent and is shown as 100.
            if (pos - last_repaint > 1) {
                last_repaint = pos;
                int len = view->bar_length();
                int pct = len > 0 ? int(pos * 100 / len) : 0;
                if (pct >= 99) pct = 100;
                view->set_percent_value(pct);
                view->repaint();
            }
        }
    }
    return kUnpackOk;
}

int unpack_into(const std::string& archive, const Destination& d, UpdateView* view) {
    try {
        ArchiveCloser closer{unzOpen(archive.c_str())};
        if (!closer.zip) return kUnpackCannotOpen;
        return unpack_entries(closer.zip, d, view);
    } catch (const std::exception& e) {
        ZeltOs::os_log(std::string("unpack failed: ") + e.what());
        return kUnpackException;
    }
}

}  // namespace

int unpack(const std::string& archive, const std::string& destination, UpdateView* view, InstallJournal* journal) {
    return unpack_into(archive, {ZeltOs::with_trailing_sep(destination), journal, std::string()}, view);
}

int trial_unpack(const std::string& archive, const std::string& scratch, const std::string& install_dir,
                 UpdateView* view) {
    // With no journal, files go straight into the scratch folder; install_dir only tells
    // add_installed_folders which folders to create.
    return unpack_into(archive,
                       {ZeltOs::with_trailing_sep(scratch), nullptr, ZeltOs::with_trailing_sep(install_dir)}, view);
}

long long unpacked_size(const std::string& archive) {
    ArchiveCloser closer{unzOpen(archive.c_str())};
    if (!closer.zip) return -1;
    long long total = 0;
    // An archive with no entries gives 0. The walk ends at the first move that does not return
    // UNZ_OK.
    for (int rc = unzGoToFirstFile(closer.zip); rc == UNZ_OK; rc = unzGoToNextFile(closer.zip)) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(closer.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return -1;
        total += (long long)info.uncompressed_size;
    }
    return total;
}

}  // namespace ZeltUpdate
