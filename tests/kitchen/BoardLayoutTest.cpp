/*
 * Checks the kitchen board's geometry against fixed pixel rectangles: the window's controls, the
 * ticket panels' slots and the parts inside one panel. The tests call the layout functions with
 * plain sizes and compare the rectangles they return, so no window is created. Each test walks a
 * table of cases under SCOPED_TRACE, because a failed expectation in a loop would otherwise not
 * tell which case broke it. Some tests compare exact numbers, others check relations such as no
 * overlap. The panel count comes from MonitorSettings and the screen class from the layout code,
 * and the tests hold the two together.
 */
#include "kitchen/BoardLayout.h"
#include "kitchen/MonitorSettings.h"

#include <gtest/gtest.h>

#include <QSet>
#include <ostream>
#include <vector>

// Lets GoogleTest print a rectangle as (left, top, width, height) instead of raw bytes. It must
// stay outside the unnamed namespace: GoogleTest finds PrintTo by argument-dependent lookup, in
// the namespace of QRect itself.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << '(' << r.left() << ", " << r.top() << ", " << r.width() << ", " << r.height() << ')';
}
void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }

namespace {

// Used in trace messages only; a class that is neither Large nor Normal prints as "small".
const char* ClassName(ScreenClass c) {
    return c == ScreenClass::Large ? "large" : c == ScreenClass::Normal ? "normal" : "small";
}

// DeriveScreen must run after both sizes are set, since PanelCount and LargeScreen are worked out
// from them.
MonitorSettings ForScreen(int width, int height) {
    MonitorSettings s;
    s.ScreenWidth = width;
    s.ScreenHeight = height;
    s.DeriveScreen();
    return s;
}

// The controls that follow the window size, for the three common sizes.
TEST(BoardLayoutTest, MovingControlsOfTheCommonSizes) {
    struct Case {
        int w, h;
        QRect btclose, grid, centres, next, logo, pageBox;
    };
    // The first two sizes differ by anchoring alone: the close button sits 46 pixels from the
    // right edge (1280 - 46 = 1234, 1024 - 46 = 978) and the grid is 108 shorter than the window
    // (1024 - 108 = 916, 768 - 108 = 660). At 800 x 600 the close button goes to the bottom left,
    // the grid narrows to 164, and the centres box narrows to 196 but still ends 2 pixels from the
    // right edge (602 + 196 = 798).
    const Case cases[] = {
        {1280, 1024, {1234, 8, 40, 36}, {1104, 50, 176, 916}, {917, 989, 361, 27}, {424, 971, 215, 45},
         {8, 945, 230, 87}, {645, 3, 196, 43}},
        {1024, 768, {978, 8, 40, 36}, {848, 50, 176, 660}, {661, 733, 361, 27}, {424, 715, 215, 45},
         {8, 689, 230, 87}, {645, 3, 196, 43}},
        {800, 600, {3, 561, 40, 36}, {636, 50, 164, 492}, {602, 565, 196, 27}, {424, 547, 215, 45},
         {63, 521, 230, 87}, {642, 3, 196, 43}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const WindowLayout l = ComputeWindowLayout(c.w, c.h);
        EXPECT_EQ(l.btclose, c.btclose);
        EXPECT_EQ(l.DBGrid1, c.grid);
        EXPECT_EQ(l.lcentrosprod, c.centres);
        EXPECT_EQ(l.pagseguinte, c.next);
        EXPECT_EQ(l.Image2, c.logo);
        EXPECT_EQ(l.LMDSimplePanel21, c.pageBox);
        // Controls anchored to the top left never move.
        EXPECT_EQ(l.paganterior, QRect(424, 4, 215, 46));
        EXPECT_EQ(l.btnDesbloquear, QRect(259, 5, 168, 45));
        EXPECT_EQ(l.Image1, QRect(0, 0, c.w, c.h));
    }
}

// Sizes other than the common three follow the anchors only.
TEST(BoardLayoutTest, OtherSizesFollowTheAnchors) {
    // Same distances as at the common sizes: 1920 - 176 = 1744 for the grid's left, 1080 - 108 =
    // 972 for its height.
    const WindowLayout wide = ComputeWindowLayout(1920, 1080);
    EXPECT_EQ(wide.DBGrid1, QRect(1744, 50, 176, 972));
    EXPECT_EQ(wide.lcentrosprod, QRect(1557, 1045, 361, 27));
    EXPECT_EQ(wide.btclose, QRect(1874, 8, 40, 36));
    EXPECT_EQ(wide.Image2, QRect(8, 1001, 230, 87));

    // 1366 x 768: the right-anchored controls sit 86 pixels right of their designed place.
    const WindowLayout l = ComputeWindowLayout(1366, 768);
    EXPECT_EQ(l.btclose, QRect(1234 + 86, 8, 40, 36));
    EXPECT_EQ(l.DBGrid1, QRect(1104 + 86, 50, 176, 660));
    EXPECT_EQ(l.lcentrosprod, QRect(917 + 86, 733, 361, 27));
    EXPECT_EQ(l.LMDSimplePanel21, QRect(645, 3, 196, 43));

    // Without the small header, 800 x 600 is plain anchoring; other small sizes never get the small header.
    const WindowLayout plain = ComputeWindowLayout(800, 600, false);
    EXPECT_EQ(plain.btclose, QRect(754, 8, 40, 36));
    EXPECT_EQ(plain.DBGrid1, QRect(624, 50, 176, 492));
    // 640 x 480 is also of the Small class, yet its page box stays at 645 rather than the 642 of
    // 800 x 600: the adjustment depends on the exact size, not on the class.
    const WindowLayout vga = ComputeWindowLayout(640, 480);
    EXPECT_EQ(vga.btclose, QRect(594, 8, 40, 36));
    EXPECT_EQ(vga.LMDSimplePanel21, QRect(645, 3, 196, 43));
}

TEST(BoardLayoutTest, ScreenClassAndPanelCount) {
    struct Case {
        int w, h;
        ScreenClass screen;
        int panels;
    };
    // The sizes sit on both sides of each limit. Large needs at least 1280 wide and 1024 high, so
    // 1279 x 1024 and 1280 x 1000 are Normal; Small needs at most 800 wide and 600 high, so one
    // pixel more either way is Normal.
    const Case cases[] = {
        {1280, 1024, ScreenClass::Large, 20}, {1920, 1080, ScreenClass::Large, 20},
        {1366, 768, ScreenClass::Normal, 12}, {1280, 1000, ScreenClass::Normal, 12},
        {1024, 768, ScreenClass::Normal, 12}, {1279, 1024, ScreenClass::Normal, 12},
        {801, 600, ScreenClass::Normal, 12},  {800, 601, ScreenClass::Normal, 12},
        {800, 600, ScreenClass::Small, 6},    {640, 480, ScreenClass::Small, 6},
        {800, 480, ScreenClass::Small, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(ScreenClassOf(c.w, c.h), c.screen);
        const MonitorSettings s = ForScreen(c.w, c.h);
        EXPECT_EQ(s.PanelCount, c.panels);
        EXPECT_EQ(s.LargeScreen, c.screen == ScreenClass::Large);
        // Every panel in use has a slot of its own in its class's table.
        QSet<QPair<int, int>> places;
        // Slots are numbered from 1. Two panels at the same point collapse into one set entry,
        // which leaves the set smaller than PanelCount.
        for (int k = 1; k <= s.PanelCount; ++k) {
            const QPoint p = PanelPosition(ScreenClassOf(c.w, c.h), k);
            places.insert({p.x(), p.y()});
        }
        EXPECT_EQ(places.size(), s.PanelCount);
    }
}

TEST(BoardLayoutTest, PanelSlots) {
    struct Case {
        ScreenClass screen;
        int k;
        QPoint topLeft;
    };
    // Slots fill row by row, 210 pixels apart across and 224 down, with five columns on Large,
    // four on Normal and three on Small. Slot 13 on Large is the third column of the third row: 9
    // + 2 * 210 = 429, 58 + 2 * 224 = 506.
    const Case cases[] = {
        {ScreenClass::Large, 1, {9, 58}},    {ScreenClass::Large, 2, {219, 58}},  {ScreenClass::Large, 5, {849, 58}},
        {ScreenClass::Large, 6, {9, 282}},   {ScreenClass::Large, 13, {429, 506}}, {ScreenClass::Large, 20, {849, 730}},
        {ScreenClass::Normal, 1, {6, 54}},   {ScreenClass::Normal, 4, {636, 54}}, {ScreenClass::Normal, 5, {6, 278}},
        {ScreenClass::Normal, 12, {636, 502}}, {ScreenClass::Small, 1, {6, 54}},  {ScreenClass::Small, 3, {426, 54}},
        {ScreenClass::Small, 4, {6, 278}},   {ScreenClass::Small, 6, {426, 278}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ClassName(c.screen) << " slot " << c.k);
        EXPECT_EQ(PanelPosition(c.screen, c.k), c.topLeft);
    }
}

// Panels of one class never cover each other, nor the totals grid of the smallest common window of the class.
TEST(BoardLayoutTest, PanelsStayClearOfEachOtherAndOfTheTotals) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1280, 1024}, Case{1024, 768}, Case{800, 600}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const ScreenClass screen = ScreenClassOf(c.w, c.h);
        const int count = ForScreen(c.w, c.h).PanelCount;
        const WindowLayout l = ComputeWindowLayout(c.w, c.h);
        std::vector<QRect> rects;
        for (int k = 1; k <= count; ++k) rects.emplace_back(PanelPosition(screen, k), QSize(kPanelWidth, kPanelHeight));
        for (size_t a = 0; a < rects.size(); ++a) {
            // QRect::right() and bottom() are the last pixel inside the rectangle, so a strict
            // comparison still allows edges that touch. The narrower grid matters at 800 x 600:
            // the third column starts at 426, and a 208-pixel header reaches 634, short of the
            // grid at 636 but past 624, where plain anchoring puts it.
            EXPECT_LT(rects[a].right(), l.DBGrid1.left()) << "panel " << a + 1;
            EXPECT_GT(rects[a].top(), l.paganterior.bottom()) << "panel " << a + 1;
            for (size_t b = a + 1; b < rects.size(); ++b)
                EXPECT_FALSE(rects[a].intersects(rects[b])) << "panels " << a + 1 << " and " << b + 1;
        }
    }
}

