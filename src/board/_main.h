#pragma once
#include "board/BoardLayout.h"
#include "board/BoardModel.h"
#include "board/MonitorSettings.h"
#include "board/RefreshCycle.h"
#include "board/_dm.h"
#include "platform/Clock.h"
#include "platform/TonePlayer.h"
#include "translation/LanguagePacks.h"

#include <QWidget>
#include <array>
#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QListWidget;
class QTableView;
class QTimer;
class BevelBox;
class TicketPrinter;
class OutlinedLabel;
class TicketPanel;
class TotalsModel;
class TouchLabel;

// The main window: the kitchen board.
class Tmain : public QWidget, private CycleObserver {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate (language set-up); the data module does not exist yet.
    // runFormCreate false leaves the built-in texts and the language alone (the language export).
    explicit Tmain(QWidget* parent = nullptr, bool runFormCreate = true);
    ~Tmain() override;

    // The program entry hands over the data module, created after the window.
    void AttachDataModule(Tdm* dm);
    // The clock and the tone player of the refresh cycle (tests give their own).
    void SetClock(Clock clock);
    void SetTonePlayer(std::unique_ptr<TonePlayer> tones) { tones_ = std::move(tones); }
    // The kitchen tickets of the line and order actions (exists once the data module is attached).
    TicketPrinter& Printer() { return *printer_; }

    // True when start-up failed to connect; the program then ends with a non-zero code.
    bool StartupFailed() const { return startupFailed_; }
    // True while the last refresh cycle failed: the board is not up to date.
    bool BoardIsStale() const { return stale_; }

    MonitorSettings settings;
    LanguageSelection language;
    OrderBoard board;

    // Statements of the main window, on the data module's connection.
    std::unique_ptr<TDataSet> q_totpedidos;
    std::unique_ptr<TDataSet> q_esgot;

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
    QLabel* lbstale = nullptr;
    QTimer* tupdate = nullptr;
    std::array<TicketPanel*, kMaxPanels + 1> panels{}; // 1-based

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Start-up steps.
    void ApplyWindowLayout(const WindowLayout& layout);
    void ApplySmallScreenHeaderAdjustment();
    void ApplyPanelAdjustment();
    void SoldOutReset();
    // The window language step, run when the country code is not "PT" and its file exists.
    void TranslateOwnTexts();
    void FillCentreList();
    void SelectConfiguredCentre();

    // The view side of the refresh cycle.
    void PanelReady(int n, const OrderPanel& panel) override;
    void PanelEmptied(int n) override;
    void NewComment(const QString& placeText, const QString& lineText, const QString& comment) override;

    void RunCycle();
    void SetStale(bool stale);
    void ShowPageNumber();

    Tdm* dm_ = nullptr;
    std::unique_ptr<TicketPrinter> printer_;
    TotalsModel* totals_ = nullptr;
    Clock clock_ = SystemNow;
    std::unique_ptr<TonePlayer> tones_;
    bool shown_ = false;
    bool startupFailed_ = false;
    bool stale_ = false;
    bool reportingCycleError_ = false;
};
