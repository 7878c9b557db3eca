#pragma once
#include "board/BoardModel.h"
#include "board/MonitorSettings.h"
#include "board/_dm.h"
#include "platform/Clock.h"
#include "platform/TonePlayer.h"

// What the view does as the cycle goes: redraw a panel once it is worked out, open a comments viewer.
class CycleObserver {
public:
    virtual ~CycleObserver() = default;
    virtual void PanelReady(int n, const OrderPanel& panel) = 0;
    virtual void PanelEmptied(int n) = 0;
    virtual void NewComment(const QString& placeText, const QString& lineText, const QString& comment) = 0;
};

// The refresh cycle: rebuilds the board model of the current page from the database, acknowledges new
// and cancelled lines with their tones, and reopens the totals and the sold-out list. No widget is involved.
class RefreshCycle {
public:
    RefreshCycle(Tdm& dm, TDataSet& totals, TDataSet& soldOut, const MonitorSettings& settings, OrderBoard& board,
                 Clock clock, TonePlayer* tones, CycleObserver* observer)
        : dm_(dm), totals_(totals), soldOut_(soldOut), settings_(settings), board_(board), clock_(std::move(clock)),
          tones_(tones), observer_(observer) {}

    // One cycle; a failing statement raises DatabaseError and leaves the rest of the board as it was.
    void Run();

private:
    void FillPanel(int n);
    void FillLine(OrderPanel& panel, OrderLine& line);

    Tdm& dm_;
    TDataSet& totals_;
    TDataSet& soldOut_;
    const MonitorSettings& settings_;
    OrderBoard& board_;
    Clock clock_;
    TonePlayer* tones_;
    CycleObserver* observer_;
};
