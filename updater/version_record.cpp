/*
 * Rewrites the uninstall entry's display name and version under the local machine's hive.
 * record_version checks that the key exists, reads the old DisplayName, builds the new name with
 * display_name_for and writes both values in that order. Each failing step returns its own
 * negative code.
 */
#include "updater/version_record.h"

namespace ZeltUpdate {

const char* const kUninstallKey =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{2C7E40A1-9B3D-4F62-8E15-D0A4C6B9F273}_is1";

namespace {
// Longest display name read, terminator included.
constexpr size_t kMaxName = 256;
}

std::string display_name_for(const std::string& old_name, const std::string& version) {
    size_t space = old_name.rfind(' ');
    // Example: old name "Foo Bar 2.0" with version "2.1" gives "Foo Bar 2.1". A name with no
    // space, or with its only space at index 0, falls back to the fixed prefix.
    if (space != std::string::npos && space >= 1) return old_name.substr(0, space + 1) + version;
    return "TarvekOrrelin version " + version;
}

int record_version(ZeltOs::Registry& registry, const std::string& version) {
    using ZeltOs::RegHive;
    if (!registry.key_exists(RegHive::LocalMachine, kUninstallKey)) return -1;
    ZeltOs::RegValue name;
    if (!registry.read_value(RegHive::LocalMachine, kUninstallKey, "DisplayName", &name)) return -2;
    // Text values end at their first NUL byte, as the registry stores them.
    std::string text = name.data.substr(0, name.data.find('\0'));
    // A 255-character name passes, since it is 256 with its terminator. Anything longer returns
    // -2, the same code as an unread name.
    if (text.size() + 1 > kMaxName) return -2;
    ZeltOs::RegValue new_name{name.type, display_name_for(text, version)};
    if (!registry.write_value(RegHive::LocalMachine, kUninstallKey, "DisplayName", new_name)) return -3;
    ZeltOs::RegValue new_version{name.type, version};
    if (!registry.write_value(RegHive::LocalMachine, kUninstallKey, "DisplayVersion", new_version)) return -4;
    return 0;
}

}  // namespace ZeltUpdate
