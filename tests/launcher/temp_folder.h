// A scratch folder for one test, removed with everything in it at the end,
// and small file helpers.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace ZeltLauncherTest {

class TempFolder {
public:
    // The folder, with a trailing '/' (empty if it could not be made).
    const std::string& path() const { return path_; }

private:
    ZeltTest::TempDir dir_{"zelt-launcher"};
    std::string path_ = dir_.path().empty() ? std::string() : dir_.path() + "/";
};

inline void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace ZeltLauncherTest
