#pragma once
#include "kitchen/BoardModel.h"
#include "kitchen/ChosenAction.h"

class QWidget;
class TicketPanel;
class TouchLabel;

// What the keys of a keyboard or bump bar work on: the board as shown, and the handlers a touch runs (so a key
// runs exactly what the touch runs, with the same guards). The main window provides it.
class KeyTarget {
public:
    virtual ~KeyTarget() = default;
    virtual QWidget* BoardWindow() = 0;
    // Keys act once start-up has connected.
    virtual bool KeysActive() const = 0;
    virtual const OrderBoard& ShownBoard() const = 0;
    virtual int ShownPanels() const = 0;
    virtual TicketPanel* Panel(int n) const = 0;
    virtual bool CanPageBack() const = 0;
    virtual bool CanPageOn() const = 0;
    virtual void PageBack() = 0;
    virtual void PageOn() = 0;
    virtual void ScrollUp(int n) = 0;
    virtual void ScrollDown(int n) = 0;
    virtual void Recall() = 0;
    virtual void LineAction(TouchLabel* line, ChosenActionCode action) = 0;
    virtual void OpenComment(TouchLabel* marker) = 0;
};
