// Reads the version service's reply and decides whether an update is forced,
// which package to fetch and in which update mode the updater runs.
#pragma once

#include <string>

namespace ZeltLauncher {

// Outcome codes of the version check.
enum CheckOutcome : int {
    kOutcomeUpdated = 1,          // an update was run; the launcher ends
    kOutcomeNoUpdate = 0,         // nothing to do, or no usable package
    kOutcomeServiceCode = 10,     // `code` other than 200
    kOutcomeNoAppserver = -1,
    kOutcomeNoVersioncode = -2,
    kOutcomeNoSpecial = -3,
    kOutcomeMessageNotOk = -5,
    kOutcomeNotJson = -7,
    kOutcomeEmptyReply = -11,
    kOutcomeBadScheme = -21,      // URL neither HTTP nor HTTPS
    kOutcomeNoRequest = -22,      // the request could not be prepared
    kOutcomeSendFailed = -23,     // the request could not be sent
    kOutcomeTransportError = -119 // the transfer broke off after sending
};

// Update modes handed to the updater.
enum UpdateMode : int {
    kModeArchive = 1,
    kModeInstaller = 2,
    kModeArchiveHidden = 3,
    kModeInstallerHidden = 5,
};

// What a reply asks for. When `update` is false, `outcome` is the code the
// check returns; otherwise the updater is to be run with the other fields.
struct ReplyDecision {
    bool update = false;
    int outcome = kOutcomeNoUpdate;
    std::string package_url;  // spaces already written as "%20"
    std::string version_arg;  // "newver=<version>" or empty
    int mode = 0;
};

// Evaluates a reply body (already empty-checked by the caller is not
// required: an empty body gives -11).
ReplyDecision evaluate_reply(const std::string& body, int start_mode);

// Writes every space as "%20". Other control characters, which no valid URL
// holds and which would split the updater's argument list, become %XX too.
std::string encode_package_url(const std::string& url);

// Mode 1 for a ".zip" package (any letter case), 2 otherwise; 3 and 5 for an
// automatic start.
int update_mode(const std::string& package_url, int start_mode);

// True for the archive modes 1 and 3.
inline bool is_archive_mode(int mode) { return mode == kModeArchive || mode == kModeArchiveHidden; }

// The updater's parameter text: "model=%d url=%s" for installer modes,
// "model=%d url=%s %s" for archive modes (the version argument may be empty,
// which leaves one trailing space).
std::string updater_parameters(int mode, const std::string& url, const std::string& version_arg);

}  // namespace ZeltLauncher
