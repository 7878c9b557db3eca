#pragma once
#include "kitchen/MonitorSettings.h"

#include <QPoint>
#include <QRect>

#include <array>

// Geometry of the board at 96 dpi: the window's controls, the ticket grid and the inside of a ticket panel.

enum class ScreenClass { Large, Normal, Small };
ScreenClass ScreenClassOf(int width, int height);

constexpr int kPanelWidth = 208;
constexpr int kPanelHeight = 220;
constexpr int kMaxPanels = 20;
constexpr int kLinesPerPanel = 6;

// Top-left corner of PanelSlot k (1-based) of the screen class's position table.
QPoint PanelPosition(ScreenClass screen, int k);

struct WindowLayout {
    QRect Image1, LMDLabel5, btnDesbloquear, paganterior, LMDSimplePanel21, numpagina, btclose, DBGrid1, Image2,
        pagseguinte, lcentrosprod;
};
// The window's controls for a window of width x height (anchored to its edges); with smallHeader and a
// size of exactly 800 x 600 the header adjustment of that size is applied too.
WindowLayout ComputeWindowLayout(int width, int height, bool smallHeader = true);

// The recall button's place: in the free room at the foot of the board, right of the logo, left of the
// next-page button and under the last row of tickets, so that it covers no control of the window.
QRect RecallButtonPlace(int width, int height, const WindowLayout& layout);

struct PanelLayout {
    QRect closeButton, header, time, kind, number, up, down;
    bool closeVisible = true;
    std::array<QRect, kLinesPerPanel> marker, quantity, description;
    int descriptionPixelSize = 24;
};
// The children of one ticket panel after the start-up panel adjustment.
PanelLayout ComputePanelLayout(CancelButtonPlace cancelButton, int fontSizePoints);

// A point size at 96 dpi in pixels (18 points = 24 px).
int PointsToPixels(int points);
