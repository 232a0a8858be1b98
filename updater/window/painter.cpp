/*
 * Draws the updater window from a snapshot of the shared view. PaintState::from reads each view
 * field once into plain values, so one paint works from fixed values while the work thread keeps
 * changing the view. paint then lays down, in order, the background, logo and controls, then the
 * texts or the check box, and last the progress bar, so later layers cover earlier ones.
 */
#include "updater/window/painter.h"

#include <algorithm>

#include "updater/status_file.h"

namespace ZeltUpdate {

PaintState PaintState::from(const UpdateView& view) {
    PaintState s;
    s.state = view.state.load();
    s.in_progress = view.in_progress.load();
    s.waiting = view.waiting();
    s.run_now = view.run_now.load();
    s.position = view.position();
    s.bar_length = view.bar_length();
    s.status = view.status();
    s.percent = view.percent();
    return s;
}

SDL_Surface* create_client_surface() {
    return SDL_CreateRGBSurfaceWithFormat(0, UpdateView::kClientWidth, UpdateView::kClientHeight, 32,
                                          SDL_PIXELFORMAT_ARGB8888);
}

namespace {

// Null bitmaps are skipped, so a missing skin entry leaves its area as painted so far. Blend mode
// keeps the bitmap's own alpha.
void blit(SDL_Surface* bmp, SDL_Surface* target, int x, int y) {
    if (!bmp) return;
    SDL_Rect dst{x, y, bmp->w, bmp->h};
    SDL_SetSurfaceBlendMode(bmp, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(bmp, nullptr, target, &dst);
}

// Zero or negative sizes are skipped, so a bar filled up to the right margin draws no rest.
void fill(SDL_Surface* target, int x, int y, int w, int h, Uint32 rgb) {
    if (w <= 0 || h <= 0) return;
    SDL_Rect r{x, y, w, h};
    SDL_FillRect(target, &r, SDL_MapRGB(target->format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb)));
}

}  // namespace

void paint(const Skin& skin, const PaintState& s, SDL_Surface* target) {
    using namespace layout;
    // White dialog background, then the picture of the current state.
    fill(target, 0, 0, target->w, target->h, 0xFFFFFF);
    // Success and Failure each have their own background; any other state uses the working one.
    BitmapId bg = s.state == ViewState::Success ? kBmpSuccess : s.state == ViewState::Failure ? kBmpFailure : kBmpWorking;
    blit(skin.bitmap(bg), target, 0, 0);
    blit(skin.bitmap(kBmpLogo), target, kLogo.x, kLogo.y);
    draw_text(target, skin.control_font(), "-", kMinimise.x + 5, kMinimise.y - 6, 0xFFFFFF);
    if (s.close_shown()) blit(skin.bitmap(kBmpClose), target, kClose.x, kClose.y);

    // While working, the status and percent texts show, with the percent right-aligned to
    // kPercent's right edge (316 + 80 = 396). Once done, the check box (success only) and the
    // run-now caption (both results) replace them.
    if (!s.done()) {
        draw_text(target, skin.font(), s.status, kStatus.x, kStatus.y, kTextRgb);
        draw_text(target, skin.font(), s.percent, 0, kPercent.y, kTextRgb, kPercent.x + kPercent.w);
    } else {
        if (s.state == ViewState::Success)
            blit(skin.bitmap(s.run_now ? kBmpChecked : kBmpUnchecked), target, kCheck.x, kCheck.y);
        draw_text(target, skin.small_font(), msg::kRunNow, kCaption.x, kCaption.y, kTextRgb);
    }

    if (s.in_progress) {
        // The bar: filled part from the left, the rest up to 5 pixels from the
        // right edge, the head bitmap where the filled part ends.
        const int full = std::max(0, s.bar_length);
        // Example: bar_length 300 and position 412.7 give filled 300, and position -3 gives 0. A
        // negative bar_length counts as 0.
        const int filled = int(std::clamp(s.position, 0.0, double(full)));
        const int right = target->w - kBarRightMargin;
        fill(target, kBarLeft, kBarTop, filled, kBarHeight, kTextRgb);
        fill(target, kBarLeft + filled, kBarTop, right - kBarLeft - filled, kBarHeight, kBarRestRgb);
        SDL_Surface* head = skin.bitmap(kBmpBarHead);
        // The head is centred vertically on the bar. A 20-pixel head on the 10-pixel bar is placed
        // at kBarTop - 5.
        if (head) blit(head, target, kBarLeft + filled, kBarTop + kBarHeight / 2 - head->h / 2);
    }
}

}  // namespace ZeltUpdate
