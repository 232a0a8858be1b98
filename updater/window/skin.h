// The updater window's bitmaps, drawn in code: backgrounds while working, after
// success and after failure, the logo, the close control, the check box in
// both states and the head of the progress bar. Also the fonts and the
// geometry shared by painting and hit testing.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <map>
#include <string>

namespace ZeltUpdate {

// Bitmap ids of the window.
enum BitmapId {
    kBmpBarHead = 132,   // 36 x 20, drawn at the head of the filled bar
    kBmpWorking = 134,
    kBmpSuccess = 135,
    kBmpFailure = 136,
    kBmpChecked = 138,
    kBmpUnchecked = 139,
    kBmpLogo = 142,
    kBmpClose = 143,
};

// Colours of the window.
constexpr Uint32 kTextRgb = 0x5D72F2;      // RGB(93,114,242): texts and the filled bar
constexpr Uint32 kBarRestRgb = 0xA6E2F2;   // RGB(166,226,242): the rest of the bar

// Placement of the controls in the client area (pixels).
namespace layout {
constexpr SDL_Rect kLogo{20, 16, 40, 40};
constexpr SDL_Rect kMinimise{362, 6, 20, 20};
constexpr SDL_Rect kClose{388, 6, 20, 20};
constexpr SDL_Rect kStatus{20, 196, 290, 20};
constexpr SDL_Rect kPercent{316, 196, 80, 20};
constexpr int kBarTop = 230;
constexpr int kBarHeight = 10;
constexpr int kBarLeft = 5;
constexpr int kBarRightMargin = 5;
constexpr SDL_Rect kConfirm{158, 236, 100, 32};
constexpr SDL_Rect kCheck{20, 245, 14, 14};
constexpr SDL_Rect kCaption{40, 243, 80, 18};
}  // namespace layout

class Skin {
public:
    // Draws every bitmap and opens the fonts (a CJK font installed on the
    // system; texts are skipped when none is found).
    Skin();
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    SDL_Surface* bitmap(BitmapId id) const;
    TTF_Font* font() const { return font_; }        // size 14
    TTF_Font* small_font() const { return small_; }  // size 12
    TTF_Font* control_font() const { return control_; }  // size 24, for the "-" control
    bool fonts_loaded() const { return font_ && small_; }

    // Path of the font in use, or "".
    static std::string find_font();

private:
    std::map<int, SDL_Surface*> bitmaps_;
    TTF_Font* font_ = nullptr;
    TTF_Font* small_ = nullptr;
    TTF_Font* control_ = nullptr;
    bool ttf_started_ = false;
};

// Draws `text` with its top left at x,y (or right-aligned to `right` when
// right > 0) in the colour `rgb`, without a background.
void draw_text(SDL_Surface* target, TTF_Font* font, const std::string& text, int x, int y, Uint32 rgb,
               int right = 0);

}  // namespace ZeltUpdate