// The recall button lies wholly inside the window and over no control of it, no ticket panel and no other
// button, at the common sizes (800 x 600 with its header adjustment, as the board applies it).
TEST(BoardLayoutTest, RecallButtonCoversNoControl) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1280, 1024}, Case{1024, 768}, Case{800, 600}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const ScreenClass screen = ScreenClassOf(c.w, c.h);
        const WindowLayout l = ComputeWindowLayout(c.w, c.h, true);
        // The button's place is worked out from the finished layout, so the layout has to be
        // computed first.
        const QRect recall = RecallButtonPlace(c.w, c.h, l);
        EXPECT_TRUE(QRect(0, 0, c.w, c.h).contains(recall)) << recall.x() << "," << recall.y();
        // Without a minimum size, a sliver of a button could pass every overlap check below.
        EXPECT_GE(recall.width(), 100);
        EXPECT_GE(recall.height(), 36);
        // Image1 is left out because it fills the whole window and would overlap the button
        // wherever it lay.
        const std::pair<const char*, QRect> controls[] = {
            {"LMDLabel5", l.LMDLabel5},     {"btnDesbloquear", l.btnDesbloquear},
            {"paganterior", l.paganterior}, {"LMDSimplePanel21", l.LMDSimplePanel21},
            {"btclose", l.btclose},         {"DBGrid1", l.DBGrid1},
            {"Image2", l.Image2},           {"pagseguinte", l.pagseguinte},
            {"lcentrosprod", l.lcentrosprod}};
        for (const auto& [name, rect] : controls) EXPECT_FALSE(recall.intersects(rect)) << name;
        for (int k = 1; k <= ForScreen(c.w, c.h).PanelCount; ++k)
            EXPECT_FALSE(recall.intersects(QRect(PanelPosition(screen, k), QSize(kPanelWidth, kPanelHeight))))
                << "panel " << k;
    }
}

