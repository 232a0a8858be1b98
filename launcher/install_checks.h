// The two checks of the installation folder made before the desktop
// application starts: no foreign shared libraries, and valid signatures on the
// application's executable, its runtime libraries and the launcher.
//
// The installation's manifest, "install.manifest" in the application folder,
// lists the files the installation brought, one name (relative to the
// application folder) per line; empty lines and lines starting with '#' are
// skipped, trailing white space is ignored, names match exactly.
#pragma once

#include <string>
#include <vector>

namespace ZeltLauncher {

constexpr const char* kManifestFileName = "install.manifest";
// The desktop application, started last.
constexpr const char* kAppProgramName = "TarvekOrrelin";

// Exit codes of the launcher for failed checks.
constexpr int kExitForeignLibrary = -31;     // a library not in the manifest
constexpr int kExitForeignCheckFailed = -32; // manifest or folder unreadable
constexpr int kExitSignatureInvalid = -41;   // a signature does not verify
constexpr int kExitSignatureError = -42;     // verification could not be done

extern const char* const kForeignFileMessage;
extern const char* const kSignatureInvalidMessage;
extern const char* const kSignatureErrorMessage;

// True for "x.so" and versioned names such as "x.so.1.2".
bool is_shared_library_name(const std::string& name);

// Check 1: 0, kExitForeignLibrary or kExitForeignCheckFailed. The name of the
// first foreign library goes to *found when given.
int check_foreign_libraries(const std::string& app_folder, std::string* found = nullptr);

// Files check 2 verifies, as full paths: the desktop application, every
// shared library and native module (".node") of the application folder, and
// the launcher's own executable. Absent files are listed too (and skipped).
std::vector<std::string> signed_files(const std::string& app_folder, const std::string& launcher_path);

// Check 2: 0, kExitSignatureInvalid or kExitSignatureError. The first file
// that failed goes to *failed when given.
int check_signatures(const std::string& app_folder, const std::string& launcher_path,
                     const std::string& public_key, std::string* failed = nullptr);

}  // namespace ZeltLauncher
