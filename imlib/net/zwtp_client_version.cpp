#include "imlib/net/zwtp_client_version.h"

#include <algorithm>
#include <mutex>

#include "imlib/base/log.h"

namespace ZeltCloud {

namespace {
std::mutex g_version_mutex;
std::string g_device_info;
std::string g_sdk_version;
}  // namespace

std::string make_device_info(const std::string& manufacturer, const std::string& model, const std::string& os,
                             const std::string& network, const std::string& network_operator) {
    std::string info = manufacturer + "|" + model + "|" + os + "|" + network + "|" + network_operator;
    std::replace(info.begin(), info.end(), '-', '_');
    return info;
}

void set_device_info_string(const std::string& info) {
    std::lock_guard<std::mutex> lock(g_version_mutex);
    g_device_info = info;
}

void set_sdk_version_string(const std::string& version) {
    std::lock_guard<std::mutex> lock(g_version_mutex);
    g_sdk_version = version;
}

std::string client_version_string() {
    std::string version;
    {
        std::lock_guard<std::mutex> lock(g_version_mutex);
        version = "PC-" + g_device_info + "-" + g_sdk_version;
    }
    zc_log2(ZC_LOG_REASON("version") "%s", version.c_str());
    return version;
}

}  // namespace ZeltCloud