TEST(BoardLayoutTest, HeaderStripByCloseButtonPlace) {
    struct Case {
        CancelButtonPlace place;
        QRect header;
        bool closeVisible;
        QRect close;
    };
    // Header and close button share the strip without a gap: at the right the header covers 0 to
    // 177 and the button starts at 178. With the button hidden the header takes all 208 pixels,
    // and the button's rectangle is not checked.
    const Case cases[] = {
        {CancelButtonPlace::AtLeft, {30, 0, 176, 25}, true, {0, 0, 30, 25}},
        {CancelButtonPlace::Hidden, {0, 0, 208, 25}, false, {}},
        {CancelButtonPlace::AtRight, {0, 0, 178, 25}, true, {178, 0, 30, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.place));
        const PanelLayout p = ComputePanelLayout(c.place, 18);
        EXPECT_EQ(p.header, c.header);
        EXPECT_EQ(p.closeVisible, c.closeVisible);
        if (c.closeVisible) {
            EXPECT_EQ(p.closeButton, c.close);
            EXPECT_FALSE(p.closeButton.intersects(p.header));
            EXPECT_LE(p.closeButton.right(), kPanelWidth - 1);
        }
        // The scroll buttons keep their designed places whatever the header.
        EXPECT_EQ(p.up, QRect(175, 30, 30, 28));
        EXPECT_EQ(p.down, QRect(175, 184, 30, 28));
    }
}

