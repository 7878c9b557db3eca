#pragma once
#include "db/DatabaseThread.h"
#include "kitchen/BoardModel.h"
#include "kitchen/ChosenAction.h"
#include "kitchen/LineActions.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/Recall.h"
#include "kitchen/RefreshCycle.h"
#include "kitchen/ServiceJournal.h"
#include "platform/Clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QTimer;
class TicketSpooler;
class TonePlayer;
struct TicketOutcome;

// What an action under way holds: the control it was started from (a key, never dereferenced), and the line and
// order it works on (0: none). While held, a touch on that line, on a line of that order or on that order's close
// button starts nothing, wherever the board now shows it.
struct ActionClaim {
    const QObject* source = nullptr;
    qint32 line = 0;
    qint32 order = 0;
};

// A touched line read for the chooser: what the chooser shows, and what the chosen action works on. The window
// gives it back unchanged with the cook's choice.
struct PendingChoice {
    ActionClaim claim;
    ActionSubject subject;
    quint64 action = 0; // the action under way that waits for the choice
};

// A line's comment as its viewer shows it.
struct LineComment {
    QString place; // the panel's place when the marker was touched
    QString line;  // quantity and description
    QString text;
};

// The kitchen's actions, without a widget: what a touch or a key asks for, in which order, with which claims, and
// what recall takes back. It owns the database thread (which runs every statement) and the ticket printer's
// worker; the window forwards what the cook asks and shows what the signals ask for. Lives on the screen's thread.
//
// A ticket-printing action reads its rows on the database thread, has the ticket written by the printer's worker,
// and only then writes the status, on exactly the lines the ticket was read from. Each status action gets a number
// when the cook starts it; the recall journal orders by it, and a recall asked for while status actions are under
// way takes back exactly the newest one started before it, once it has ended.
class CookActions : public QObject {
    Q_OBJECT
public:
    // The centres' descriptions and codes, by description.
    using CentreList = std::vector<std::pair<QString, qint32>>;
    struct SoldOutProduct {
        QString description;
        qint32 code = 0;
    };
    using SoldOutList = std::vector<SoldOutProduct>;

    explicit CookActions(QObject* parent = nullptr);
    // The printer's worker and the database thread end first (see their own destructors): no answer arrives
    // afterwards.
    ~CookActions() override;

    // Starts the printer's worker and the database thread, once.
    void Start();
    bool Started() const { return db_ != nullptr; }
    DatabaseThread& Database() { return *db_; }
    // The kitchen printer's worker (tests give one with a shorter deadline).
    void SetTicketSpooler(std::unique_ptr<TicketSpooler> spooler);
    // The time of printing and of the refresh cycle (tests give a fixed one).
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    // The refresh cycle's tone player (tests give their own); made on the first cycle otherwise.
    void SetTonePlayer(std::unique_ptr<TonePlayer> tones);
    // The service journal that hears each status written, each recall and each order closed (none: nothing is
    // recorded). Not owned: it outlives the actions.
    void SetServiceJournal(ServiceJournal* journal) { service_ = journal; }
    // The steady clock in milliseconds that times recall: a wall clock set back or forward must not bring old
    // actions back nor let new ones expire early (tests give their own).
    void SetSteadyClock(std::function<qint64()> clock) { steady_ = std::move(clock); }

    // ---- start-up and the refresh cycle
    // Connects through the data link on the database thread (connectionAnswered), then upgrades the schema and
    // reads the centre list (centresRead).
    void Connect(const QString& dataLink);
    // Takes the settings in force (printer, ticket, centre range) and binds the range on the board's statements.
    void BindRange(const MonitorSettings& settings);
    // Runs one refresh cycle on the database thread for the board as shown (cycleAnswered).
    void RunCycle(const MonitorSettings& settings, const OrderBoard& board);
    // Asks for the sold-out reset at start-up when sold-out products are listed (soldOutResetAsked).
    void StartSoldOutReset();

