// TarvekOrrelinLauncher: one pass from start to the desktop application. A
// second launcher started while one runs ends at once without a word.
#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/curl_poster.h"
#include "launcher/launcher_flow.h"
#include "launcher/message_box.h"
#include "launcher/os_services.h"
#include "oslayer/charset.h"
#include "oslayer/file_signature.h"
#include "oslayer/folders.h"
#include "oslayer/registry.h"
#include "oslayer/release_key.h"
#include "oslayer/single_instance.h"

namespace {

std::string own_executable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ZeltLauncher;
    std::setlocale(LC_ALL, "");
    // The messages are Chinese: a plain ASCII locale cannot hold them, so
    // texts then follow UTF-8 instead of turning into '?'.
    if (ZeltOs::locale_charset() == "ANSI_X3.4-1968") std::setlocale(LC_CTYPE, "C.UTF-8");

    ZeltOs::SingleInstanceLock lock(kInstanceLockName);
    if (!lock.acquired()) return 0;

    LauncherContext ctx;
    ctx.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    ctx.app_folder = ZeltOs::own_folder();
    ctx.current_folder = ZeltOs::current_folder();
    ctx.launcher_path = own_executable();
    ctx.public_key = ZeltOs::bytes_from_hex(ZeltOs::kReleasePublicKeyHex);

    IniConfigSource config(ctx.app_folder + kConfigRelativePath);
    CurlPoster http;
    OsProgramRunner runner;
    MessageBoxNotifier notifier;
    ZeltOs::Registry registry(ZeltOs::Registry::default_root());
    LauncherServices services{&config, &http, &runner, &notifier,
                              [&registry](const ProductRow& row) { return detect_product(registry, row); }};
    return run_launcher_flow(ctx, services);
}
