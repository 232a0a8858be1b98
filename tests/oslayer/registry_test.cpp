/*
 * Tests a Registry that keeps its keys under the folder given to its constructor. Values keep
 * their type and bytes across a write and a read. A key must be created before values are written
 * into it. Hives are separate, backslash and slash both split key names, and key paths that would
 * climb out of the root are refused.
 */
#include "oslayer/registry.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/oslayer/temp_dir.h"

using namespace ZeltOs;

namespace {
const char* kUninstall =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{2C7E40A1-9B3D-4F62-8E15-D0A4C6B9F273}_is1";
}

TEST(Registry, ValuesRoundTripWithTheirTypes) {
    ZeltTest::TempDir dir;
    Registry reg(dir.path());
    EXPECT_FALSE(reg.key_exists(RegHive::LocalMachine, kUninstall));
    // Writing into a key that does not exist yet fails rather than creating the key.
    EXPECT_FALSE(reg.write_value(RegHive::LocalMachine, kUninstall, "DisplayName", {RegType::String, "x"}));
    ASSERT_TRUE(reg.create_key(RegHive::LocalMachine, kUninstall));
    EXPECT_FALSE(reg.key_exists(RegHive::CurrentUser, kUninstall));

    const std::pair<std::string, RegValue> values[] = {
        {"DisplayName", {RegType::ExpandString, "word 1.0"}},
        {"", {RegType::String, "default"}},
        {"a/b\\..%", {RegType::Binary, std::string("\0\n\xff", 3)}},
        {"Count", {RegType::Dword, std::string("\x02\0\0\0", 4)}},
    };
    for (const auto& v : values) ASSERT_TRUE(reg.write_value(RegHive::LocalMachine, kUninstall, v.first, v.second));
    for (const auto& v : values) {
        RegValue got;
        ASSERT_TRUE(reg.read_value(RegHive::LocalMachine, "SOFTWARE/WOW6432Node/Microsoft/Windows/CurrentVersion/"
                                   "Uninstall/{2C7E40A1-9B3D-4F62-8E15-D0A4C6B9F273}_is1", v.first, &got));
        EXPECT_EQ(v.second.type, got.type) << v.first;
        EXPECT_EQ(v.second.data, got.data) << v.first;
    }
    std::vector<std::string> names = reg.value_names(RegHive::LocalMachine, kUninstall);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"", "Count", "DisplayName", "a/b\\..%"}), names);
    EXPECT_EQ(std::vector<std::string>{"Uninstall"},
              reg.subkeys(RegHive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion"));

    ASSERT_TRUE(reg.delete_value(RegHive::LocalMachine, kUninstall, "Count"));
    RegValue got;
    EXPECT_FALSE(reg.read_value(RegHive::LocalMachine, kUninstall, "Count", &got));
    // Deleting an ancestor key removes the whole subtree beneath it, so the deep key is gone too.
    ASSERT_TRUE(reg.delete_key(RegHive::LocalMachine, "SOFTWARE\\WOW6432Node"));
    EXPECT_FALSE(reg.key_exists(RegHive::LocalMachine, kUninstall));
}

TEST(Registry, KeysCannotLeaveTheRoot) {
    ZeltTest::TempDir dir;
    Registry reg(dir / "root");
    // Parent steps, empty components and dot components are all refused, both when creating a key
    // and when looking one up.
    for (const char* bad : {"..\\escape", "SOFTWARE\\..\\..\\x", "a\\\\b", "a\\.\\b"}) {
        EXPECT_FALSE(reg.create_key(RegHive::LocalMachine, bad)) << bad;
        EXPECT_FALSE(reg.key_exists(RegHive::LocalMachine, bad)) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
}
