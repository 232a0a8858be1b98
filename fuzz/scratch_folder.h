// A scratch folder for a fuzz target's files, made once per process under the
// temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace ZeltFuzz {

inline const std::string& scratch_folder(const char* name) {
    static const std::string dir = [name] {
        std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir;
}

}  // namespace ZeltFuzz
