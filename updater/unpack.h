// Unpacking a zip archive over a destination folder, with progress on the
// shared view.
#pragma once

#include <string>

#include "updater/update_view.h"

namespace ZeltUpdate {

class InstallJournal;

enum UnpackResult {
    kUnpackOk = 0,
    kUnpackCannotOpen = -1,      // archive cannot be opened
    kUnpackNoDirectory = -2,     // archive directory cannot be read
    kUnpackBadEntryInfo = -3,    // an entry's information cannot be read
    kUnpackCannotCreate = -4,    // an output file cannot be created (or its name leaves the destination)
    kUnpackCannotOpenEntry = -5, // an entry cannot be opened
    kUnpackCannotRead = -6,      // an entry's data cannot be read (or fails its checksum)
    kUnpackCannotWrite = -7,     // an output file cannot be written
    kUnpackNoSpace = -8,         // the folder's file system lacks room for the archive's files
    kUnpackException = -10,      // anything unexpected
};

// Bytes copied per read.
constexpr int kUnpackChunk = 5120;

// True when `name` (an archive entry or a listed path, "/" or "\" between
// parts) stays inside the folder it is relative to: not absolute, no drive
// letter, no ".." part.
bool is_contained_path(const std::string& name);

// Unpacks every entry of `archive` in archive order into `destination`.
// Directory entries create their folder; file entries replace the file
// entirely, and their folders must already exist. Stops at the first failure
// and returns its code. Without a journal, files already written stay. With
// one, each file is written beside its target and renamed over it, and every
// change is recorded there so the caller can undo it.
int unpack(const std::string& archive, const std::string& destination, UpdateView* view,
           InstallJournal* journal = nullptr);

// A trial run of unpack() into the empty folder `scratch` that judges the
// archive as an installation over `install_dir` would: a file whose folder is
// not in the archive is accepted when that folder exists in `install_dir`.
int trial_unpack(const std::string& archive, const std::string& scratch, const std::string& install_dir,
                 UpdateView* view);

// Sum of the sizes the archive's files take once unpacked; -1 when the
// archive cannot be read.
long long unpacked_size(const std::string& archive);

}  // namespace ZeltUpdate
