/*
 * Holds the constant product rows that product_table hands out by reference, and their order is
 * the order of the report. Each row's key path is joined from the macros by string-literal
 * concatenation. The macros are undefined again afterwards, so they do not reach any other file.
 */
#include "launcher/product_table.h"

namespace ZeltLauncher {

namespace {

// 32-bit view of the uninstall list.
#define UNINSTALL32 "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
// 32-bit view of the COM class registry.
#define CLSID32 "WOW6432Node\\CLSID\\"
// Package repository of packaged applications.
#define PACKAGES \
    "Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\Packages"

// Rows detected by key carry an empty item, which detection does not use. The two package rows
// share one key and differ only in the subkey name, which must match exactly. Display names keep
// their quotes because the report pastes them in as they are.
const std::array<ProductRow, kProductCount> kRows = {{
    {"\"Nimbus Meeting\"", RegistryRoot::kLocalMachine, UNINSTALL32 "NimbusMeeting", "DisplayName", kDetectValue},
    {"\"Quillpad Docs\"", RegistryRoot::kLocalMachine, UNINSTALL32 "{6F1E2A40-3B7C-4D12-9A55-0C7E81B2D4F3}", "",
     kDetectKey},
    {"\"Harbor Drive\"", RegistryRoot::kCurrentUser, "Software\\HarborDrive\\SyncClient", "InstallPath",
     kDetectValue},
    {"\"Lumen PDF Reader\"", RegistryRoot::kClassesRoot, CLSID32 "{A3D5C7E9-1B2F-4A6C-8E0D-2F4B6D8A0C1E}", "",
     kDetectKey},
    {"\"Tessel Screen Capture\"", RegistryRoot::kClassesRoot, CLSID32 "{5B9D1F3A-7C2E-4E80-B6A4-9D1F3B5C7E02}",
     "", kDetectKey},
    {"\"Kestrel Mail\"", RegistryRoot::kClassesRoot, PACKAGES, "KestrelMail_4.2.0.0_x64__7qv2m1c9ke3d",
     kDetectSubkey},
    {"\"Orbit Notes\"", RegistryRoot::kClassesRoot, PACKAGES, "OrbitNotes_2.8.1.0_x64__r5k8t0w2pz6f",
     kDetectSubkey},
    {"\"Pylon Remote Desktop\"", RegistryRoot::kLocalMachine, "SOFTWARE\\WOW6432Node\\Pylon\\RemoteDesktop",
     "Version", kDetectValue},
    {"\"Signet Secure Input\"", RegistryRoot::kLocalMachine, UNINSTALL32 "SignetSecureInput", "UninstallString",
     kDetectValue},
    {"\"Wayfarer VPN\"", RegistryRoot::kCurrentUser, "Software\\Wayfarer\\VPNClient", "", kDetectKey},
}};

#undef UNINSTALL32
#undef CLSID32
#undef PACKAGES

}  // namespace

const std::array<ProductRow, kProductCount>& product_table() { return kRows; }

}  // namespace ZeltLauncher
