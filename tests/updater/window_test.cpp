#include <gtest/gtest.h>

#include "updater/window/painter.h"
#include "updater/window/progress_window.h"
#include "updater/window/skin.h"

using namespace ZeltUpdate;
namespace L = ZeltUpdate::layout;

namespace {

Uint32 rgb_at(SDL_Surface* s, int x, int y) {
    Uint32 p = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch)[x];
    Uint8 r, g, b;
    SDL_GetRGB(p, s->format, &r, &g, &b);
    return (Uint32(r) << 16) | (Uint32(g) << 8) | b;
}

// Pixels in `r` that differ from `rgb`.
int count_other(SDL_Surface* s, SDL_Rect r, Uint32 rgb) {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) n += rgb_at(s, x, y) != rgb;
    return n;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, surface_); }
    void TearDown() override { SDL_FreeSurface(surface_); }
    PaintState working(double fraction) {
        PaintState s;
        s.in_progress = true;
        s.position = s.bar_length * fraction;
        s.status = "正在下载中，请稍后...";
        s.percent = "50%";
        return s;
    }
    Skin skin_;
    SDL_Surface* surface_ = create_client_surface();
};

}  // namespace

TEST_F(Window, BarAtHalfway) {
    const PaintState s = working(0.5);
    ASSERT_EQ(UpdateView::kClientWidth - 41, s.bar_length);
    paint(skin_, s, surface_);
    const int filled = int(s.bar_length * 0.5);
    // The row through the bar, above the head's reach, cannot be used: the head
    // is taller than the bar. Measure the blue run on the bar's top row left of the head.
    const int y = L::kBarTop;
    int run = 0;
    while (rgb_at(surface_, L::kBarLeft + run, y) == kTextRgb) ++run;
    EXPECT_EQ(filled, run);
    EXPECT_NE(kTextRgb, rgb_at(surface_, L::kBarLeft - 1, y));
    const int head_end = L::kBarLeft + filled + 36;
    for (int x = head_end; x < surface_->w - L::kBarRightMargin; ++x)
        ASSERT_EQ(kBarRestRgb, rgb_at(surface_, x, y)) << x;
    EXPECT_EQ(0xFFFFFFu, rgb_at(surface_, surface_->w - L::kBarRightMargin, y));
    EXPECT_EQ(0xFFFFFFu, rgb_at(surface_, 100, L::kBarTop - 6));      // above the bar
    EXPECT_EQ(0xFFFFFFu, rgb_at(surface_, 100, L::kBarTop + L::kBarHeight));  // below it
    // The head bitmap sits where the filled part ends.
    EXPECT_EQ(kTextRgb, rgb_at(surface_, L::kBarLeft + filled + 1, L::kBarTop + 5));
    EXPECT_EQ(0xFFFFFFu, rgb_at(surface_, L::kBarLeft + filled + 5, L::kBarTop + 5));
}

TEST_F(Window, BarEnds) {
    struct Case {
        double fraction;
        int blue;
    } cases[] = {{0.0, 0}, {1.0, UpdateView::kClientWidth - 41}, {1.7, UpdateView::kClientWidth - 41}};
    for (const Case& c : cases) {
        paint(skin_, working(c.fraction), surface_);
        int run = 0;
        while (rgb_at(surface_, L::kBarLeft + run, L::kBarTop) == kTextRgb) ++run;
        EXPECT_EQ(c.blue, run) << c.fraction;
        // Head included, the bar never passes 5 pixels from the right edge.
        EXPECT_EQ(0xFFFFFFu, rgb_at(surface_, surface_->w - L::kBarRightMargin, L::kBarTop + 5)) << c.fraction;
    }
}

TEST_F(Window, ResultStates) {
    if (!skin_.fonts_loaded()) GTEST_SKIP() << "no CJK font installed";
    paint(skin_, working(0.3), surface_);
    EXPECT_GT(count_other(surface_, L::kStatus, 0xFFFFFF), 50);   // the status line is drawn
    EXPECT_GT(count_other(surface_, L::kPercent, 0xFFFFFF), 10);
    EXPECT_EQ(0, count_other(surface_, L::kCaption, 0xFFFFFF));  // no caption while working

    PaintState done;
    done.state = ViewState::Success;
    done.status = "still set";
    paint(skin_, done, surface_);
    EXPECT_EQ(0, count_other(surface_, L::kStatus, 0xFFFFFF));   // status hidden
    EXPECT_NE(kTextRgb, rgb_at(surface_, 100, L::kBarTop));      // no bar
    EXPECT_EQ(0xFFFFFFu, rgb_at(surface_, L::kCheck.x + 3, L::kCheck.y + 7));  // tick in the checked box
    EXPECT_GT(count_other(surface_, L::kCaption, 0xFFFFFF), 20);
    const Uint32 checked_corner = rgb_at(surface_, L::kCheck.x + 7, L::kCheck.y + 1);
    done.run_now = false;
    paint(skin_, done, surface_);
    EXPECT_NE(checked_corner, rgb_at(surface_, L::kCheck.x + 7, L::kCheck.y + 1));  // unchecked: hollow box

    done.state = ViewState::Failure;
    paint(skin_, done, surface_);
    EXPECT_EQ(0, count_other(surface_, L::kCheck, 0xFFFFFF));  // no check box after failure
    EXPECT_EQ(kTextRgb, rgb_at(surface_, L::kConfirm.x + 10, L::kConfirm.y + 3));  // the confirm button
}

TEST(WindowInput, HitsCursorAndClicks) {
    PaintState working;
    working.in_progress = true;
    PaintState waiting;
    waiting.state = ViewState::Success;
    waiting.waiting = true;
    PaintState failed = waiting;
    failed.state = ViewState::Failure;
    auto centre = [](SDL_Rect r) { return std::pair<int, int>{r.x + r.w / 2, r.y + r.h / 2}; };
    struct Case {
        const PaintState* state;
        SDL_Rect where;
        Hit hit;
        bool hand;
    } cases[] = {
        {&working, L::kMinimise, Hit::Minimise, true},
        {&working, L::kClose, Hit::None, false},  // close is hidden while a step runs
        {&working, L::kConfirm, Hit::None, false},
        {&waiting, L::kClose, Hit::Close, true},
        {&waiting, L::kConfirm, Hit::Confirm, true},
        {&waiting, L::kCheck, Hit::Check, false},
        {&failed, L::kCheck, Hit::None, false},
        {&waiting, L::kStatus, Hit::None, false},
    };
    for (const Case& c : cases) {
        auto [x, y] = centre(c.where);
        EXPECT_EQ(c.hit, hit_test(*c.state, x, y)) << x << "," << y;
        EXPECT_EQ(c.hand, hand_cursor(*c.state, x, y)) << x << "," << y;
    }

    UpdateView view;
    EXPECT_TRUE(apply_click(view, Hit::Minimise));
    apply_click(view, Hit::Check);  // not waiting: nothing changes
    EXPECT_TRUE(view.run_now);
    view.begin_wait();
    apply_click(view, Hit::Check);
    EXPECT_FALSE(view.run_now);
    EXPECT_TRUE(view.waiting());
    apply_click(view, Hit::Close);
    EXPECT_FALSE(view.waiting());
    view.wait_for_user();  // returns at once: the wait was ended
}
