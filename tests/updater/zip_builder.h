// Builds small zip archives for the updater's tests.
#pragma once

#include <string>
#include <vector>

#include <minizip/zip.h>

namespace ZeltTest {

struct ZipEntry {
    std::string name;  // a name ending in "/" is a folder entry
    std::string data;
};

// Writes `entries` in order to a new archive at `path`; folder entries carry
// the directory attribute. Returns false on any failure.
inline bool make_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        bool dir = !e.name.empty() && e.name.back() == '/';
        info.external_fa = dir ? 0x10 : 0x20;
        if (zipOpenNewFileInZip(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                dir ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK) {
            ok = false;
            break;
        }
        if (!e.data.empty() && zipWriteInFileInZip(zf, e.data.data(), unsigned(e.data.size())) != ZIP_OK) ok = false;
        if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
    }
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    return ok;
}

}  // namespace ZeltTest
