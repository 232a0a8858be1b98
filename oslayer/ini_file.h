// Initialisation files ("[section]" headers and "key=value" lines): reading a
// key with a default and writing a key while every other line stays as it was.
// Section and key names match without regard to ASCII case; ';' and '#'
// lines are comments.
#pragma once

#include <string>

namespace ZeltOs {

// Value of `key` in `section` of the file at `path`, trimmed of surrounding
// white space and of one pair of enclosing quotes; `def` when the file, the
// section or the key is missing.
std::string ini_read(const std::string& path, const std::string& section, const std::string& key,
                     const std::string& def);

// Sets `key` in `section` to `value`, creating the file, the section or the key
// as needed. Other sections, keys, comments and line endings are kept. The file
// is replaced atomically. Returns false when it cannot be written.
bool ini_write(const std::string& path, const std::string& section, const std::string& key,
               const std::string& value);

}  // namespace ZeltOs
