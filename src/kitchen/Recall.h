#pragma once
#include <QDateTime>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <vector>

class Tdm;

// One line an action changed: its id, its status before, and the status the action wrote.
struct LineChange {
    qint32 LineId = 0;
    qint32 Before = 0;
    qint32 Written = 0;
};

// One status action as it can be taken back.
struct StatusChange {
    int action = 0; // ChosenActionCode: LineReady, OrderComplete, DeleteLine, DeleteOrder
    qint32 OrderNumber = 0;
    qint32 LineId = 0; // the line the action was started on
    QDateTime when;    // set by the journal
    std::vector<LineChange> lines;
};

// The monitor's own last status actions (at most kMaxActions, none older than kKeepFor), newest last. Kept in
// memory only: a restart forgets them. An action is in time while less than kKeepForSecs have passed since it
// was recorded.
class RecallJournal {
public:
    static constexpr int kMaxActions = 10;
    static constexpr qint64 kKeepForSecs = 15 * 60;

    // A change with no lines is not recorded; past kMaxActions the oldest goes.
    void Record(StatusChange change, const QDateTime& now);
    // Something recorded within kKeepFor of now.
    bool CanRecall(const QDateTime& now) const;
    // Removes and returns the newest still in time; drops expired ones.
    std::optional<StatusChange> TakeLatest(const QDateTime& now);
    // A recall that failed goes back as the newest (keeps its time).
    void PutBack(StatusChange change);
    // When the last action still in time expires, so CanRecall turns false (to hide the control then); nothing
    // when none is in time.
    std::optional<QDateTime> NextExpiry(const QDateTime& now) const;

private:
    static bool InTime(const StatusChange& change, const QDateTime& now);
    void DropExpired(const QDateTime& now);
    void KeepAtMost();

    std::deque<StatusChange> changes_;
};

struct RecallOutcome {
    int recalled = 0;
    int total = 0;
};

// Takes back one action on the database thread: every line in one transaction, each only while it still has
// the status written. Statement failures are raised (the transaction rolls back).
RecallOutcome RecallStatusChange(Tdm& dm, const StatusChange& change);
