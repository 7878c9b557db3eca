#pragma once
#include "db/DatabaseThread.h"
#include "kitchen/BoardLayout.h"
#include "kitchen/BoardModel.h"
#include "ui/KeyMap.h"
#include "kitchen/LineActions.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/Recall.h"
#include "kitchen/RefreshCycle.h"
#include "platform/Clock.h"
#include "platform/TonePlayer.h"
#include "translation/LanguagePacks.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QListWidget;
class QTableView;
class QTimer;
class BevelBox;
class SelectionOutline;
class OutlinedLabel;
class OutageStrip;
class TicketPanel;
class TicketSpooler;
class TotalsModel;
class TouchLabel;

// The main window: the kitchen board. It only renders: every statement runs on the database thread, and the
// board a refresh cycle built there is handed over finished.
class Tmain : public QWidget {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate (language set-up); the database thread does not exist yet.
    // runFormCreate false leaves the built-in texts and the language alone (the language export).
    explicit Tmain(QWidget* parent = nullptr, bool runFormCreate = true);
    ~Tmain() override;

    // The program entry starts the database thread (the data module lives there) and the printer's worker after
    // making the window.
    void StartDatabaseThread();
    DatabaseThread& Database() { return *db_; }
    // The clock and the tone player of the refresh cycle (tests give their own).
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    void SetTonePlayer(std::unique_ptr<TonePlayer> tones) { tones_ = std::move(tones); }
    // The steady clock (milliseconds) that times recall: a wall clock set back or forward must not bring old
    // actions back nor let new ones expire early (tests give their own).
    void SetSteadyClock(std::function<qint64()> clock) { steady_ = std::move(clock); }
    // The kitchen printer's worker (tests give one with a shorter deadline).
    void SetTicketSpooler(std::unique_ptr<TicketSpooler> spooler);

    // True when start-up failed to connect; the program then ends with a non-zero code.
    bool StartupFailed() const { return startupFailed_; }
    // True once start-up has connected, had the centre list's answer and started the refresh timer.
    bool StartupDone() const { return startupDone_; }
    // True while the board is not up to date: the last cycle failed, or the current one is overdue.
    bool BoardIsStale() const { return stale_; }
    // True while a refresh cycle is on the database thread.
    bool CycleRunning() const { return cycleRunning_; }
    // True while an action started by this control waits for the database.
    bool ActionWaiting(QObject* control) const { return busy_.value(control) > 0; }

    // A cycle that has not answered after this long marks the board stale (a healthy one takes milliseconds).
    static constexpr int kOverdueCycleMs = 750;

    // The keys of a keyboard or bump bar; start-up reads them from Fornalha.ini.
    void SetKeyMap(KeyMap keys) { keys_ = std::move(keys); }
    // The line the keys have selected: its panel (0 while no selection shows) and its row on the panel.
    int SelectedPanel() const { return selection_.shown && selection_.await == Await::None ? selection_.panel : 0; }
    int SelectedRow() const { return selection_.row; }
    // A selection goes after this long without a key.
    static constexpr int kSelectionTimeoutMs = 60000;

    MonitorSettings settings;
    LanguageSelection language;
    OrderBoard board;

