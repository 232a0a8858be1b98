// Painting of the updater window from the shared view into any 32-bit
// surface: the window's own, or an offscreen one in tests.
#pragma once

#include <SDL.h>

#include <string>

#include "updater/update_view.h"
#include "updater/window/skin.h"

namespace ZeltUpdate {

// A consistent copy of what the window shows.
struct PaintState {
    ViewState state = ViewState::Working;
    bool in_progress = false;
    bool waiting = false;
    bool run_now = true;
    double position = 0;
    int bar_length = UpdateView::kClientWidth - 41;
    std::string status;
    std::string percent;

    static PaintState from(const UpdateView& view);
    // The close control shows once no step runs; the confirm area, the check
    // box and its caption once the work is done.
    bool close_shown() const { return !in_progress && state != ViewState::Working; }
    bool done() const { return state != ViewState::Working; }
};

// Creates a surface of the window's client size in the format painting uses.
SDL_Surface* create_client_surface();

// Paints the whole client area.
void paint(const Skin& skin, const PaintState& state, SDL_Surface* target);

}  // namespace ZeltUpdate
