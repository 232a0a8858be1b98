// The updater's progress window: a borderless, always-on-top SDL window that
// paints the shared view, runs the work on a second thread and handles the
// user's clicks (minimise, confirm, close, run-now check box).
#pragma once

#include <functional>

#include "updater/update_view.h"
#include "updater/window/painter.h"

namespace ZeltUpdate {

// What a point of the client area is, given what the window shows.
enum class Hit { None, Minimise, Close, Confirm, Check };
Hit hit_test(const PaintState& state, int x, int y);
// True where the cursor becomes a hand: over the minimise control, and while
// waiting over the confirm button and the close control.
bool hand_cursor(const PaintState& state, int x, int y);
// Applies a click to the view: confirm or close ends the wait, the check box
// toggles run-now (both only while waiting). Returns true for a click on the
// minimise control, which the window then minimises.
bool apply_click(UpdateView& view, Hit hit);

class ProgressWindow {
public:
    explicit ProgressWindow(UpdateView& view) : view_(view) {}
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // True when a display is there to show a window on.
    static bool display_available();

    // Creates the window; false when it cannot be shown.
    bool open();
    // Shows the window, starts `work` on its own thread shortly after and
    // handles events until the work returns; returns the work's result.
    int run(const std::function<int()>& work);

private:
    void paint_now();

    UpdateView& view_;
    struct SDL_Window* window_ = nullptr;
    class Skin* skin_ = nullptr;
    SDL_Surface* canvas_ = nullptr;
    Uint32 wake_event_ = 0;
    bool video_started_ = false;
};

}  // namespace ZeltUpdate
