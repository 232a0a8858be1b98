#include "launcher/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "oslayer/charset.h"

namespace ZeltLauncher {

namespace {

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

}  // namespace

void MessageBoxNotifier::show_message(const std::string& text) {
    // The messages are held as UTF-8; SDL takes UTF-8, the terminal the locale.
    if (has_display() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "TarvekOrrelin", text.c_str(), nullptr) == 0) {
        return;
    }
    std::string line = ZeltOs::utf8_to_locale(text);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace ZeltLauncher