    QLabel* Image1 = nullptr;
    OutlinedLabel* LMDLabel5 = nullptr;
    QAbstractButton* btnDesbloquear = nullptr;
    QAbstractButton* paganterior = nullptr;
    BevelBox* LMDSimplePanel21 = nullptr;
    QLabel* numpagina = nullptr;
    QAbstractButton* btclose = nullptr;
    QTableView* DBGrid1 = nullptr;
    TouchLabel* Image2 = nullptr;
    QAbstractButton* pagseguinte = nullptr;
    QComboBox* lcentrosprod = nullptr;
    QListWidget* ccentrosprod = nullptr;
    OutageStrip* lbstale = nullptr;
    QAbstractButton* btrecuperar = nullptr;
    QTimer* tupdate = nullptr;
    std::array<TicketPanel*, kMaxPanels + 1> panels{}; // 1-based

signals:
    // Start-up has connected, or has given up.
    void startupFinished();
    // A refresh cycle's answer was handled (rendered, or marked stale).
    void cycleFinished();
    // An action's statements have answered and it is over.
    void actionFinished();

public slots:
    void FormCreate();
    void FormShow();
    void tupdateTimer();
    void btcloseClick();
    void pagseguinteClick();
    void paganteriorClick();
    void UP_Click(int n);
    void DW_Click(int n);
    void lcentrosprodClick(int index);
    void showObs(TouchLabel* marker);
    void ShowOpcoes(TouchLabel* label);
    void CloseNote(QAbstractButton* button);
    void btnDesbloquearClick();
    void Image1Click();
    void btrecuperarClick();

protected:
    void showEvent(QShowEvent* event) override;
    // A window given another size than the configured one (a kiosk compositor fills its output with it) lays
    // the board out for the size it has.
    void resizeEvent(QResizeEvent* event) override;
    // The keys of the board, and a touch that hides the keys' selection (installed on the application).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's controls, in the order they are made (which is the order a language file lists them in).
    void MakeHeader();
    void MakeTotalsGrid();
    void MakeLogo();
    void MakeTicketPanels();
    void MakeCentreList();
    void MakeOutageStrip();
    void MakeRecallButton();
    void MakeSelectionOutline();
    void MakeTimers();
    void ConnectSignals();

    // Start-up steps.
    void ApplyWindowLayout(const WindowLayout& layout);
    void ApplySmallScreenHeaderAdjustment();
    void ApplyPanelAdjustment();
    void SoldOutReset();
    // The centres' descriptions and codes, by description.
    using CentreList = std::vector<std::pair<QString, qint32>>;
    static void OpenConnection(DatabaseSession& s);
    // Start-up after the connection answered: the schema upgrade and the centre list.
    void ContinueStartup(const Outcome<bool>& connected);
    static CentreList UpgradeAndReadCentres(DatabaseSession& s);
    // Start-up after the centre list answered: the centre, the range, the refresh timer, the sold-out question.
    void CentresRead(const Outcome<CentreList>& centres);
    // The page's centre range, bound on the database thread's statements.
    void BindRange();
    // The window language step, run when the country code is not "PT" and its file exists.
    void TranslateOwnTexts();
    void FillCentreList(const CentreList& centres);
    void SelectConfiguredCentre();

    void RunCycle();
    void CycleAnswered(Outcome<std::shared_ptr<const BoardSnapshot>> answer);
    // A cycle (or the start-up connection) that has not answered in time marks the board stale.
    void CycleOverdue();
    void Render(const BoardSnapshot& snapshot);
    // The journal's time: the steady clock.
    QDateTime JournalNow() const;
    void PlaceRecallButton();
    // Opens a comments viewer for each new comment the cycle acknowledged.
    void OpenViewers(const BoardSnapshot& snapshot);
    void SetStale(bool stale);
    void ShowPageNumber();

    // What an action under way holds: its control, and the line and order it works on (0: none). While held, a
    // touch on that line, on a line of that order or on that order's close button starts nothing, wherever the
    // board now shows it.
    struct Claim {
        QObject* control = nullptr;
        qint32 line = 0;
        qint32 order = 0;
    };
    // A line's comment as its viewer shows it: quantity and description, then the comment.
    struct LineComment {
        QString line;
        QString text;
    };
    // Each action: the database job it posts, and the handler of the answer.
    static std::optional<LineComment> ReadLineComment(DatabaseSession& s, qint32 lineId);
    // The touched (or selected) line's action: with NoAction the chooser opens, else that action runs at once.
    void StartLineAction(TouchLabel* label, int action);
    void CommentRead(const Claim& claim, const QString& place, const Outcome<std::optional<LineComment>>& read);
    // Opens the chooser for the line read, or ends the action when it is gone.
    void SubjectRead(const Claim& claim, int action, const Outcome<std::optional<ActionSubject>>& read);
    void OpenChooser(const Claim& claim, const ActionSubject& subject);
    // Runs the chosen action: its ticket first when it prints one, then its statements; reports how they went.
    void CarryOut(const Claim& claim, int action, const ActionSubject& subject);
    void PrintTicket(const Claim& claim, const StatusChange& change, Outcome<TicketRows> read);
    void TicketPrinted(const Claim& claim, const StatusChange& change, const TicketRows& rows,
                       const TicketOutcome& printed);
    // The writes of an action, giving the lines whose status they changed.
    using ActionWrite = std::function<std::vector<LineChange>(Tdm&)>;
    // Runs an action's writes on the database thread (also when the window closes first), then ends the action;
    // a status action that changed lines is remembered for recall.
    void WriteAndEnd(const Claim& claim, const StatusChange& change, ActionWrite write);
    void WriteAnswered(const Claim& claim, StatusChange change, const Outcome<std::vector<LineChange>>& done);
    void RecallAnswered(const Claim& claim, const StatusChange& change, const Outcome<RecallOutcome>& done);
    // Shows the recall button while the journal holds something to recall, until the newest entry expires.
    void UpdateRecallButton();
    // False while a line's read is on its way or a chooser, the sold-out list, a question or a box is open.
    bool LinesTakeTouches() const;
    // False when the control (exclusive), the line or the order is held by an action under way.
    bool BeginAction(const Claim& claim, bool exclusive);
    void EndAction(const Claim& claim);

