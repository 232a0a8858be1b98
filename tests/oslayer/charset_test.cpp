/*
 * Tests convert_charset in both directions between named encodings, its fallback for text the
 * target cannot hold, its failure on an unknown charset name, and that the locale conversions
 * leave text unchanged under a UTF-8 locale.
 */
#include "oslayer/charset.h"

#include <clocale>

#include <gtest/gtest.h>

using namespace ZeltOs;

TEST(Charset, ConvertsBetweenGbkAndUtf8) {
    const std::string gbk = "\xB2\xCE\xCA\xFD\xB4\xED";  // 参数错
    std::string out;
    ASSERT_TRUE(convert_charset("GBK", "UTF-8", gbk, &out));
    EXPECT_EQ("参数错", out);
    ASSERT_TRUE(convert_charset("UTF-8", "GBK", "参数错", &out));
    EXPECT_EQ(gbk, out);
    // A character the target cannot hold and a broken sequence become '?'.
    ASSERT_TRUE(convert_charset("UTF-8", "ISO-8859-1", "a参b\xFF" "c", &out));
    // One '?' stands for each UTF-8 byte of the character the target lacks (three) and one for the
    // stray byte.
    EXPECT_EQ("a???b?c", out);
    EXPECT_FALSE(convert_charset("NO-SUCH-SET", "UTF-8", "x", &out));
}

TEST(Charset, Utf8LocaleLeavesTextAlone) {
    ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
    EXPECT_EQ("立即运行", locale_to_utf8("立即运行"));
    EXPECT_EQ("立即运行", utf8_to_locale("立即运行"));
    std::setlocale(LC_ALL, "C");
}
