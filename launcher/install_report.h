// The companion-application report "instList.txt": how the launcher was
// started and which products of the product table are installed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/product_table.h"

namespace ZeltLauncher {

constexpr const char* kReportFileName = "instList.txt";

// One line: [{"startModel":<mode>},{<name>:true|false},...] in table order.
std::string format_install_report(int start_mode, const std::vector<bool>& found);

using ProductDetector = std::function<bool(const ProductRow&)>;

// Makes `app_folder` the current folder, removes an earlier report, detects
// every product and writes the report into the application folder (or the
// current folder when that fails). Returns the path written, or "" when
// neither place could be written (the launcher carries on without a report).
std::string write_install_report(const std::string& app_folder, int start_mode,
                                 const ProductDetector& detect);

}  // namespace ZeltLauncher