    // The keys' selection: a line of a panel (its order and line as shown), or what a key asked the next
    // refresh to show: the first or last panel of another page, or the next or previous lines of a panel.
    enum class Await { None, FirstPanel, LastPanel, LinesBelow, LinesAbove };
    struct KeySelection {
        bool shown = false;
        int panel = 0;
        int row = 0;
        qint32 order = 0;
        qint32 line = 0;
        Await await = Await::None;
    };
    void BoardKeyPressed(BoardKey key, bool repeated);
    void MoveSelection(BoardKey key);
    void SelectLine(int panel, int row);
    void AwaitRefresh(Await which);
    void HideSelection();
    // After a refresh: the selection follows its line wherever the page now shows it, or goes when the page no
    // longer shows it; what a key asked for is shown once a refresh of the page and lines asked for arrives.
    void FollowSelection(const OrderBoard& shown);
    // The comment key: closes the newest comment viewer open, else opens the selected line's.
    void CommentKey();
    void PlaceOutline();
    int OccupiedPanels() const;
    // The selected line's description and comment marker, when the panel shows them.
    TouchLabel* SelectedDescription() const;
    TouchLabel* SelectedMarker() const;

    KeyMap keys_;
    KeySelection selection_;
    SelectionOutline* outline_ = nullptr;
    QTimer* selectionTimeout_ = nullptr;
    RecallJournal journal_;
    std::function<qint64()> steady_;
    // Status actions remembered so far; a recall asked for while actions were under way waits for them, and
    // runs only when one of them was remembered since (it is the one to take back).
    int remembered_ = 0;
    std::optional<int> recallWaiting_;
    QTimer* recallExpiry_ = nullptr;

    TotalsModel* totals_ = nullptr;
    QTimer* overdue_ = nullptr;
    Clock clock_ = SystemNow;
    // Shared with the refresh cycle's job on the database thread.
    std::shared_ptr<TonePlayer> tones_;
    QHash<QObject*, int> busy_;
    QSet<qint32> busyLines_;
    QHash<qint32, int> busyOrders_;
    bool shown_ = false;
    // The configured layout has been applied: from then on a resize lays the board out again.
    bool laidOut_ = false;
    bool startupFailed_ = false;
    bool startupDone_ = false;
    bool stale_ = false;
    bool cycleRunning_ = false;
    bool outageReported_ = false;
    QPointer<QMessageBox> outageBox_;
    // The log's account of an outage: the loss is logged once, the length when the stale mark goes.
    bool lossLogged_ = false;
    QElapsedTimer staleSince_;
    // Line reads (or questions) on their way; the chooser or sold-out list that is open.
    int waitingReads_ = 0;
    QPointer<QDialog> lineDialog_;
    // The kitchen printer's worker; tickets are written there, never on the database thread.
    std::unique_ptr<TicketSpooler> spooler_;
    // Last: the database thread ends (and its answers are dropped) before anything it refers to goes.
    std::unique_ptr<DatabaseThread> db_;
};
