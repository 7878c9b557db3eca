#pragma once
#include "board/MonitorSettings.h"
#include "board/_dm.h"
#include "translation/LanguagePacks.h"

#include <QWidget>
#include <memory>

class QComboBox;
class QListWidget;
class QTimer;
class QAbstractButton;

// The main window: the kitchen board.
class Tmain : public QWidget {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate (language set-up); the data module does not exist yet.
    explicit Tmain(QWidget* parent = nullptr);
    ~Tmain() override;

    // The program entry hands over the data module, created after the window.
    void AttachDataModule(Tdm* dm);

    // True when start-up failed to connect; the program then ends with a non-zero code.
    bool StartupFailed() const { return startupFailed_; }

    MonitorSettings settings;
    LanguageSelection language;

    // Statements of the main window, on the data module's connection.
    std::unique_ptr<TDataSet> q_totpedidos;
    std::unique_ptr<TDataSet> q_esgot;

    QComboBox* lcentrosprod = nullptr;
    QListWidget* ccentrosprod = nullptr;
    QTimer* tupdate = nullptr;
    QAbstractButton* btclose = nullptr;

public slots:
    void FormCreate();
    void FormShow();
    void tupdateTimer();
    void btcloseClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Start-up steps that later parts of the board fill in.
    void ApplySmallScreenHeaderAdjustment();
    void ApplyPanelAdjustment();
    void SoldOutReset();
    // The window language step, run when the country code is not "PT" and its file exists.
    void TranslateOwnTexts();

    void FillCentreList();
    void SelectConfiguredCentre();

    Tdm* dm_ = nullptr;
    bool shown_ = false;
    bool startupFailed_ = false;
};
