/*
 * Turns a window size and a few settings into rectangles, keeping no state between calls. The size
 * picks a screen class, and with it the ticket grid's table of positions; the window's controls
 * are placed separately, as offsets from a 1280 x 1024 base. RecallButtonPlace joins the two, so
 * it must be given the layout computed for the same width and height.
 */
#include "kitchen/BoardLayout.h"

#include <algorithm>
#include <cmath>

ScreenClass ScreenClassOf(int width, int height) {
    // Both sides must qualify, so mixed sizes fall through to Normal: 1280 x 800 is too low for
    // Large and too big for Small.
    if (width >= 1280 && height >= 1024) return ScreenClass::Large;
    if (width <= 800 && height <= 600) return ScreenClass::Small;
    return ScreenClass::Normal;
}

QPoint PanelPosition(ScreenClass screen, int k) {
    static const int largeTops[] = {58, 282, 506, 730}, largeLefts[] = {9, 219, 429, 639, 849};
    static const int normalTops[] = {54, 278, 502}, normalLefts[] = {6, 216, 426, 636};
    const int* tops = normalTops;
    const int* lefts = normalLefts;
    int columns = 4, rows = 3;
    if (screen == ScreenClass::Large) {
        tops = largeTops;
        lefts = largeLefts;
        columns = 5;
        rows = 4;
    } else if (screen == ScreenClass::Small) {
        columns = 3;
        rows = 2;
    }
    // Slots fill row by row, and a k outside the grid takes the nearest end slot instead of
    // reading past the tables. On a Normal screen k = 7 gives slot 6: column 2, row 1, so (426,
    // 278).
    const int slot = std::clamp(k, 1, columns * rows) - 1;
    return {lefts[slot % columns], tops[slot / columns]};
}

WindowLayout ComputeWindowLayout(int W, int H, bool smallHeader) {
    // Negative on a smaller window: 800 x 600 gives -480 and -424, which keeps a control's
    // distance to the right or bottom edge.
    const int dx = W - 1280, dy = H - 1024;
    WindowLayout l;
    l.Image1 = {0, 0, W, H};
    l.LMDLabel5 = {32, 8, 177, 36};
    l.btnDesbloquear = {259, 5, 168, 45};
    l.paganterior = {424, 4, 215, 46};
    l.LMDSimplePanel21 = {645, 3, 196, 43};
    l.numpagina = {8, 3, 177, 33};
    l.btclose = {1234 + dx, 8, 40, 36};
    l.DBGrid1 = {1104 + dx, 50, 176, 916 + dy};
    l.Image2 = {8, 945 + dy, 230, 87};
    l.pagseguinte = {424, 971 + dy, 215, 45};
    l.lcentrosprod = {917 + dx, 989 + dy, 361, 27};
    if (smallHeader && W == 800 && H == 600) {
        l.LMDSimplePanel21.moveLeft(l.paganterior.left() + l.paganterior.width() + 3);
        l.btclose.moveTo(3, H - l.btclose.height() - 3);
        // Placed from btclose, which must therefore be moved first: 3 + 40 + 20 = 63.
        l.Image2.moveLeft(l.btclose.left() + l.btclose.width() + 20);
        // setLeft keeps the right edge, so the grid narrows from 176 to 164.
        l.DBGrid1.setLeft(l.DBGrid1.left() + 12);
        l.lcentrosprod.setWidth(l.lcentrosprod.width() - 165);
        l.lcentrosprod.moveLeft(l.lcentrosprod.left() + 165);
    }
    return l;
}

QRect RecallButtonPlace(int W, int H, const WindowLayout& l) {
    const ScreenClass screen = ScreenClassOf(W, H);
    // Must equal columns times rows in PanelPosition, or the room is measured under the wrong row.
    const int lastSlot = screen == ScreenClass::Large ? 20 : screen == ScreenClass::Small ? 6 : 12;
    const int ticketsBottom = PanelPosition(screen, lastSlot).y() + kPanelHeight;
    const int left = l.Image2.right() + 1 + 8;
    const int right = l.pagseguinte.left() - 8;
    int top = std::max(ticketsBottom + 4, l.pagseguinte.top());
    // A window too short for the room under the tickets: beside the next-page button, as that one is.
    if (H - 4 - top < 30) top = l.pagseguinte.top();
    const int height = std::clamp(H - 4 - top, 24, l.pagseguinte.height());
    return {left, top, std::max(right - left, 80), height};
}

int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

PanelLayout ComputePanelLayout(CancelButtonPlace cancelButton, int fontSizePoints) {
    PanelLayout p;
    p.time = {3, 3, 0, 21};
    p.kind = {85, 2, 23, 23};
    p.number = {115, 1, 0, 25};
    p.up = {175, 30, 30, 28};
    p.down = {175, 184, 30, 28};
    // Header: the close button and the header box share the top strip of the panel.
    p.header = {31, 1, 174, 25};
    p.closeButton = {0, 1, 30, 25};
    p.header.moveTop(0);
    p.closeButton = {0, 0, 30, p.header.height()};
    p.header = {p.closeButton.right() + 1, 0, p.header.width() + 2, p.header.height()};
    switch (cancelButton) {
    case CancelButtonPlace::Hidden:
        // The header takes over the button's room: 176 + 2 + 30 = 208, the full kPanelWidth.
        p.header = {0, 0, p.header.width() + 2 + p.closeButton.width(), p.header.height()};
        p.closeVisible = false;
        break;
    case CancelButtonPlace::AtRight:
        p.header = {0, 0, p.header.width() + 2, p.header.height()};
        p.closeButton.moveLeft(p.header.width());
        break;
    case CancelButtonPlace::AtLeft:
        break;
    }
    p.descriptionPixelSize = PointsToPixels(fontSizePoints);
    for (int j = 0; j < kLinesPerPanel; ++j) {
        const int r = 26 + 32 * j;
        p.description[j] = {64, r, 140, 32};
        p.quantity[j] = {20, p.description[j].top() + 5, 45 - 5, 28};
        p.marker[j] = {0, r + 5, 20, 23};
        // Starts where the quantity ends, at 20 + 40 = 60; the first rectangle only lent its top
        // to the quantity.
        p.description[j] = {p.quantity[j].left() + p.quantity[j].width(), r, 140 + 5, 32};
    }
    return p;
}
