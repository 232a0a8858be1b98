// Well-known folders of the running user and process: the temporary folder,
// the runtime folder for lock files, the program's own folder, the current one.
// Every folder is returned with a trailing separator.
#pragma once

#include <string>

namespace ZeltOs {

// Path separator of the platform.
constexpr char kSep = '/';

// The user's temporary folder: $TMPDIR, else "/tmp"; ends with "/".
std::string temp_folder();
// Folder for per-user runtime files such as locks: $XDG_RUNTIME_DIR, else the
// temporary folder; ends with "/".
std::string runtime_folder();
// Folder of the running executable; ends with "/". Empty if unknown.
std::string own_folder();
// The current working folder; ends with "/". Empty if unknown.
std::string current_folder();
// Appends the separator unless `folder` already ends with "/" or "\".
std::string with_trailing_sep(const std::string& folder);

}  // namespace ZeltOs
