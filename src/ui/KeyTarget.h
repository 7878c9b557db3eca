#pragma once
#include "kitchen/BoardModel.h"
#include "kitchen/MonitorSettings.h"

#include <array>

class QAbstractButton;
class QWidget;
class TicketPanel;

// What the keys of a keyboard or bump bar look at: the board's window, the board as shown, its panels and its
// paging buttons. The main window owns all of it; the keys only read it, and ask for what a touch does through
// their signals.
struct KeyTarget {
    QWidget* window = nullptr;
    const OrderBoard* board = nullptr;
    const MonitorSettings* settings = nullptr;
    const std::array<TicketPanel*, kMaxPanels + 1>* panels = nullptr; // 1-based
    const QAbstractButton* previousPage = nullptr;
    const QAbstractButton* nextPage = nullptr;
};
