// User messages of the launcher: an OK box through SDL2 when a display is
// available, otherwise a line on standard error.
#pragma once

#include "launcher/launcher_services.h"

namespace ZeltLauncher {

class MessageBoxNotifier final : public INotifier {
public:
    void show_message(const std::string& text) override;
};

}  // namespace ZeltLauncher
