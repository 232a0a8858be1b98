/*
 * Draws every window bitmap in code into 32-bit ARGB surfaces and owns the fonts that label them.
 * The drawing helpers work out, for each pixel, how much of a shape covers its centre, and blend
 * the colour in by that amount; this gives soft edges without image files. Skin's constructor
 * starts SDL_ttf when it is not yet running and opens three sizes of the first font found. It then
 * builds the backgrounds, which need the main font, and the small bitmaps into a map keyed by
 * BitmapId. The destructor frees them all and stops SDL_ttf only if it started it.
 */
#include "updater/window/skin.h"

#include <unistd.h>

#include <cmath>

#include "oslayer/os_log.h"
#include "updater/update_view.h"

namespace ZeltUpdate {

namespace {

constexpr int kW = UpdateView::kClientWidth;
constexpr int kH = UpdateView::kClientHeight;

SDL_Surface* new_surface(int w, int h) {
    return SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
}

// Blends one pixel of colour rgb with coverage `a` (0..1) into the surface.
void blend(SDL_Surface* s, int x, int y, Uint32 rgb, double a) {
    // Points outside the surface and zero coverage are ignored, so the shape helpers can scan
    // boxes a pixel past their edges.
    if (x < 0 || y < 0 || x >= s->w || y >= s->h || a <= 0) return;
    if (a > 1) a = 1;
    // Rows are pitch bytes apart, so the row start is computed in bytes before indexing 32-bit
    // pixels.
    Uint32* p = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch) + x;
    Uint32 d = *p;
    double da = ((d >> 24) & 255) / 255.0;
    // Source-over compositing: the output alpha is a + da(1 - a), and each channel is the
    // alpha-weighted mix divided by it. Example: a = 0.5 over opaque white gives oa = 1 and
    // channels halfway between the colour and 255.
    double oa = a + da * (1 - a);
    auto mix = [&](int shift) {
        double sc = (rgb >> shift) & 255, dc = (d >> shift) & 255;
        // A fully transparent result (oa 0) gets black channels instead of a division by zero.
        double c = oa > 0 ? (sc * a + dc * da * (1 - a)) / oa : 0;
        return Uint32(std::lround(c)) << shift;
    };
    *p = (Uint32(std::lround(oa * 255)) << 24) | mix(16) | mix(8) | mix(0);
}

void fill(SDL_Surface* s, SDL_Rect r, Uint32 rgb) {
    // Forces alpha to 255, so fills always leave opaque pixels.
    SDL_FillRect(s, &r, 0xFF000000u | rgb);
}

// A rounded rectangle with soft edges.
void round_rect(SDL_Surface* s, SDL_Rect r, double radius, Uint32 rgb) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            // cx and cy measure how far the pixel centre lies past the rectangle shrunk by radius;
            // inside it both are 0 and the pixel is fully covered. Coverage radius + 0.5 - d falls
            // from 1 to 0 across one pixel at the arc. Example: radius 6 and d = 6 give 0.5.
            double cx = std::max({double(r.x) + radius - (x + 0.5), (x + 0.5) - (r.x + r.w - radius), 0.0});
            double cy = std::max({double(r.y) + radius - (y + 0.5), (y + 0.5) - (r.y + r.h - radius), 0.0});
            double d = std::sqrt(cx * cx + cy * cy);
            blend(s, x, y, rgb, radius + 0.5 - d);
        }
    }
}

void circle(SDL_Surface* s, double cx, double cy, double r, Uint32 rgb, double alpha = 1) {
    for (int y = int(cy - r - 1); y <= int(cy + r + 1); ++y)
        for (int x = int(cx - r - 1); x <= int(cx + r + 1); ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Coverage is capped at 1 before alpha scales it, so the 0.12 and 0.10 circles on the
            // band stay faint even at their centres.
            blend(s, x, y, rgb, std::min(1.0, r + 0.5 - d) * alpha);
        }
}

// A thick line with round ends.
void line(SDL_Surface* s, double x0, double y0, double x1, double y1, double width, Uint32 rgb) {
    double minx = std::min(x0, x1) - width, maxx = std::max(x0, x1) + width;
    double miny = std::min(y0, y1) - width, maxy = std::max(y0, y1) + width;
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = int(miny); y <= int(maxy); ++y)
        for (int x = int(minx); x <= int(maxx); ++x) {
            double px = x + 0.5, py = y + 0.5;
            // t projects the pixel centre onto the segment and clamps it to the ends, so d is the
            // distance to the nearest point and the ends come out round. A zero-length line
            // becomes a dot at x0,y0.
            double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
            double d = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
            // Full coverage within width/2 of the segment, fading to none over the next pixel.
            blend(s, x, y, rgb, width / 2 + 0.5 - d);
        }
}