    // ---- what a cook asks
    // True while a line's read, or a maintenance question, is on its way: a touch on a line starts nothing.
    bool ReadsWaiting() const { return readsWaiting_ > 0; }
    // True while an action started from this control waits.
    bool Holds(const QObject* source) const { return busy_.value(source) > 0; }
    // Reads a line's comment (commentRead); one read per marker at a time.
    void ReadComment(const QObject* source, qint32 lineId, const QString& place);
    // Reads a touched line's subject; with NoAction the chooser is asked for (chooserWanted), else the action is
    // carried out as the chooser's button would. Nothing starts while the claim's line or order is held.
    void StartLineAction(const ActionClaim& claim, ChosenActionCode action);
    // Carries out the cook's choice for the line read (NoAction ends it with nothing done).
    void Choose(const PendingChoice& pending, ChosenActionCode action);
    // Deletes an order with its lines; nothing of it can be recalled.
    void CloseOrder(const QObject* source, qint32 orderNumber);
    // Takes back the newest status action the cook started that is still in time: when it is still under way, once
    // it has ended, and exactly that one (nothing, and a note, when it changed nothing). touchesFree false (a read
    // on its way, a chooser or a box open) starts nothing unless status actions are under way.
    void Recall(const QObject* source, bool touchesFree, JournalSource how = JournalSource::Touch);
    // Something this monitor did can be taken back.
    bool CanRecall() const;
    // Reads the sold-out list for its dialog, lifting the product `lift` first; done runs on the screen's thread
    // unless context is gone by then.
    void ReadSoldOut(std::optional<qint32> lift, QObject* context,
                     std::function<void(const Outcome<SoldOutList>&)> done);
    // Asks whether to empty every order and its rows (databaseResetAsked); false when the control is busy.
    bool StartDatabaseReset(const QObject* source);

    // ---- stopping
    // Begins an orderly stop: no new action, read, refresh or recall starts; tickets under way finish and their
    // lines get their status; writes already queued run (none logs in again). Errors go to the log, not to a box.
    // stopFinished is emitted once nothing remains but reads and open choosers, or after `wait`, whichever is
    // first; what was not done by then is logged in one line.
    void Stop(std::chrono::milliseconds wait);
    bool Stopping() const { return stopping_; }

signals:
    // The connection's answer: empty when connected, else the driver's text.
    void connectionAnswered(const QString& error);
    // The centre list after the schema upgrade; error is empty when read.
    void centresRead(const CookActions::CentreList& centres, const QString& error);
    // A refresh cycle's answer: the board built, or null with the error that stopped the cycle.
    void cycleAnswered(const std::shared_ptr<const BoardSnapshot>& snapshot, const QString& error);
    // The chooser is to open for the line read.
    void chooserWanted(const PendingChoice& pending);
    void commentRead(const LineComment& comment);
    // An error to show in the error report.
    void errorReport(const QString& text);
    // A ticket the printer did not take.
    void printError();
    // A recall left `left` of its `total` lines as they were.
    void recallNote(int left, int total);
    // The action a recall was asked for ended having changed nothing: nothing was taken back.
    void recallNothing();
    // Whether something can be recalled changed (an action recorded, taken back, or expired).
    void recallChanged(bool available);
    // Questions for the cook; reply(true) goes on.
    void soldOutResetAsked(const std::function<void(bool)>& reply);
    void databaseResetAsked(const std::function<void(bool)>& reply);
    // An action's statements have answered and it is over.
    void actionFinished();
    // The orderly stop is over: the actions may be destroyed.
    void stopFinished();

private:
    // One action of a cook under way: what it holds, what it does, and its number when it changes statuses.
    struct Running {
        ActionClaim claim;
        ChosenActionCode action = NoAction;
        ActionSubject subject;
        quint64 number = 0;
        quint64 id = 0; // its entry among the actions under way
        // How the cook asked for it, for the service journal: a key names its action, a touch opens the chooser.
        JournalSource how = JournalSource::Touch;
        bool closesOrder = false;
    };
    // Where an action under way is: a read on the database thread, the chooser open, its ticket on the printer,
    // or its writes queued. A stop waits for the last two.
    enum class Stage { Reading, Choosing, Printing, Writing };
    struct Live {
        Running run;
        Stage stage = Stage::Reading;
    };
    using ActionWrite = std::function<std::vector<LineChange>(Tdm&)>;