TEST(BoardLayoutTest, LineRowsAndDescriptionFont) {
    const PanelLayout p = ComputePanelLayout(CancelButtonPlace::AtLeft, 18);
    // Rows are 32 pixels apart, as high as a description, so neighbours touch without overlapping:
    // the first ends at 57 and the second starts at 58. The table has six tops, so a larger
    // kLinesPerPanel needs more entries here.
    const int tops[] = {26, 58, 90, 122, 154, 186};
    for (int j = 0; j < kLinesPerPanel; ++j) {
        SCOPED_TRACE(testing::Message() << "line " << j + 1);
        const int r = tops[j];
        EXPECT_EQ(p.marker[j], QRect(0, r + 5, 20, 23));
        EXPECT_EQ(p.quantity[j], QRect(20, r + 5, 40, 28));
        EXPECT_EQ(p.description[j], QRect(60, r, 145, 32));
        EXPECT_FALSE(p.quantity[j].intersects(p.description[j]));
        EXPECT_LE(p.description[j].bottom(), kPanelHeight - 1);
        if (j > 0) {
            EXPECT_FALSE(p.description[j].intersects(p.description[j - 1]));
        }
    }
    EXPECT_EQ(p.descriptionPixelSize, 24);

    struct FontCase {
        int points, pixels;
    };
    // The pairs fit four pixels to three points, rounded to the nearest: 10 points give 13.33, so
    // 13, and 11 give 14.67, so 15.
    for (const FontCase c : {FontCase{18, 24}, FontCase{9, 12}, FontCase{10, 13}, FontCase{11, 15}, FontCase{24, 32}}) {
        EXPECT_EQ(PointsToPixels(c.points), c.pixels) << c.points << " pt";
        EXPECT_EQ(ComputePanelLayout(CancelButtonPlace::Hidden, c.points).descriptionPixelSize, c.pixels);
    }
    // A bigger font leaves the label where it is: longer text is cut at its edge.
    EXPECT_EQ(ComputePanelLayout(CancelButtonPlace::AtLeft, 28).description[0], QRect(60, 26, 145, 32));
}

} // namespace
