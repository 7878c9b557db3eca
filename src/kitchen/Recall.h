#pragma once
#include "kitchen/ChosenAction.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

class Tdm;

// A time of the steady clock, which no change of the wall clock moves: recall's fifteen minutes are counted
// on it.
using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::milliseconds>;

// One line an action changed: its id, its status before, and the status the action wrote.
struct LineChange {
    qint32 LineId = 0;
    qint32 Before = 0;
    qint32 Written = 0;
};

// One status action as it can be taken back.
struct StatusChange {
    ChosenActionCode action = NoAction; // LineReady, OrderComplete, DeleteLine or DeleteOrder
    qint32 OrderNumber = 0;
    qint32 LineId = 0; // the line the action was started on
    SteadyTime when{}; // set by the journal
    std::vector<LineChange> lines;
    // The action's place in the order the cook started actions in (the journal orders by it).
    quint64 number = 0;
};

// The monitor's own last status actions (at most kMaxActions, none older than kKeepFor), ordered by the number
// each got when the cook started it: an action that ends late still takes the place the cook gave it. Kept in
// memory only: a restart forgets them. An action is in time while less than kKeepFor has passed since it was
// recorded.
class RecallJournal {
public:
    static constexpr int kMaxActions = 10;
    static constexpr std::chrono::minutes kKeepFor{15};

    // A change with no lines is not recorded; past kMaxActions the one started first goes.
    void Record(StatusChange change, SteadyTime now);
    // Something recorded within kKeepFor of now.
    bool CanRecall(SteadyTime now) const;
    // The number of the one started last still in time.
    std::optional<quint64> LatestNumber(SteadyTime now) const;
    // Removes and returns the action of that number when it is in the journal and in time; drops expired ones.
    std::optional<StatusChange> Take(quint64 number, SteadyTime now);
    // A recall that failed goes back in its place (keeps its time).
    void PutBack(StatusChange change);
    // When the last action still in time expires, so CanRecall turns false (to hide the control then); nothing
    // when none is in time.
    std::optional<SteadyTime> NextExpiry(SteadyTime now) const;

private:
    static bool InTime(const StatusChange& change, SteadyTime now);
    void DropExpired(SteadyTime now);
    void Insert(StatusChange change);

    std::deque<StatusChange> changes_; // by number, the last started last
};

struct RecallOutcome {
    int recalled = 0;
    int total = 0;
    std::vector<qint32> taken; // the lines taken back
};

// Takes back one action on the database thread: every line in one transaction, each only while it still has
// the status written. Statement failures are raised (the transaction rolls back).
RecallOutcome RecallStatusChange(Tdm& dm, const StatusChange& change);