    // Gives a status action its number and counts it under way.
    Running Numbered(Running run);
    // Enters a new action among those under way.
    Running Begun(Running run);
    void SetStage(const Running& run, Stage stage);
    // A write of no line action (a maintenance write, a recall, a lift) is queued or has answered.
    quint64 WriteQueued(const QString& what);
    void WriteDone(quint64 id);
    // An error or the printer's failure: to the window, or to the log while stopping.
    void Report(const QString& error);
    void ReportPrintError();
    // While stopping: an action that could not go on is ended, and counted as not made.
    void NotMade(const Running& run, const QString& why);
    // Ends the stop's wait once nothing it waits for remains, or at its deadline.
    void CheckStop(bool deadline = false);
    // After a stop: one log line naming what a cook asked for and was not made (writesLeft: the database thread
    // still had writes it did not run).
    void LogWhatWasNotMade(bool writesLeft);
    QString Describe(const Running& run) const;
    void SubjectRead(Running run, const Outcome<std::optional<ActionSubject>>& read);
    void CarryOut(Running run);
    void PrintTicket(const Running& run, Outcome<TicketRows> read);
    void TicketPrinted(const Running& run, const TicketRows& rows, const TicketOutcome& printed);
    // Runs an action's writes on the database thread (also when the monitor closes first), then ends the action.
    void WriteAndEnd(const Running& run, ActionWrite write);
    void WriteAnswered(const Running& run, const Outcome<std::vector<LineChange>>& done);
    // Ends an action: releases its claims, records what it changed, and runs a recall that waited for it.
    void EndAction(const Running& run, std::vector<LineChange> changed = {});
    // Tells the service journal which lines a status action changed, and how.
    void RecordInJournal(const Running& run, const std::vector<LineChange>& changed);
    // Runs the recall asked for once its action has ended and its line and order are free; a recall that fails
    // goes back into the journal.
    void TryRecall();
    void RecallAnswered(const ActionClaim& claim, const StatusChange& change, JournalSource how,
                        const Outcome<RecallOutcome>& done);
    void RecallStateChanged();
    bool BeginClaim(const ActionClaim& claim, bool exclusive);
    void EndClaim(const ActionClaim& claim);
    void AnswerSoldOutReset(bool yes);
    void AnswerDatabaseReset(const ActionClaim& claim, bool ok);
    SteadyTime SteadyNow() const;

    MonitorSettings settings_;
    Clock clock_ = SystemNow;
    std::function<qint64()> steady_;
    // Shared with the refresh cycle's job on the database thread.
    std::shared_ptr<TonePlayer> tones_;

    QHash<const QObject*, int> busy_;
    QSet<qint32> busyLines_;
    QHash<qint32, int> busyOrders_;
    int readsWaiting_ = 0;

    RecallJournal journal_;
    quint64 lastNumber_ = 0;
    // Status actions started and not ended, by number.
    std::set<quint64> underWay_;
    // The action a recall was asked for (until it runs), and the control it was asked from.
    std::optional<quint64> recallFor_;
    const QObject* recallSource_ = nullptr;
    JournalSource recallHow_ = JournalSource::Touch;
    // The newest status action that ended having changed nothing, and when.
    quint64 lastEmpty_ = 0;
    SteadyTime lastEmptyAt_{};
    QTimer* recallExpiry_ = nullptr;

    // Every action of a cook under way, by id; and the other queued writes, by id, with what they do.
    quint64 lastId_ = 0;
    std::map<quint64, Live> live_;
    std::map<quint64, QString> writes_;
    bool stopping_ = false;
    bool stopFinished_ = false;
    QTimer* stopDeadline_ = nullptr;
    // What a stop gave up on the way (a failed write, a ticket the printer refused), as the log names it.
    QStringList notMade_;

    ServiceJournal* service_ = nullptr;

    // The kitchen printer's worker; tickets are written there, never on the database thread.
    std::unique_ptr<TicketSpooler> spooler_;
    // Last: the database thread ends (and its answers are dropped) before anything it refers to goes.
    std::unique_ptr<DatabaseThread> db_;
};
