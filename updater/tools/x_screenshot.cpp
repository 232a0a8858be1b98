// zelt-x-screenshot: saves what the X display shows of the window titled
// <title> (or the whole screen when no such window is found) as a PNG file.
// Usage: zelt-x-screenshot <out.png> [title]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater/tools/png_file.h"

namespace {

// Searches the window tree below `w` depth first for the first window whose WM name equals `title`
// byte for byte. Returns 0 when none matches or the tree cannot be queried.
Window find_window(Display* d, Window w, const char* title) {
    XTextProperty prop{};
    if (XGetWMName(d, w, &prop) && prop.value) {
        bool match = prop.nitems == std::strlen(title) &&
                     std::memcmp(prop.value, title, prop.nitems) == 0;
        XFree(prop.value);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    // Stops at the first child subtree that yields a match; the children list is freed either way.
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes are 2 for bad usage, 1 for any failure and 0 once the file is written.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out.png> [title]\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    XWindowAttributes ra;
    XGetWindowAttributes(d, root, &ra);
    int x = 0, y = 0, w = ra.width, h = ra.height;
    if (argc > 2) {
        if (Window win = find_window(d, root, argv[2])) {
            XWindowAttributes wa;
            Window child;
            XGetWindowAttributes(d, win, &wa);
            // Gives the window's origin in root coordinates, so the capture below reads that
            // rectangle of the root, including whatever covers the window.
            XTranslateCoordinates(d, win, root, 0, 0, &x, &y, &child);
            w = wa.width;
            h = wa.height;
        } else {
            std::fprintf(stderr, "window \"%s\" not found; saving the whole screen\n", argv[2]);
        }
    }
    XImage* img = XGetImage(d, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) {
        std::fprintf(stderr, "cannot read the screen\n");
        return 1;
    }
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            unsigned long p = XGetPixel(img, i, j);
            uint8_t* o = &rgb[(size_t(j) * size_t(w) + size_t(i)) * 3];
            // Each channel is the pixel masked and shifted down by its mask's trailing zeros: with
            // red_mask 0xFF0000 the shift is 16, so pixel 0x123456 gives red 0x12.
            o[0] = uint8_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
            o[1] = uint8_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
            o[2] = uint8_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
        }
    // The display and image are released before the PNG is written, since only the rgb copy is
    // needed from here.
    XDestroyImage(img);
    XCloseDisplay(d);
    if (!ZeltUpdate::save_png(argv[1], w, h, rgb)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
