#include "oslayer/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace ZeltOs {

namespace {

// Serialises writers inside the process; readers see either the old or the
// new file because writes go through a rename.
std::mutex g_write_mutex;

const char* const kSpace = " \t\r\n\v\f";

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(kSpace);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// One physical line, its terminator kept apart so rewriting keeps it.
struct Line {
    std::string text;
    std::string eol;
};

std::vector<Line> split_lines(const std::string& data) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        Line l;
        if (nl == std::string::npos) {
            l.text = data.substr(pos);
            pos = data.size();
        } else {
            l.text = data.substr(pos, nl - pos);
            l.eol = "\n";
            pos = nl + 1;
        }
        // A carriage return ends a line only before a line feed: a last line
        // ending in a lone one is not terminated, and the next line written
        // after it needs a terminator of its own.
        if (!l.eol.empty() && !l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.eol = "\r\n";
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

// Text of a line with a leading UTF-8 byte-order mark removed (first line only).
std::string content(const std::vector<Line>& lines, size_t i) {
    if (i == 0 && lines[0].text.compare(0, 3, "\xEF\xBB\xBF") == 0) return lines[0].text.substr(3);
    return lines[i].text;
}

// Section name when the line is a "[name]" header.
bool section_of(const std::string& text, std::string* name) {
    std::string t = trim(text);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = trim(t.substr(1, close - 1));
    return true;
}

// Key of a "key=value" line (not a comment); value returned raw.
bool key_of(const std::string& text, std::string* key, std::string* value) {
    std::string t = trim(text);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = trim(t.substr(0, eq));
    *value = t.substr(eq + 1);
    return true;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool errno_is_no_room() { return errno == ENOSPC || errno == EDQUOT; }

// On a full disk the copy beside the file cannot be made; the file's own
// blocks can still be overwritten. Only done when the new text fits in the
// space the file already holds, so the write cannot stop half way for room.
bool write_in_place(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (long long)st.st_blocks * 512 >= (long long)data.size() &&
              write_all(fd, data) && ::ftruncate(fd, off_t(data.size())) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::string unquote(std::string v) {
    v = trim(v);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::string ini_read(const std::string& path, const std::string& section, const std::string& key,
                     const std::string& def) {
    std::string data;
    if (!read_file(path, &data)) return def;
    std::vector<Line> lines = split_lines(data);
    bool in_section = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string text = content(lines, i);
        std::string name, k, v;
        if (section_of(text, &name)) {
            in_section = iequal(name, section);
            continue;
        }
        if (in_section && key_of(text, &k, &v) && iequal(k, key)) return unquote(v);
    }
    return def;
}

bool ini_write(const std::string& path, const std::string& section, const std::string& key,
               const std::string& value) {
    std::lock_guard<std::mutex> lock(g_write_mutex);
    std::string data;
    bool existed = read_file(path, &data);
    std::vector<Line> lines = split_lines(data);
    std::string eol = "\n";
    for (const Line& l : lines) {
        if (!l.eol.empty()) {
            eol = l.eol;
            break;
        }
    }
    const std::string entry = key + "=" + value;

    // Find the section and, inside it, the key or the last non-blank line.
    bool in_section = false;
    bool found_section = false;
    size_t insert_after = 0;
    bool replaced = false;
    for (size_t i = 0; i < lines.size() && !replaced; ++i) {
        std::string text = content(lines, i);
        std::string name, k, v;
        if (section_of(text, &name)) {
            if (found_section && in_section) break;  // left our section
            in_section = iequal(name, section);
            if (in_section && !found_section) {
                found_section = true;
                insert_after = i;
            }
            continue;
        }
        if (!in_section) continue;
        if (key_of(text, &k, &v) && iequal(k, key)) {
            lines[i].text = (i == 0 && content(lines, 0) != lines[0].text) ? "\xEF\xBB\xBF" + entry : entry;
            replaced = true;
        } else if (!trim(text).empty()) {
            insert_after = i;
        }
    }
    if (!replaced) {
        if (found_section) {
            if (lines[insert_after].eol.empty()) lines[insert_after].eol = eol;
            lines.insert(lines.begin() + long(insert_after) + 1, Line{entry, eol});
        } else {
            if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
            lines.push_back(Line{"[" + section + "]", eol});
            lines.push_back(Line{entry, eol});
        }
    }
    std::string out;
    for (const Line& l : lines) out += l.text + l.eol;

    // Write beside the file and rename over it so a crash never leaves half a file.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno_is_no_room() && existed && write_in_place(path, out);
    if (existed) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    }
    if (!write_all(fd, out)) {
        const bool no_room = errno_is_no_room();
        ::close(fd);
        ::unlink(tmp.c_str());
        return no_room && existed && write_in_place(path, out);
    }
    if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace ZeltOs
