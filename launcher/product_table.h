// The fixed table of companion applications whose installation the launcher
// reports in "instList.txt", and how each one is detected in the registry.
#pragma once

#include <array>
#include <cstddef>

namespace ZeltLauncher {

// Registry roots a row may search.
enum class RegistryRoot { kNone, kLocalMachine, kCurrentUser, kClassesRoot };

// How a row is detected.
enum DetectMethod : int {
    kDetectValue = 1,   // the key opens and holds a value named by the item
    kDetectKey = 2,     // the key opens; the item is not used
    kDetectSubkey = 3,  // the key has a direct subkey named exactly like the item
};

struct ProductRow {
    const char* display_name;  // a JSON string, quotes included
    RegistryRoot root;
    const char* key_path;      // below the root, '\' between the parts
    const char* item;          // value or subkey name, by method
    int method;
};

constexpr size_t kProductCount = 10;

// The rows in report order.
const std::array<ProductRow, kProductCount>& product_table();

}  // namespace ZeltLauncher
