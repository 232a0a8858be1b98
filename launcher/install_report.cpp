/*
 * Builds and writes the companion report. write_install_report first changes the current folder
 * and deletes any earlier report. It then asks the detector about each table row in order and
 * passes the flags to format_install_report. The file is tried at the application path first, then
 * at the bare file name in the current folder.
 */
#include "launcher/install_report.h"

#include <unistd.h>

#include <cstdio>

#include "oslayer/os_log.h"

namespace ZeltLauncher {

// Flags beyond the table are ignored, and missing flags count as false. Example: with mode 5 and
// two rows, where only the first is found, the text is [{"startModel":5},{"A":true},{"B":false}].
std::string format_install_report(int start_mode, const std::vector<bool>& found) {
    const auto& rows = product_table();
    std::string text = "[{\"startModel\":" + std::to_string(start_mode) + "},";
    for (size_t i = 0; i < rows.size(); ++i) {
        bool yes = i < found.size() && found[i];
        text += "{";
        text += rows[i].display_name;
        text += yes ? ":true" : ":false";
        text += (i + 1 < rows.size()) ? "}," : "}";
    }
    text += "]";
    return text;
}

namespace {

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

}  // namespace

std::string write_install_report(const std::string& app_folder, int start_mode,
                                 const ProductDetector& detect) {
    if (chdir(app_folder.c_str()) != 0) {
        // Carry on: the report then falls back to whatever the current folder is.
        ZeltOs::os_log("cannot enter the application folder " + app_folder);
    }
    std::string app_path = app_folder + kReportFileName;
    std::remove(app_path.c_str());

    std::vector<bool> found;
    for (const ProductRow& row : product_table()) found.push_back(detect(row));
    std::string text = format_install_report(start_mode, found);

    if (write_file(app_path, text)) return app_path;
    if (write_file(kReportFileName, text)) return kReportFileName;
    ZeltOs::os_log(std::string("cannot write ") + kReportFileName);
    return std::string();
}

}  // namespace ZeltLauncher