// Header band shared by the three backgrounds: a blue gradient with soft circles.
SDL_Surface* background(TTF_Font* font, int kind) {
    SDL_Surface* s = new_surface(kW, kH);
    fill(s, {0, 0, kW, kH}, 0xFFFFFF);
    // The gradient runs over 72 rows from RGB(93,114,242) toward RGB(130,150,242). t stops at
    // 71/72 on the last row, so the end colour is only approached.
    for (int y = 0; y < 72; ++y) {
        double t = y / 72.0;
        Uint32 r = Uint32(93 + (130 - 93) * t), g = Uint32(114 + (150 - 114) * t), b = 242;
        fill(s, {0, y, kW, 1}, (r << 16) | (g << 8) | b);
    }
    // Light decorative circles on the band, cut off at its lower edge.
    circle(s, 340, 58, 44, 0xFFFFFF, 0.12);
    circle(s, 392, 20, 30, 0xFFFFFF, 0.10);
    // Painted after the circles to cut off whatever of them falls below the band; the circle at y
    // 58 with radius 44 reaches y 102.
    fill(s, {0, 72, kW, kH - 72}, 0xFFFFFF);
    fill(s, {0, 72, kW, 1}, 0xE3E8FD);
    // Without a font every caption is skipped and only the shapes are drawn.
    if (font) draw_text(s, font, "TarvekOrrelin", 72, 28, 0xFFFFFF);

    const double cx = kW / 2.0, cy = 128;
    // Any kind other than kBmpWorking gets a result picture, which is green only for kBmpSuccess
    // and red otherwise.
    if (kind == kBmpWorking) {
        // Three stacked sheets: a package being unpacked.
        round_rect(s, {int(cx) - 34, 98, 68, 58}, 6, 0xDDE4FD);
        round_rect(s, {int(cx) - 28, 104, 56, 46}, 5, 0xFFFFFF);
        line(s, cx - 16, 118, cx + 16, 118, 4, kTextRgb);
        line(s, cx - 16, 128, cx + 10, 128, 4, 0xA6B3F8);
        line(s, cx - 16, 138, cx + 4, 138, 4, 0xA6B3F8);
        if (font) {
            int w = 0, h = 0;
            TTF_SizeUTF8(font, "正在升级", &w, &h);
            draw_text(s, font, "正在升级", (kW - w) / 2, 166, kTextRgb);
        }
    } else {
        const bool ok = kind == kBmpSuccess;
        circle(s, cx, cy - 6, 30, ok ? 0x39B36B : 0xE5534B);
        if (ok) {
            line(s, cx - 14, cy - 6, cx - 4, cy + 4, 6, 0xFFFFFF);
            line(s, cx - 4, cy + 4, cx + 15, cy - 16, 6, 0xFFFFFF);
        } else {
            line(s, cx - 11, cy - 17, cx + 11, cy + 5, 6, 0xFFFFFF);
            line(s, cx + 11, cy - 17, cx - 11, cy + 5, 6, 0xFFFFFF);
        }
        if (font) {
            const char* text = ok ? "升级成功" : "升级失败";
            int w = 0, h = 0;
            TTF_SizeUTF8(font, text, &w, &h);
            draw_text(s, font, text, (kW - w) / 2, 168, ok ? 0x39B36B : 0xE5534B);
        }
        // The confirm button; the window places its confirm area over it.
        const SDL_Rect b = layout::kConfirm;
        round_rect(s, b, 6, kTextRgb);
        if (font) {
            int w = 0, h = 0;
            TTF_SizeUTF8(font, "确定", &w, &h);
            // The label is centred in the button using the text's measured size.
            draw_text(s, font, "确定", b.x + (b.w - w) / 2, b.y + (b.h - h) / 2, 0xFFFFFF);
        }
    }
    return s;
}

SDL_Surface* bar_head() {
    SDL_Surface* s = new_surface(36, 20);
    // The bitmap is cleared to fully transparent, so only the drawn shapes show when it is blitted
    // with blending.
    SDL_FillRect(s, nullptr, 0);
    round_rect(s, {0, 0, 36, 20}, 10, kTextRgb);
    // The white rounded rectangle inset by 3 leaves a 3-pixel coloured ring.
    round_rect(s, {3, 3, 30, 14}, 7, 0xFFFFFF);
    circle(s, 12, 10, 3, kTextRgb);
    circle(s, 24, 10, 3, kTextRgb);
    return s;
}

