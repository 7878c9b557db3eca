#pragma once
#include "kitchen/BoardLayout.h"
#include "kitchen/BoardModel.h"
#include "kitchen/CookActions.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/RefreshCycle.h"
#include "platform/Clock.h"
#include "platform/TonePlayer.h"
#include "translation/LanguagePacks.h"
#include "ui/KeyMap.h"
#include <chrono>

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <utility>

class QAbstractButton;
class QComboBox;
class QLabel;
class QListWidget;
class QTableView;
class QTimer;
class BevelBox;
class KeySelection;
class TouchGuard;
class OutlinedLabel;
class OutageStrip;
class TicketPanel;
class TicketSpooler;
class TotalsModel;
class TouchLabel;

// The main window: the kitchen board. It lays out and renders the board, forwards touches and keys to the
// kitchen's actions and opens what they ask for; every statement runs below it, on the database thread, and the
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
    void StartDatabaseThread() { actions_->Start(); }
    DatabaseThread& Database() { return actions_->Database(); }
    // The clock, tone player, steady clock and printer's worker of the kitchen's actions (tests give their own).
    void SetClock(Clock clock) { actions_->SetClock(std::move(clock)); }
    void SetTonePlayer(std::unique_ptr<TonePlayer> tones) { actions_->SetTonePlayer(std::move(tones)); }
    void SetSteadyClock(std::function<qint64()> clock) { actions_->SetSteadyClock(std::move(clock)); }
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
    bool ActionWaiting(QObject* control) const { return actions_->Holds(control); }

    // A cycle that has not answered after this long marks the board stale (a healthy one takes milliseconds).
    static constexpr int kOverdueCycleMs = 750;

    // The orderly stop, from a signal, the close button or the window closed: the board says it is closing, every
    // dialog and box closes as if left without a choice, and the kitchen's actions stop (CookActions::Stop),
    // waiting at most kStopWait for the tickets and writes under way; then the window closes and the program's
    // loop ends. Boxes from then on go to the log only.
    void BeginStop(const QString& reason);
    bool StopAsked() const { return stopAsked_; }
    bool Stopped() const { return stopped_; }
    // With the database thread's own wait (a statement's query timeout) and the printer's, the whole stop stays
    // within about 20 s.
    static constexpr std::chrono::milliseconds kStopWait{14000};

    // The keys of a keyboard or bump bar; start-up reads them from Fornalha.ini.
    void SetKeyMap(KeyMap keys);
    // How long touches are ignored after a dialog or box closes (tests that tap at machine speed set 0).
    void SetTouchQuiet(std::chrono::milliseconds quiet);
    // The line the keys have selected: its panel (0 while no selection shows) and its row on the panel.
    int SelectedPanel() const;
    int SelectedRow() const;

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
    // The orderly stop has begun.
    void stopping();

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
    void btrecuperarClick(JournalSource how = JournalSource::Touch);
    // The touched (or selected) line's action: with NoAction the chooser opens, else that action runs at once.
    void StartLineAction(TouchLabel* label, ChosenActionCode action);
    // False while a line's read is on its way or a chooser, the sold-out list, a question or a box is open.
    bool LinesTakeTouches() const;

protected:
    void showEvent(QShowEvent* event) override;
    // A window given another size than the configured one (a kiosk compositor fills its output with it) lays
    // the board out for the size it has.
    void resizeEvent(QResizeEvent* event) override;
    // Closing the window is the orderly stop; the window closes once it is over.
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's controls, in the order they are made (which is the order a language file lists them in).
    void MakeHeader();
    void MakeTotalsGrid();
    void MakeLogo();
    void MakeTicketPanels();
    void MakeCentreList();
    void MakeOutageStrip();
    void MakeRecallButton();
    void MakeKeySelection();
    void MakeTimers();
    void ConnectSignals();
    void ConnectActions();

    // Start-up steps.
    void ApplyWindowLayout(const WindowLayout& layout);
    void ApplySmallScreenHeaderAdjustment();
    void ApplyPanelAdjustment();
    // Start-up after the connection answered (error empty: connected).
    void ConnectionAnswered(const QString& error);
    // Start-up after the centre list answered: the centre, the range, the refresh timer, the sold-out question.
    void CentresRead(const CookActions::CentreList& centres, const QString& error);
    // The page's centre range, bound on the database thread's statements.
    void BindRange();
    // The window language step, run when the country code is not "PT" and its file exists.
    void TranslateOwnTexts();
    void FillCentreList(const CookActions::CentreList& centres);
    void SelectConfiguredCentre();

    void RunCycle();
    void CycleAnswered(const std::shared_ptr<const BoardSnapshot>& snapshot, const QString& failure);
    // A cycle (or the start-up connection) that has not answered in time marks the board stale.
    void CycleOverdue();
    void Render(const BoardSnapshot& snapshot);
    void PlaceRecallButton();
    // Opens a comments viewer for each new comment the cycle acknowledged.
    void OpenViewers(const BoardSnapshot& snapshot);
    void SetStale(bool stale);
    void ShowPageNumber();

    void OpenChooser(const PendingChoice& pending);
    void FinishStop();

    KeySelection* keys_ = nullptr;
    // Touches are ignored for a moment after a dialog or box closes.
    TouchGuard* touchGuard_ = nullptr;
    // The panel a line's label belongs to, from its name ("C01_1", "O01_1": panel 1), or 0.
    static int PanelNumberOf(const QObject* control);

    TotalsModel* totals_ = nullptr;
    QTimer* overdue_ = nullptr;
    bool shown_ = false;
    // The configured layout has been applied: from then on a resize lays the board out again.
    bool laidOut_ = false;
    bool startupFailed_ = false;
    bool startupDone_ = false;
    bool stale_ = false;
    bool cycleRunning_ = false;
    bool outageReported_ = false;
    bool stopAsked_ = false;
    bool stopped_ = false;
    QPointer<QMessageBox> outageBox_;
    // The log's account of an outage: the loss is logged once, the length when the stale mark goes.
    bool lossLogged_ = false;
    QElapsedTimer staleSince_;
    // The chooser or sold-out list that is open.
    QPointer<QDialog> lineDialog_;
    // The station's service journal (none when switched off): made before the actions, which record in it, and
    // ended after them. An outage is recorded once the board has started.
    std::unique_ptr<ServiceJournal> journal_;
    bool outageRecorded_ = false;
    // The kitchen's actions: they own the database thread and the printer's worker, and end before the window's
    // controls go.
    std::unique_ptr<CookActions> actions_;
};
