/*
 * Maps each registry key to a folder under root/HKLM or root/HKCU and each value to a file named
 * after the percent-encoded value name. Every public method first resolves the key with
 * key_folder, which rejects bad parts, and then works on plain files. Reading splits the type line
 * from the data, writing goes through a temporary file and a rename, and listing separates
 * sub-folders (keys) from .val files (values). Nothing is cached: each call reads the file system
 * again.
 */
#include "oslayer/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ZeltOs {

namespace {

// Value files are "<encoded name>.val"; the default value is "@.val".
// Names are percent-encoded except for plain characters so any name maps to
// one safe file name.
std::string encode_name(const std::string& name) {
    if (name.empty()) return "@";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '{' || c == '}' || c == ' ' || c == '.';
        // A leading dot is always encoded, so no name becomes "." or "..". For example ".x"
        // becomes "%2Ex", while "@" becomes "%40" and so never meets the default value's file.
        if (plain && !(out.empty() && c == '.')) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool decode_name(const std::string& file, std::string* name) {
    if (file == "@") {
        name->clear();
        return true;
    }
    std::string out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '%') {
            out += file[i];
            continue;
        }
        // Two characters must follow the percent sign. A cut-off escape makes the whole file name
        // undecodable, and value_names then skips it.
        if (i + 2 >= file.size()) return false;
        unsigned v = 0;
        if (std::sscanf(file.substr(i + 1, 2).c_str(), "%2x", &v) != 1) return false;
        out += char(v);
        i += 2;
    }
    *name = out;
    return true;
}

bool is_dir(const std::string& p) {
    struct stat st;
    // Uses lstat, so a symbolic link to a folder is not taken as a key.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_tree(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    // Links and files are unlinked, never followed.
    if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0;
    if (DIR* d = ::opendir(p.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            // Failures inside are not reported here; the final rmdir fails if anything is left.
            remove_tree(p + "/" + n);
        }
        ::closedir(d);
    }
    return ::rmdir(p.c_str()) == 0;
}

std::vector<std::string> list(const std::string& folder, bool dirs) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        // With dirs true this keeps sub-folders (keys); with dirs false it keeps every other
        // entry.
        bool dir = is_dir(folder + "/" + n);
        if (dir == dirs) out.push_back(n);
    }
    ::closedir(d);
    return out;
}

}  // namespace

// Trailing slashes are dropped but a lone "/" is kept, so "/r//" becomes "/r".
Registry::Registry(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string Registry::default_root() {
    const char* r = std::getenv("ZELT_REGISTRY_ROOT");
    // A set but empty variable counts as unset. With no HOME, the store falls under /tmp.
    if (r && *r) return r;
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x) return std::string(x) + "/zelt-registry";
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.config/zelt-registry";
}

bool Registry::key_folder(RegHive hive, const std::string& key, std::string* folder) const {
    std::string f = root_ + (hive == RegHive::LocalMachine ? "/HKLM" : "/HKCU");
    std::string part;
    auto flush = [&]() {
        // Empty parts are rejected, so a leading or doubled separator fails. "SOFTWARE\Vendor"
        // gives root/HKLM/SOFTWARE/Vendor, and an empty key gives the hive folder itself.
        if (part.empty() || part == "." || part == "..") return false;
        f += "/" + part;
        part.clear();
        return true;
    };
    for (char c : key) {
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else {
            part += c;
        }
    }
    // A trailing separator leaves part empty here and is accepted.
    if (!part.empty() && !flush()) return false;
    *folder = f;
    return true;
}

bool Registry::key_exists(RegHive hive, const std::string& key) const {
    std::string f;
    return key_folder(hive, key, &f) && is_dir(f);
}

bool Registry::create_key(RegHive hive, const std::string& key) {
    std::string f;
    if (!key_folder(hive, key, &f)) return false;
    // Create every folder along the way.
    for (size_t pos = 1; pos <= f.size(); ++pos) {
        // Each prefix ending at a slash, then the full path, is created in turn. With root "/r"
        // and key "A" these are "/r", "/r/HKLM" and "/r/HKLM/A". A folder that already exists
        // counts as success.
        if (pos == f.size() || f[pos] == '/') {
            std::string part = f.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && !is_dir(part)) return false;
        }
    }
    return true;
}

bool Registry::delete_key(RegHive hive, const std::string& key) {
    std::string f;
    // An empty key would name the whole hive, so it is refused.
    if (!key_folder(hive, key, &f) || key.empty() || !is_dir(f)) return false;
    return remove_tree(f);
}

std::vector<std::string> Registry::subkeys(RegHive hive, const std::string& key) const {
    std::string f;
    if (!key_folder(hive, key, &f)) return {};
    return list(f, true);
}

bool Registry::read_value(RegHive hive, const std::string& key, const std::string& name, RegValue* out) const {
    std::string f;
    if (!key_folder(hive, key, &f)) return false;
    std::ifstream in(f + "/" + encode_name(name) + ".val", std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    // File layout: the type number in decimal, a newline, then the data.
    size_t nl = data.find('\n');
    // The type line must have 1 to 10 characters, which is enough for any uint32 in decimal.
    if (nl == std::string::npos || nl == 0 || nl > 10) return false;
    const std::string type_text = data.substr(0, nl);
    char* end = nullptr;
    unsigned long t = std::strtoul(type_text.c_str(), &end, 10);
    if (!end || *end) return false;
    // Any number is accepted, including ones that have no RegType name.
    out->type = RegType(uint32_t(t));
    out->data = data.substr(nl + 1);
    return true;
}

bool Registry::write_value(RegHive hive, const std::string& key, const std::string& name, const RegValue& value) {
    std::string f;
    if (!key_folder(hive, key, &f) || !is_dir(f)) return false;
    std::string path = f + "/" + encode_name(name) + ".val";
    std::string tmp = path + ".tmp";
    std::string content = std::to_string(uint32_t(value.type)) + "\n" + value.data;
    {
        // The content goes to a .tmp file that is then renamed over the value file, so a reader
        // sees either the old or the new value whole. The block closes the stream before the
        // rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), std::streamsize(content.size()));
        if (!out) return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool Registry::delete_value(RegHive hive, const std::string& key, const std::string& name) {
    std::string f;
    if (!key_folder(hive, key, &f)) return false;
    // Fails when the value file does not exist.
    return ::unlink((f + "/" + encode_name(name) + ".val").c_str()) == 0;
}

std::vector<std::string> Registry::value_names(RegHive hive, const std::string& key) const {
    std::string f;
    if (!key_folder(hive, key, &f)) return {};
    std::vector<std::string> out;
    for (const std::string& file : list(f, false)) {
        // At least one character must come before ".val", so a bare ".val" is skipped, as are .tmp
        // files.
        if (file.size() < 5 || file.compare(file.size() - 4, 4, ".val") != 0) continue;
        std::string name;
        if (decode_name(file.substr(0, file.size() - 4), &name)) out.push_back(name);
    }
    return out;
}

}  // namespace ZeltOs
