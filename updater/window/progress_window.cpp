/*
 * Runs the progress window on the calling thread while the work runs on a second one. open starts
 * SDL video and creates the hidden window, the skin, an offscreen canvas and a private event type.
 * It also installs a repaint hook that turns the view's repaint requests into that event, and run
 * needs a successful open first. run shows the window, starts the work after kStartDelayMs and
 * repaints on wake and expose events. It passes mouse motion and clicks through hit_test to the
 * cursor and the view, and returns once the worker has set its finished flag.
 */
#include "updater/window/progress_window.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "clock/clock.h"
#include "oslayer/os_log.h"
#include "updater/window/skin.h"

namespace ZeltUpdate {

namespace {

// The test is half-open: x = r.x + r.w is already outside, so adjacent areas never both claim a
// pixel.
bool inside(const SDL_Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// Delay before the work starts, so the window is painted first.
constexpr int64_t kStartDelayMs = 100;
// Interval at which a finished window is brought to the front again.
constexpr int64_t kForegroundMs = 1000;

}  // namespace

Hit hit_test(const PaintState& s, int x, int y) {
    using namespace layout;
    // Each area counts only while it is painted. Close needs nothing running and a final state,
    // confirm needs the work done, and the check box needs success.
    if (inside(kMinimise, x, y)) return Hit::Minimise;
    if (s.close_shown() && inside(kClose, x, y)) return Hit::Close;
    if (s.done() && inside(kConfirm, x, y)) return Hit::Confirm;
    if (s.state == ViewState::Success && inside(kCheck, x, y)) return Hit::Check;
    return Hit::None;
}

bool hand_cursor(const PaintState& s, int x, int y) {
    Hit h = hit_test(s, x, y);
    return h == Hit::Minimise || (s.waiting && (h == Hit::Confirm || h == Hit::Close));
}

bool apply_click(UpdateView& view, Hit hit) {
    if (hit == Hit::Minimise) return true;
    // Outside the wait, clicks on confirm, close and the check box do nothing, so run-now stays
    // fixed until the result is shown.
    if (!view.waiting()) return false;
    if (hit == Hit::Confirm || hit == Hit::Close) {
        view.confirm();
    } else if (hit == Hit::Check) {
        // Toggles the flag, then repaints so the check box bitmap follows the new value.
        view.run_now = !view.run_now.load();
        view.repaint();
    }
    return false;
}

bool ProgressWindow::display_available() {
    // A set SDL_VIDEODRIVER counts as a display, so a driver can be forced without X or Wayland.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && *driver) return true;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

ProgressWindow::~ProgressWindow() {
    // The hook pushes this window's event type, so it is cleared first; repaint requests then stop
    // producing events while the window is torn down.
    view_.set_repaint_hook(nullptr);
    if (canvas_) SDL_FreeSurface(canvas_);
    delete skin_;
    if (window_) SDL_DestroyWindow(window_);
    if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool ProgressWindow::open() {
    if (!display_available()) return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        ZeltOs::os_log(std::string("no window: ") + SDL_GetError());
        return false;
    }
    video_started_ = true;
    window_ = SDL_CreateWindow("kesh update", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, UpdateView::kClientWidth,
                               UpdateView::kClientHeight,
                               SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
    if (!window_) {
        ZeltOs::os_log(std::string("no window: ") + SDL_GetError());
        return false;
    }
    skin_ = new Skin();
    canvas_ = create_client_surface();
    wake_event_ = SDL_RegisterEvents(1);
    // Work-thread repaint requests become events for this thread; one pending
    // event is enough, whatever the number of requests.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    Uint32 type = wake_event_;
    view_.set_repaint_hook([pending, type] {
        // exchange returns the old flag. The first request since the last handled event pushes one
        // event, and later requests return until the loop clears the flag.
        if (pending->exchange(true)) return;
        SDL_Event e{};
        e.type = type;
        // The flag travels in the event so the loop can clear the very flag the hook tests.
        e.user.data1 = pending.get();
        SDL_PushEvent(&e);
    });
    // A failed canvas returns false; the window and the video subsystem stay up until the
    // destructor frees them.
    return canvas_ != nullptr;
}

void ProgressWindow::paint_now() {
    // Painting goes to the canvas first. Without a window surface, the frame is painted but not
    // shown.
    paint(*skin_, PaintState::from(view_), canvas_);
    SDL_Surface* screen = SDL_GetWindowSurface(window_);
    if (!screen) return;
    SDL_BlitSurface(canvas_, nullptr, screen, nullptr);
    SDL_UpdateWindowSurface(window_);
}

int ProgressWindow::run(const std::function<int()>& work) {
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    paint_now();
    SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    SDL_Cursor* hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);

    std::atomic<bool> finished{false};
    int result = 0;
    std::thread worker;
    const int64_t opened = ZeltCloud::clock().tick_ms();
    int64_t last_raise = opened;
    while (!finished) {
        const int64_t now = ZeltCloud::clock().tick_ms();
        // The worker starts on the first pass at least 100 ms after opening, so the window is
        // shown and painted before the work begins. The 50 ms wait below limits how late that
        // start can be.
        if (!worker.joinable() && now - opened >= kStartDelayMs) {
            // Captures result and finished by reference; both outlive the thread because of the
            // join below.
            worker = std::thread([&] {
                result = work();
                finished = true;
                // The repaint comes after finished is set, so the wait wakes at once and the loop
                // ends without sitting out the 50 ms timeout.
                view_.repaint();  // wakes the loop
            });
        }
        // Once the state is final, the window is raised again at most once a second, so the result
        // stays in front while the user is awaited.
        if (view_.state.load() != ViewState::Working && now - last_raise >= kForegroundMs) {
            last_raise = now;
            SDL_RaiseWindow(window_);
        }
        SDL_Event e;
        // When nothing arrives within 50 ms, the loop goes round again to check the start delay,
        // the raise interval and finished.
        if (!SDL_WaitEventTimeout(&e, 50)) continue;
        do {
            if (e.type == wake_event_) {
                // The pending flag is cleared before painting, so a request made during this paint
                // pushes a new event and no change is lost.
                static_cast<std::atomic<bool>*>(e.user.data1)->store(false);
                paint_now();
            } else if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                     e.window.event == SDL_WINDOWEVENT_RESTORED)) {
                paint_now();
            } else if (e.type == SDL_MOUSEMOTION) {
                // Cursor shape and clicks are judged against a fresh snapshot, so they follow the
                // view as it is now, not as it was at the last paint.
                SDL_SetCursor(hand_cursor(PaintState::from(view_), e.motion.x, e.motion.y) ? hand : arrow);
            } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
                if (apply_click(view_, hit_test(PaintState::from(view_), e.button.x, e.button.y)))
                    SDL_MinimizeWindow(window_);
            } else if (e.type == SDL_QUIT && view_.waiting()) {
                view_.confirm();  // closing the window from outside counts as the close control
            }
        } while (SDL_PollEvent(&e));
    }
    // finished is set only inside the worker, so the worker is joinable here and join waits for
    // its lambda to return.
    worker.join();
    SDL_FreeCursor(arrow);
    SDL_FreeCursor(hand);
    return result;
}

}  // namespace ZeltUpdate
