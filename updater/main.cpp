// update: downloads and installs one update of the desktop application.
//   update model=<1..5> url=<address> [dlfn=<list file>] [newver=<version>]
// Modes: 1 archive, 2 installer, 3 archive hidden, 4 list of archives,
// 5 installer hidden. Progress and results go to "kesh.ini" beside the program;
// the exit code is the result (see the status file for details).
#include <clocale>
#include <string>
#include <vector>

#include "oslayer/charset.h"
#include "oslayer/folders.h"
#include "oslayer/registry.h"
#include "oslayer/single_instance.h"
#include "updater/updater_flow.h"
#include "updater/window/progress_window.h"

using namespace ZeltUpdate;

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // The messages are Chinese: a plain ASCII locale cannot hold them, so
    // characters then follow UTF-8 instead of turning into '?'.
    if (ZeltOs::locale_charset() == "ANSI_X3.4-1968") std::setlocale(LC_CTYPE, "C.UTF-8");
    ZeltOs::SingleInstanceLock lock("keshupdate");
    if (!lock.acquired()) return 0;  // another updater is at work

    const Options options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    UpdateView view;
    ProgressWindow window(view);
    const bool shown = options.has_arguments && is_valid(options) && !is_hidden_mode(options.mode) && window.open();

    ZeltOs::Registry registry(ZeltOs::Registry::default_root());
    UpdaterEnv env;
    env.install_dir = ZeltOs::own_folder();
    env.temp_dir = ZeltOs::temp_folder();
    env.list_dir = ZeltOs::current_folder();
    env.registry = &registry;
    env.view = &view;
    if (!shown) {
        // Without a window nobody can confirm: the wait ends at once and the
        // run-now choice keeps its default.
        env.wait_for_user = [](UpdateView& v) { v.confirm(); };
    }
    Updater updater(options, env);
    if (!updater.check_command_line()) return -99;
    if (shown) return window.run([&] { return updater.run(); });
    return updater.run();
}
