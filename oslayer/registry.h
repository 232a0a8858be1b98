// The registry the programs read and write (the uninstall entry, companion
// detection), kept as a file-backed store under a root folder: each key is a
// folder, each value a file holding its type and data. The 64-bit and default
// views are one store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZeltOs {

enum class RegHive { LocalMachine, CurrentUser };

// Value types, numbered as the registry numbers them.
enum class RegType : uint32_t {
    String = 1,        // text
    ExpandString = 2,  // text with %VARIABLES%
    Binary = 3,
    Dword = 4,
    MultiString = 7,   // texts separated by NUL bytes
    Qword = 11,
};

struct RegValue {
    RegType type = RegType::String;
    // Text for the string types (without a terminator), raw bytes otherwise
    // (little-endian for Dword and Qword).
    std::string data;
};

class Registry {
public:
    // A store kept under `root`.
    explicit Registry(std::string root);

    // The store of this machine: its root is $ZELT_REGISTRY_ROOT, else
    // $XDG_CONFIG_HOME/zelt-registry, else $HOME/.config/zelt-registry.
    static std::string default_root();

    // Keys are written with "\" (or "/") between their parts, e.g.
    // "SOFTWARE\Vendor\Product". Parts "." and ".." and empty parts are not
    // allowed; such a key never exists and cannot be created.
    bool key_exists(RegHive hive, const std::string& key) const;
    bool create_key(RegHive hive, const std::string& key);
    // Removes a key with its values and sub-keys.
    bool delete_key(RegHive hive, const std::string& key);
    std::vector<std::string> subkeys(RegHive hive, const std::string& key) const;

    // An empty `name` is the key's default value.
    bool read_value(RegHive hive, const std::string& key, const std::string& name, RegValue* out) const;
    // Writes a value of an existing key; false if the key does not exist.
    bool write_value(RegHive hive, const std::string& key, const std::string& name, const RegValue& value);
    bool delete_value(RegHive hive, const std::string& key, const std::string& name);
    std::vector<std::string> value_names(RegHive hive, const std::string& key) const;

    const std::string& root() const { return root_; }

private:
    bool key_folder(RegHive hive, const std::string& key, std::string* folder) const;
    std::string root_;
};

}  // namespace ZeltOs
