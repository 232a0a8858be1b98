// Conversion between the locale's character set (the programs' "ANSI" texts)
// and UTF-8. On a UTF-8 system both directions return the text unchanged.
#pragma once

#include <string>

namespace ZeltOs {

// Name of the locale's character set, e.g. "UTF-8" or "GBK". The program must
// have called setlocale(LC_ALL, "") for the user's locale to apply.
std::string locale_charset();
// Locale text to UTF-8. Bytes that cannot be converted become '?'.
std::string locale_to_utf8(const std::string& text);
// UTF-8 text to the locale's character set. Characters it cannot represent
// become '?'.
std::string utf8_to_locale(const std::string& text);
// Converts between two named character sets (iconv names); unconvertible
// input becomes '?'. Returns false if the pair is not supported.
bool convert_charset(const std::string& from, const std::string& to, const std::string& text,
                     std::string* out);

}  // namespace ZeltOs
