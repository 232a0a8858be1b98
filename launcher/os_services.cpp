/*
 * Binds the launcher's service interfaces to the system-services layer. Configuration reads go to
 * section base of the given file, and program runs map elevation to the "runas" verb.
 * detect_product turns a table row into one or two registry places and tries them in order. The
 * row's method is applied to each place whose key exists, and the search stops at the first match.
 */
#include "launcher/os_services.h"

#include <strings.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "oslayer/ini_file.h"
#include "oslayer/process.h"

namespace ZeltLauncher {

std::string IniConfigSource::base_value(const std::string& key) {
    return ZeltOs::ini_read(path_, "base", key, "");
}

int OsProgramRunner::run_and_wait(const std::string& program, const std::string& parameters, bool elevated) {
    ZeltOs::RunResult r = ZeltOs::run_program_and_wait(elevated ? "runas" : "open", program, parameters, "");
    // A program that could not be started is reported as kUpdaterNotStarted instead of an exit
    // code.
    return r.started ? r.exit_code : kUpdaterNotStarted;
}

bool OsProgramRunner::start(const std::string& program, const std::string& work_folder) {
    return ZeltOs::start_program("open", program, "", work_folder);
}

namespace {

// The (hive, key) places a row's key may be found in, in search order.
std::vector<std::pair<ZeltOs::RegHive, std::string>> places(const ProductRow& row) {
    std::string key = row.key_path;
    switch (row.root) {
    case RegistryRoot::kLocalMachine: return {{ZeltOs::RegHive::LocalMachine, key}};
    case RegistryRoot::kCurrentUser: return {{ZeltOs::RegHive::CurrentUser, key}};
    case RegistryRoot::kClassesRoot:
        // The classes root has no key of its own here. It is searched as the user's
        // Software\Classes first, then the machine's. A value or subkey that is missing in the
        // user view is therefore looked for again in the machine view.
        return {{ZeltOs::RegHive::CurrentUser, "Software\\Classes\\" + key},
                {ZeltOs::RegHive::LocalMachine, "SOFTWARE\\Classes\\" + key}};
    // kNone gives no places, so a row with that root is never detected.
    case RegistryRoot::kNone: break;
    }
    return {};
}

}  // namespace

bool detect_product(const ZeltOs::Registry& registry, const ProductRow& row) {
    if (row.key_path == nullptr || row.key_path[0] == '\0') return false;
    for (const auto& place : places(row)) {
        if (!registry.key_exists(place.first, place.second)) continue;
        switch (row.method) {
        case kDetectValue: {
            // Value names, like the registry's, match without regard to case.
            for (const std::string& name : registry.value_names(place.first, place.second)) {
                if (strcasecmp(name.c_str(), row.item) == 0) return true;
            }
            break;
        }
        case kDetectKey: return true;
        case kDetectSubkey: {
            auto names = registry.subkeys(place.first, place.second);
            // Exact comparison: a subkey that differs only in letter case is
            // another product.
            if (std::find(names.begin(), names.end(), std::string(row.item)) != names.end()) return true;
            break;
        }
        default: return false;
        }
    }
    return false;
}

}  // namespace ZeltLauncher
