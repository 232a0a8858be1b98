// Arbitrary bytes as an initialisation file: reads the keys the launcher and
// the updater use, writes "ret" and reads it back (a write must never be lost
// or read as another value), and reads the same bytes as a package list.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "oslayer/ini_file.h"
#include "updater/updater_flow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the value written; the rest is the file.
    const std::string value = "v" + std::to_string(int(data[0]) - 128);
    const std::string path = ZeltFuzz::scratch_folder("zelt-ini-fuzz") + "/kesh.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    volatile size_t sink = 0;
    for (const char* key : {"appserver", "versioncode", "special"}) sink += ZeltOs::ini_read(path, "base", key, "").size();
    for (const char* key : {"downloadretry", "run", "ret"}) sink += ZeltOs::ini_read(path, "update", key, "").size();

    if (!ZeltOs::ini_write(path, "update", "ret", value)) std::abort();
    if (ZeltOs::ini_read(path, "update", "ret", "<missing>") != value) std::abort();
    if (!ZeltOs::ini_write(path, "update", "retinfo", "")) std::abort();
    if (ZeltOs::ini_read(path, "update", "ret", "<missing>") != value) std::abort();

    std::vector<std::string> list;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    if (!ZeltUpdate::load_package_list(path, &list)) std::abort();
    if (list.size() > ZeltUpdate::kMaxPackages) std::abort();
    for (const std::string& a : list) {
        if (a.empty()) std::abort();
        const char last = a.back();
        if (last == ' ' || last == '\t' || last == '\r' || last == '\n' || last == '\v' || last == '\f') std::abort();
    }
    (void)sink;
    return 0;
}
