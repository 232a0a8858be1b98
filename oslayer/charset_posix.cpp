/*
 * Converts text between the locale's character set, read with nl_langinfo, and UTF-8 through
 * iconv. The two wrappers skip conversion when is_utf8 recognises the locale's set, and they
 * return the text unchanged when iconv cannot open the pair.
 */
#include "oslayer/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <vector>

namespace ZeltOs {

namespace {

bool is_utf8(const std::string& name) {
    std::string n;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        // Dashes and underscores are dropped and letters are raised, so "utf-8", "UTF8" and
        // "utf_8" all compare as "UTF8".
        n += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return n == "UTF8";
}

}  // namespace

std::string locale_charset() {
    const char* cs = nl_langinfo(CODESET);
    // A null or empty codeset falls back to the name of plain ASCII.
    return (cs && *cs) ? std::string(cs) : std::string("ANSI_X3.4-1968");
}

bool convert_charset(const std::string& from, const std::string& to, const std::string& text,
                     std::string* out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == iconv_t(-1)) return false;
    out->clear();
    std::vector<char> in(text.begin(), text.end());
    char* src = in.data();
    size_t left = in.size();
    char buf[1024];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        // iconv advances src and dst and lowers left and room. The bytes it wrote are kept before
        // its result is checked, and E2BIG only means the 1024-byte buffer filled, so the loop
        // goes on.
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, size_t(dst - buf));
        if (r == size_t(-1)) {
            if (errno == E2BIG) continue;
            // Invalid or incomplete input, or a character the target lacks:
            // put '?' for one input byte and go on.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out->push_back('?');
            ++src;
            --left;
        }
    }
    char* dst = buf;
    size_t room = sizeof buf;
    // Flushes any shift state the target encoding still holds.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out->append(buf, size_t(dst - buf));
    iconv_close(cd);
    return true;
}

std::string locale_to_utf8(const std::string& text) {
    std::string cs = locale_charset();
    if (is_utf8(cs)) return text;
    std::string out;
    if (!convert_charset(cs, "UTF-8", text, &out)) return text;
    return out;
}

std::string utf8_to_locale(const std::string& text) {
    std::string cs = locale_charset();
    if (is_utf8(cs)) return text;
    std::string out;
    if (!convert_charset("UTF-8", cs, text, &out)) return text;
    return out;
}

}  // namespace ZeltOs
