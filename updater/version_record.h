// Recording a new version in the desktop product's uninstall entry.
#pragma once

#include <string>

#include "oslayer/registry.h"

namespace ZeltUpdate {

// Key of the uninstall entry, below the local machine's hive.
extern const char* const kUninstallKey;

// The display name for `version`: the old name up to and including its last
// space (a space at the very start does not count) followed by the version,
// else "TarvekOrrelin version " and the version.
std::string display_name_for(const std::string& old_name, const std::string& version);

// Writes `DisplayName` and `DisplayVersion` with the type `DisplayName` had.
// Returns 0, or -1 (key missing), -2 (name not read), -3 (name not written),
// -4 (version not written).
int record_version(ZeltOs::Registry& registry, const std::string& version);

}  // namespace ZeltUpdate
