// Installing an archive over the installation folder: unpacking into the
// scratch folder "tmp", removing the files its "d.txt" lists, unpacking over
// the installation folder and cleaning up; plus the removal helpers it uses.
#pragma once

#include <string>

#include "updater/status_file.h"
#include "updater/update_view.h"

namespace ZeltUpdate {

// Installs the archive at `archive` into `install_dir`. Shows the unpacking
// and updating lines for package `index` of `count`, records the first
// unpacking's result in the status file (0, or its code minus 20) and returns
// the result of the second unpacking. The archive, "d.txt" and the scratch
// folder are removed afterwards.
int install_archive(const std::string& archive, const std::string& install_dir, const StatusFile& status,
                    UpdateView* view, int index, int count);

// Removes every path the list file names (one per line, relative to
// `install_dir`): a folder with its contents, or a file. Lines naming anything
// outside the installation folder are skipped, as are missing entries.
// Returns 0, or -1 if the list cannot be opened.
int remove_listed(const std::string& list_path, const std::string& install_dir);

// Removes a folder with everything in it; symbolic links inside are removed
// themselves, never followed. Returns 1 if the folder itself was removed, else 0.
int remove_folder(const std::string& folder);

}  // namespace ZeltUpdate
