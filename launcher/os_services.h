// The launcher's services on the system-services layer: the configuration
// file, starting programs, and product detection in the registry store.
#pragma once

#include <string>

#include "launcher/launcher_services.h"
#include "launcher/product_table.h"
#include "oslayer/registry.h"

namespace ZeltLauncher {

// Section `base` of an initialisation file.
class IniConfigSource final : public IConfigSource {
public:
    explicit IniConfigSource(std::string path) : path_(std::move(path)) {}
    std::string base_value(const std::string& key) override;

private:
    std::string path_;
};

// Runs the updater ("runas" for elevated runs, "open" otherwise) and starts
// the desktop application.
class OsProgramRunner final : public IProgramRunner {
public:
    int run_and_wait(const std::string& program, const std::string& parameters, bool elevated) override;
    bool start(const std::string& program, const std::string& work_folder) override;
};

// Detects one product of the table in the registry store. The classes root
// is the merged view of the user's and the machine's "Software\Classes"
// keys, the user's first.
bool detect_product(const ZeltOs::Registry& registry, const ProductRow& row);

}  // namespace ZeltLauncher
