// Downloading a package over HTTP or HTTPS into a local file, with progress
// on the shared view. Proxies come from the usual environment variables
// (http_proxy, https_proxy, no_proxy).
#pragma once

#include <string>

#include "updater/update_view.h"

namespace ZeltUpdate {

enum DownloadResult {
    kDownloadOk = 0,
    kDownloadNotHttp = -1,        // address is not HTTP or HTTPS
    kDownloadCannotCreate = -2,   // local file cannot be created
    kDownloadLengthMismatch = -3, // bytes received differ from the content length
    kDownloadNoFile = -4,         // the address yields no file (no such file on the server)
    kDownloadFailed = -11,        // the transfer itself failed
};

// Bytes per unit of progress.
constexpr int kDownloadBlock = 8192;

// Pixels the bar must move between two repaints for a package of `blocks`
// units of 8192 bytes.
int repaint_step(double blocks);

// Downloads `address` to `local_path` (replaced if present). On any result
// other than 0 no file is left at `local_path`. `view` may be null.
int download(const std::string& address, const std::string& local_path, UpdateView* view);

// A transfer that receives nothing for this long (read from the process
// clock) is abandoned with -11.
constexpr long long kDownloadStallMs = 60000;

}  // namespace ZeltUpdate