SDL_Surface* check_box(bool checked) {
    SDL_Surface* s = new_surface(14, 14);
    SDL_FillRect(s, nullptr, 0);
    round_rect(s, {0, 0, 14, 14}, 3, kTextRgb);
    if (checked) {
        line(s, 3.5, 7, 6, 10, 2, 0xFFFFFF);
        line(s, 6, 10, 11, 4, 2, 0xFFFFFF);
    } else {
        // Unchecked: a white square inset by 1 leaves a 1-pixel outline.
        round_rect(s, {1, 1, 12, 12}, 2, 0xFFFFFF);
    }
    return s;
}

SDL_Surface* logo() {
    SDL_Surface* s = new_surface(40, 40);
    SDL_FillRect(s, nullptr, 0);
    round_rect(s, {0, 0, 40, 40}, 9, 0xFFFFFF);
    // A speech bubble with two lines of "text".
    round_rect(s, {8, 9, 24, 18}, 5, kTextRgb);
    line(s, 14, 26, 12, 32, 3, kTextRgb);
    line(s, 13, 15, 27, 15, 2.5, 0xFFFFFF);
    line(s, 13, 21, 22, 21, 2.5, 0xFFFFFF);
    return s;
}

SDL_Surface* close_mark() {
    SDL_Surface* s = new_surface(20, 20);
    SDL_FillRect(s, nullptr, 0);
    line(s, 5, 5, 15, 15, 2, 0xFFFFFF);
    line(s, 15, 5, 5, 15, 2, 0xFFFFFF);
    return s;
}

}  // namespace

void draw_text(SDL_Surface* target, TTF_Font* font, const std::string& text, int x, int y, Uint32 rgb, int right) {
    if (!font || text.empty()) return;
    SDL_Color c{Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb), 255};
    SDL_Surface* t = TTF_RenderUTF8_Blended(font, text.c_str(), c);
    if (!t) return;
    // For right alignment, x is ignored: right 396 and a 40-pixel text start at x 356.
    SDL_Rect dst{right > 0 ? right - t->w : x, y, t->w, t->h};
    SDL_SetSurfaceBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(t, nullptr, target, &dst);
    SDL_FreeSurface(t);
}

std::string Skin::find_font() {
    const char* candidates[] = {
        "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    };
    // The first readable candidate wins; when none is readable every font stays null.
    for (const char* c : candidates)
        if (::access(c, R_OK) == 0) return c;
    return "";
}

Skin::Skin() {
    if (TTF_WasInit() == 0) {
        // Only an init started here is recorded, so the destructor's TTF_Quit balances it and
        // leaves an init done elsewhere alone.
        if (TTF_Init() == 0) ttf_started_ = true;
    }
    std::string path = find_font();
    // TTF_WasInit covers the case where TTF_Init just failed, so no font is opened without SDL_ttf
    // running.
    if (!path.empty() && TTF_WasInit()) {
        font_ = TTF_OpenFont(path.c_str(), 14);
        small_ = TTF_OpenFont(path.c_str(), 12);
        control_ = TTF_OpenFont(path.c_str(), 24);
    }
    // fonts_loaded checks only the two text fonts. A null control font just makes draw_text skip
    // the "-" mark.
    if (!fonts_loaded()) ZeltOs::os_log("no CJK font found; the window shows no texts");
    // Backgrounds are built after the fonts because their captions use font_.
    for (int id : {kBmpWorking, kBmpSuccess, kBmpFailure}) bitmaps_[id] = background(font_, id);
    bitmaps_[kBmpBarHead] = bar_head();
    bitmaps_[kBmpChecked] = check_box(true);
    bitmaps_[kBmpUnchecked] = check_box(false);
    bitmaps_[kBmpLogo] = logo();
    bitmaps_[kBmpClose] = close_mark();
}

Skin::~Skin() {
    for (auto& b : bitmaps_) SDL_FreeSurface(b.second);
    if (font_) TTF_CloseFont(font_);
    if (small_) TTF_CloseFont(small_);
    if (control_) TTF_CloseFont(control_);
    if (ttf_started_) TTF_Quit();
}

SDL_Surface* Skin::bitmap(BitmapId id) const {
    auto it = bitmaps_.find(id);
    // Ids never stored give null, which the painter's blit treats as nothing to draw.
    return it == bitmaps_.end() ? nullptr : it->second;
}

}  // namespace ZeltUpdate
