// Writing 8-bit RGB pictures as PNG files (zlib does the compression).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZeltUpdate {

// `rgb` holds width * height pixels, 3 bytes each, row by row.
bool save_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace ZeltUpdate
