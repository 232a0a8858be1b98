// Installing an archive over the installation folder: unpacking into the
// scratch folder "tmp", removing the files its "d.txt" lists, unpacking over
// the installation folder and cleaning up; plus the removal helpers it uses.
// The installation is all or nothing: it leaves the previous version in place
// when any step fails.
#pragma once

#include <functional>
#include <string>

#include "updater/status_file.h"
#include "updater/update_view.h"

namespace ZeltUpdate {

class InstallJournal;

// Free bytes for an unprivileged writer on the file system holding `folder`;
// -1 when unknown.
using FreeSpaceProbe = std::function<long long(const std::string& folder)>;
long long free_space(const std::string& folder);

// Installs the archive at `archive` into `install_dir`. Shows the unpacking
// and updating lines for package `index` of `count`.
//  1. Checks that the folder's file system has room for the unpacked files,
//     then unpacks into the scratch folder as a trial and records its result
//     in the status file (0, or its code minus 20). When the trial fails, the
//     installation folder is not touched and that code is returned.
//  2. Removes what the scratch copy's "d.txt" lists, checks the room again and
//     unpacks over the installation folder, each file written beside its
//     target and renamed over it. When this fails part way, every replaced or
//     removed file is put back and the unpacking code is returned.
// The archive, "d.txt" and the scratch folder are removed afterwards.
int install_archive(const std::string& archive, const std::string& install_dir, const StatusFile& status,
                    UpdateView* view, int index, int count, const FreeSpaceProbe& probe = free_space);

// Removes every path the list file names (one per line, relative to
// `install_dir`): a folder with its contents, or a file. Lines naming anything
// outside the installation folder are skipped, as are missing entries. With a
// journal the entries are moved aside there instead, so they can be restored.
// Returns 0, or -1 if the list cannot be opened.
int remove_listed(const std::string& list_path, const std::string& install_dir,
                  InstallJournal* journal = nullptr);

// Removes a folder with everything in it; symbolic links inside are removed
// themselves, never followed. Returns 1 if the folder itself was removed, else 0.
int remove_folder(const std::string& folder);

}  // namespace ZeltUpdate
