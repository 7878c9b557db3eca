#include "board/_main.h"

#include "platform/Application.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

Tmain::Tmain(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(u"main"_qs);
    setWindowTitle(u"Pedidos de Cozinha"_qs);

    btclose = new QToolButton(this);
    btclose->setObjectName(u"btclose"_qs);
    connect(btclose, &QAbstractButton::clicked, this, &Tmain::btcloseClick);

    lcentrosprod = new QComboBox(this);
    lcentrosprod->setObjectName(u"lcentrosprod"_qs);
    lcentrosprod->setEditable(false);
    lcentrosprod->addItem(u"Todos"_qs);

    ccentrosprod = new QListWidget(this);
    ccentrosprod->setObjectName(u"ccentrosprod"_qs);
    ccentrosprod->addItem(u"0"_qs);
    ccentrosprod->hide();

    tupdate = new QTimer(this);
    tupdate->setObjectName(u"tupdate"_qs);
    tupdate->setInterval(1000);
    connect(tupdate, &QTimer::timeout, this, &Tmain::tupdateTimer);

    FormCreate();
}

Tmain::~Tmain() = default;

void Tmain::AttachDataModule(Tdm* dm) {
    dm_ = dm;
    q_totpedidos = std::make_unique<TDataSet>(dm->cn, FindStatementDef("q_totpedidos"));
    q_esgot = std::make_unique<TDataSet>(dm->cn, FindStatementDef("q_esgot"));
}

void Tmain::FormCreate() {
    language = SelectLanguage(QCoreApplication::applicationDirPath());
    if (language.translateMainWindow) TranslateOwnTexts();
}

void Tmain::TranslateOwnTexts() {
    // The window language step fills this in: texts of section "main" applied to the window's controls.
}

void Tmain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void Tmain::FormShow() {
    // 1. Settings from the working directory.
    settings = LoadMonitorSettings(u"./Fornalha.ini"_qs);
    settings.CountryCode = language.countryCode;
    // 2. Place the window.
    setGeometry(settings.StartPosition, 0, settings.ScreenWidth, settings.ScreenHeight);
    // 3. Small-screen header.
    if (settings.ScreenWidth == 800 && settings.ScreenHeight == 600) ApplySmallScreenHeaderAdjustment();
    // 4. The ticket output target is settings.PrinterPath; nothing is opened yet.
    // 5. Panel adjustment of all twenty panels.
    ApplyPanelAdjustment();
    // 6. Connection.
    try {
        if (!dm_) throw DatabaseError("No data module");
        dm_->cn.Open(u"Petisco.UDL"_qs);
    } catch (const std::exception&) {
        startupFailed_ = true;
        QMessageBox box(QMessageBox::Critical, MainText("Warning", "Aviso"),
                        MainText("ConnectionError", "Erro na ligação ao servidor!"), QMessageBox::Ok, this);
        box.setObjectName(u"ConnectionErrorBox"_qs);
        box.exec();
        // Ends the program once the event loop runs; main() also checks StartupFailed().
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
        return;
    }
    // 7. Schema upgrade; never reports.
    dm_->UpgradeSchema();
    // 8-9. Centre list and the configured centre. A database error is reported, and start-up goes on
    // so that the board starts refreshing as soon as the database answers again.
    RunReportingErrors([this] {
        FillCentreList();
        SelectConfiguredCentre();
    });
    // 10. Range, 11. timer.
    BindCentreRange(settings, *dm_, *q_totpedidos);
    tupdate->start();
    // 12. Sold-out check.
    RunReportingErrors([this] { SoldOutReset(); });
    // 13.
    if (!tupdate->isActive()) tupdate->start();
}

void Tmain::FillCentreList() {
    TDataSet& q = dm_->q_centros;
    q.Open();
    for (; !q.Eof(); q.Next()) {
        lcentrosprod->addItem(q.AsString(u"descricao"_qs));
        ccentrosprod->addItem(QString::number(q.AsInteger(u"codigo"_qs)));
    }
    q.Close();
}

void Tmain::SelectConfiguredCentre() {
    const QString code = QString::number(settings.ProductionCentre);
    int index = 0;
    for (int i = 0; i < ccentrosprod->count(); ++i) {
        if (ccentrosprod->item(i)->text() == code) {
            index = i;
            break;
        }
    }
    lcentrosprod->setCurrentIndex(index);
}

void Tmain::ApplySmallScreenHeaderAdjustment() {
    // Filled by the board layout.
}

void Tmain::ApplyPanelAdjustment() {
    // Filled by the board layout.
}

void Tmain::SoldOutReset() {
    // Filled by the maintenance commands: asks whether to empty the sold-out list when it is not empty.
}

void Tmain::tupdateTimer() {
    // The refresh cycle.
}

void Tmain::btcloseClick() { close(); }
