/*
 * Keeps the device information and SDK version process-wide behind one mutex; the setters store
 * them and client_version_string reads both when CONNECT is built.
 */
#include "imlib/net/zwtp_client_version.h"

#include <algorithm>

#include "imlib/base/log.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

namespace {
Mutex g_version_mutex;
std::string g_device_info GUARDED_BY(g_version_mutex);
std::string g_sdk_version GUARDED_BY(g_version_mutex);
}  // namespace

std::string make_device_info(const std::string& manufacturer, const std::string& model, const std::string& os,
                             const std::string& network, const std::string& network_operator) {
    std::string info = manufacturer + "|" + model + "|" + os + "|" + network + "|" + network_operator;
    // '-' is the separator that client_version_string puts between its parts, so a manufacturer
    // "A-B" becomes "A_B|..." and the parts stay apart.
    std::replace(info.begin(), info.end(), '-', '_');
    return info;
}

void set_device_info_string(const std::string& info) {
    MutexLock lock(g_version_mutex);
    g_device_info = info;
}

void set_sdk_version_string(const std::string& version) {
    MutexLock lock(g_version_mutex);
    g_sdk_version = version;
}

std::string client_version_string() {
    std::string version;
    {
        // One lock covers both reads, so a concurrent setter cannot produce a string that mixes
        // old and new parts.
        MutexLock lock(g_version_mutex);
        version = "PC-" + g_device_info + "-" + g_sdk_version;
    }
    zc_log2(ZC_LOG_REASON("version") "%s", version.c_str());
    return version;
}

}  // namespace ZeltCloud
