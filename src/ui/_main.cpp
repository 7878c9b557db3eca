#include "ui/_main.h"

#include "db/LoginCheck.h"
#include "kitchen/TicketSpooler.h"
#include "platform/DataLinkReport.h"
#include "platform/Log.h"
#include "platform/ProfileIni.h"
#include "ui/BoardWidgets.h"
#include "ui/Dialogs.h"
#include "ui/KeySelection.h"
#include "ui/MaintenanceCommands.h"
#include "ui/TicketPanel.h"
#include "ui/TotalsModel.h"
#include "ui/TouchGuard.h"
#include "ui/_desbloqproduto.h"
#include "ui/_obsform.h"
#include "ui/_opcoes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

namespace {
// The error box of a failed ticket output: caption "Warning", text "PrintError" of section main, opened
// without waiting; one box while it stays open. A window of its own: a dialog that happens to be active may
// close (and take its children) before the cook has seen the box.
void ShowPrintError() {
    ShowMessageBox(QMessageBox::Critical, MainText(Messages::Warning), MainText(Messages::PrintError),
                   u"PrintErrorBox"_qs);
}

// The start of a run in the log: what this station is and where it runs.
void LogStart(const MonitorSettings& settings, const LanguageSelection& language) {
    const QString version = QCoreApplication::applicationVersion();
    const bool languageFound = QFileInfo::exists(language.languageFile);
    LogInfo(QStringLiteral("start: Fornalha %1, folder %2, screen %3 x %4 at %5, centre %6, language %7 (%8 %9)")
                .arg(version.isEmpty() ? u"(no version)"_qs : version, QDir::currentPath())
                .arg(settings.ScreenWidth)
                .arg(settings.ScreenHeight)
                .arg(settings.StartPosition)
                .arg(settings.ProductionCentre)
                .arg(language.countryCode, QFileInfo(language.languageFile).fileName(),
                     languageFound ? u"found"_qs : u"not found"_qs));
}

// The keys read, and each entry kept at its default.
void LogKeyMap(const KeyMap& keys) {
    qsizetype count = 0;
    for (int k = 0; k <= static_cast<int>(BoardKey::Recuperar); ++k)
        count += static_cast<qsizetype>(keys.KeysOf(static_cast<BoardKey>(k)).size());
    LogInfo(QStringLiteral("key map: %1 keys").arg(count));
    for (const QString& warning : keys.Warnings())
        LogWarning(u"key map: "_qs + warning);
}
} // namespace

Tmain::Tmain(QWidget* parent, bool runFormCreate)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), actions_(std::make_unique<CookActions>()) {
    InitBoardResources();
    setObjectName(u"main"_qs);
    setWindowTitle(u"Pedidos de Cozinha"_qs);
    setFont(Tahoma(11));
    resize(1280, 1024);
    // The controls are made in the order a language file lists them in, and each lies above those made
    // before it: the logo and the next-page button lie under the bottom row of tickets on shorter screens.
    MakeHeader();
    MakeTotalsGrid();
    MakeLogo();
    MakeTicketPanels();
    MakeCentreList();
    MakeOutageStrip();
    MakeRecallButton();
    MakeKeySelection();
    MakeTimers();
    ConnectSignals();
    ConnectActions();
    ApplyWindowLayout(ComputeWindowLayout(1280, 1024, false));
    if (runFormCreate) FormCreate();
}

void Tmain::MakeHeader() {
    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_qs);
    Image1->setPixmap(QPixmap(u":/background.jpg"_qs));
    Image1->setScaledContents(true);
    LMDLabel5 = new OutlinedLabel(u"Monitor V3.5"_qs, this);
    LMDLabel5->setObjectName(u"LMDLabel5"_qs);

    btnDesbloquear = new RoundButton(u"Desbloq. Produto"_qs, QPixmap(u":/unlock.png"_qs), this);
    btnDesbloquear->setObjectName(u"btnDesbloquear"_qs);
    paganterior = new RoundButton(u"Página ANTERIOR"_qs, QPixmap(u":/arrow-up.png"_qs), this);
    paganterior->setObjectName(u"paganterior"_qs);
    paganterior->hide();
    // Made with the header's buttons, though it lies at the foot of the board.
    pagseguinte = new RoundButton(u"Página SEGUINTE"_qs, QPixmap(u":/arrow-down.png"_qs), this);
    pagseguinte->setObjectName(u"pagseguinte"_qs);

    LMDSimplePanel21 = new BevelBox(this);
    LMDSimplePanel21->setObjectName(u"LMDSimplePanel21"_qs);
    numpagina = new QLabel(u"Página 1"_qs, LMDSimplePanel21);
    numpagina->setObjectName(u"numpagina"_qs);
    numpagina->setFont(Tahoma(24, true));
    numpagina->setAlignment(Qt::AlignCenter);
    SetNavyText(numpagina);

    btclose = new PictureButton(QPixmap(u":/close.png"_qs), this);
    btclose->setObjectName(u"btclose"_qs);
}

void Tmain::MakeTotalsGrid() {
    totals_ = new TotalsModel(this);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(u"DBGrid1"_qs);
    DBGrid1->setModel(totals_);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    DBGrid1->horizontalHeader()->setFont(Tahoma(11, true));
    DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->setColumnWidth(0, 30);
    DBGrid1->setColumnWidth(1, 120);
    DBGrid1->setWordWrap(false);
    ShapeTotalsGrid(DBGrid1, totals_);
}

void Tmain::MakeLogo() {
    Image2 = new TouchLabel(this);
    Image2->setObjectName(u"Image2"_qs);
    Image2->setPixmap(QPixmap(u":/logo.png"_qs));
}

void Tmain::MakeTicketPanels() {
    for (int n = 1; n <= kMaxPanels; ++n)
        panels[n] = new TicketPanel(n, this);
}

void Tmain::MakeCentreList() {
    // The descriptions the cook chooses from, and beside them, hidden, each one's centre code.
    lcentrosprod = new QComboBox(this);
    lcentrosprod->setObjectName(u"lcentrosprod"_qs);
    lcentrosprod->setEditable(false);
    lcentrosprod->setFont(Tahoma(16, true));
    lcentrosprod->addItem(u"Todos"_qs);
    ccentrosprod = new QListWidget(this);
    ccentrosprod->setObjectName(u"ccentrosprod"_qs);
    ccentrosprod->addItem(u"0"_qs);
    ccentrosprod->hide();
}

void Tmain::MakeOutageStrip() {
    lbstale = new OutageStrip(this);
    lbstale->hide();
    lbstale->setProperty("translate", false); // its text is the "ConnectionLost" message, read when shown
}

void Tmain::MakeRecallButton() {
    // Shown only while the journal holds an action to take back.
    btrecuperar = new RoundButton(u"Recuperar"_qs, QPixmap(), this);
    btrecuperar->setObjectName(u"btrecuperar"_qs);
    btrecuperar->setFont(Tahoma(16, true));
    btrecuperar->hide();
}

void Tmain::MakeKeySelection() {
    keys_ = new KeySelection({this, &board, &settings, &panels, paganterior, pagseguinte});
    touchGuard_ = new TouchGuard(this);
    // A key runs the handler the touch of the same control runs, with the same guards.
    connect(keys_, &KeySelection::pageBack, this, &Tmain::paganteriorClick);
    connect(keys_, &KeySelection::pageOn, this, &Tmain::pagseguinteClick);
    connect(keys_, &KeySelection::scrollUp, this, &Tmain::UP_Click);
    connect(keys_, &KeySelection::scrollDown, this, &Tmain::DW_Click);
    connect(keys_, &KeySelection::recall, this, [this] { btrecuperarClick(JournalSource::Key); });
    connect(keys_, &KeySelection::lineAction, this, &Tmain::StartLineAction);
    connect(keys_, &KeySelection::openComment, this, &Tmain::showObs);
}

void Tmain::MakeTimers() {
    tupdate = new QTimer(this);
    tupdate->setObjectName(u"tupdate"_qs);
    tupdate->setInterval(1000);
    overdue_ = new QTimer(this);
    overdue_->setSingleShot(true);
    overdue_->setInterval(kOverdueCycleMs);
}

void Tmain::ConnectSignals() {
    // Each touch handler that may raise reports it itself, so no error unwinds through the event loop.
    connect(btnDesbloquear, &QAbstractButton::clicked, this,
            [this] { RunReportingErrors([this] { btnDesbloquearClick(); }); });
    connect(paganterior, &QAbstractButton::clicked, this, &Tmain::paganteriorClick);
    connect(pagseguinte, &QAbstractButton::clicked, this, &Tmain::pagseguinteClick);
    connect(btclose, &QAbstractButton::clicked, this, &Tmain::btcloseClick);
    connect(Image2, &TouchLabel::clicked, this, [this] { RunReportingErrors([this] { Image1Click(); }); });
    for (int n = 1; n <= kMaxPanels; ++n) {
        TicketPanel* p = panels[n];
        connect(p, &TicketPanel::upClicked, this, &Tmain::UP_Click);
        connect(p, &TicketPanel::downClicked, this, &Tmain::DW_Click);
        connect(p, &TicketPanel::markerClicked, this,
                [this](TouchLabel* marker) { RunReportingErrors([&] { showObs(marker); }); });
        connect(p, &TicketPanel::descriptionClicked, this,
                [this](TouchLabel* label) { RunReportingErrors([&] { ShowOpcoes(label); }); });
        connect(p, &TicketPanel::closeClicked, this,
                [this](TicketPanel* panel) { RunReportingErrors([&] { CloseNote(panel->closeButton); }); });
    }
    connect(lcentrosprod, &QComboBox::activated, this, &Tmain::lcentrosprodClick);
    connect(tupdate, &QTimer::timeout, this, &Tmain::tupdateTimer);
    connect(overdue_, &QTimer::timeout, this, &Tmain::CycleOverdue);
    connect(btrecuperar, &QAbstractButton::clicked, this,
            [this] { RunReportingErrors([this] { btrecuperarClick(); }); });
}

void Tmain::ConnectActions() {
    CookActions* a = actions_.get();
    connect(a, &CookActions::connectionAnswered, this, &Tmain::ConnectionAnswered);
    connect(a, &CookActions::centresRead, this, &Tmain::CentresRead);
    connect(a, &CookActions::cycleAnswered, this, &Tmain::CycleAnswered);
    connect(a, &CookActions::chooserWanted, this, &Tmain::OpenChooser);
    connect(a, &CookActions::commentRead, this,
            [this](const LineComment& c) { Tobsform::Open(this, c.place, c.line, c.text); });
    connect(a, &CookActions::errorReport, this, [](const QString& text) { ShowErrorReport(text); });
    connect(a, &CookActions::printError, this, &ShowPrintError);
    connect(a, &CookActions::recallNote, this, [](int left, int total) {
        ShowMessageBox(QMessageBox::Information, MainText(Messages::Warning),
                       MainText(Messages::RecallNote).arg(left).arg(total), u"RecallNoteBox"_qs);
    });
    connect(a, &CookActions::recallNothing, this, [] {
        ShowMessageBox(QMessageBox::Information, MainText(Messages::Warning), MainText(Messages::RecallNothing),
                       u"RecallNothingBox"_qs);
    });
    connect(a, &CookActions::recallChanged, btrecuperar, &QWidget::setVisible);
    connect(a, &CookActions::soldOutResetAsked, this,
            [this](const std::function<void(bool)>& reply) { AskSoldOutReset(this, reply); });
    connect(a, &CookActions::databaseResetAsked, this,
            [this](const std::function<void(bool)>& reply) { AskDatabaseReset(this, reply); });
    connect(a, &CookActions::actionFinished, this, &Tmain::actionFinished);
}

void Tmain::CycleOverdue() {
    if (cycleRunning_ || (!startupDone_ && !startupFailed_)) SetStale(true);
}

Tmain::~Tmain() {
    // The keys stop first, then the kitchen's actions with their workers: no key or answer may arrive at a
    // half-destroyed window.
    delete keys_;
    keys_ = nullptr;
    actions_.reset();
    // A window that goes without the orderly stop still ends its run in the journal.
    if (journal_ && !stopped_) journal_->RecordMonitorStop();
    // Boxes open again for whatever window comes next (the tests make one after another).
    if (stopAsked_) SetBoxesLogOnly(false);
}

void Tmain::SetTicketSpooler(std::unique_ptr<TicketSpooler> spooler) {
    actions_->SetTicketSpooler(std::move(spooler));
}

void Tmain::SetTouchQuiet(std::chrono::milliseconds quiet) {
    touchGuard_->SetQuiet(quiet);
}

void Tmain::SetKeyMap(KeyMap keys) {
    keys_->SetKeyMap(std::move(keys));
}

int Tmain::SelectedPanel() const {
    return keys_->SelectedPanel();
}

int Tmain::SelectedRow() const {
    return keys_->SelectedRow();
}

int Tmain::PanelNumberOf(const QObject* control) {
    const int n = control->objectName().mid(1, 2).toInt();
    return n >= 1 && n <= kMaxPanels ? n : 0;
}

void Tmain::FormCreate() {
    language = SelectLanguage(QCoreApplication::applicationDirPath());
    InstallPlatformTranslation(language.countryCode);
    if (language.translateMainWindow) TranslateOwnTexts();
}

void Tmain::TranslateOwnTexts() {
    WindowLanguageStep(this);
}

void Tmain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void Tmain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!laidOut_ || size() == QSize(settings.ScreenWidth, settings.ScreenHeight)) return;
    LogInfo(QStringLiteral("window resized to %1 x %2 (configured %3 x %4): the board is laid out again")
                .arg(width())
                .arg(height())
                .arg(settings.ScreenWidth)
                .arg(settings.ScreenHeight));
    settings.ScreenWidth = width();
    settings.ScreenHeight = height();
    settings.DeriveScreen();
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, false));
    if (settings.ScreenWidth == 800 && settings.ScreenHeight == 600) ApplySmallScreenHeaderAdjustment();
    // The panels take their places in the new grid at once; panels the grid no longer has go.
    const ScreenClass screen = ScreenClassOf(settings.ScreenWidth, settings.ScreenHeight);
    for (int n = 1; n <= kMaxPanels; ++n) {
        if (n > settings.PanelCount) {
            board.Panels[n] = {};
            panels[n]->hide();
            continue;
        }
        board.Panels[n].Position = PanelPosition(screen, n);
        panels[n]->move(board.Panels[n].Position);
    }
    keys_->Hide();
}

void Tmain::ApplyWindowLayout(const WindowLayout& l) {
    Image1->setGeometry(l.Image1);
    LMDLabel5->setGeometry(l.LMDLabel5);
    btnDesbloquear->setGeometry(l.btnDesbloquear);
    paganterior->setGeometry(l.paganterior);
    LMDSimplePanel21->setGeometry(l.LMDSimplePanel21);
    numpagina->setGeometry(l.numpagina);
    btclose->setGeometry(l.btclose);
    DBGrid1->setGeometry(l.DBGrid1);
    Image2->setGeometry(l.Image2);
    pagseguinte->setGeometry(l.pagseguinte);
    lcentrosprod->setGeometry(l.lcentrosprod);
    // The outage mark lies over the background and the title, under the header's controls: a cook can still
    // page and lift sold-out products while the database is away.
    lbstale->Place(l);
    lbstale->stackUnder(btnDesbloquear);
    PlaceRecallButton();
}

void Tmain::PlaceRecallButton() {
    btrecuperar->setGeometry(RecallButtonPlace(width(), height(), ComputeWindowLayout(width(), height())));
}

void Tmain::FormShow() {
    // The language was chosen when the window was made; the settings come from the working directory.
    settings = LoadMonitorSettings(u"./Fornalha.ini"_qs);
    settings.CountryCode = language.countryCode;
    LogStart(settings, language);
    if (!journal_ && !settings.JournalPath.isEmpty()) {
        journal_ = std::make_unique<ServiceJournal>(
            JournalOptions{settings.JournalPath, settings.JournalDays, settings.StationName});
        journal_->SetCentre(settings.ProductionCentre);
        journal_->RecordMonitorStart();
        actions_->SetServiceJournal(journal_.get());
    }
    keys_->SetKeyMap(LoadKeyMap(u"./Fornalha.ini"_qs));
    LogKeyMap(keys_->Keys());
    // The window takes its configured place and size, and its controls follow it.
    setGeometry(settings.StartPosition, 0, settings.ScreenWidth, settings.ScreenHeight);
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, false));
    if (settings.ScreenWidth == 800 && settings.ScreenHeight == 600) ApplySmallScreenHeaderAdjustment();
    // All twenty panels, however many the screen shows.
    ApplyPanelAdjustment();
    laidOut_ = true;
    // The connection opens on the database thread: the screen keeps painting through a slow login.
    if (!actions_->Started()) {
        ConnectionAnswered(u"No database thread"_qs);
        return;
    }
    overdue_->start();
    actions_->Connect(u"Petisco.UDL"_qs);
}

void Tmain::ConnectionAnswered(const QString& error) {
    overdue_->stop();
    if (!error.isEmpty()) {
        LogError(u"connection failed: "_qs + ScrubQuotedValues(error));
        startupFailed_ = true;
        SetStale(false);
        emit startupFinished();
        // A refused certificate is named, with the two ways on: a station must not stay locked out unknowing.
        const QString text = IsCertificateRefusal(error) ? MainText(Messages::ConnectionError) + u"\n\n"_qs +
                                                               MainText(Messages::CertificateRefused)
                                                         : MainText(Messages::ConnectionError);
        QMessageBox* box =
            ShowMessageBox(QMessageBox::Critical, MainText(Messages::Warning), text, u"ConnectionErrorBox"_qs, this);
        // The program ends once the box is closed; main() also checks StartupFailed().
        if (box) connect(box, &QDialog::finished, qApp, [] { QCoreApplication::exit(1); });
        return;
    }
    SetStale(false);
}

void Tmain::CentresRead(const CookActions::CentreList& centres, const QString& error) {
    // A database error is reported, and start-up goes on so that the board starts refreshing as soon as the
    // database answers again.
    if (error.isEmpty()) FillCentreList(centres);
    SelectConfiguredCentre();
    BindRange();
    tupdate->start();
    startupDone_ = true;
    keys_->SetActive(true);
    emit startupFinished();
    if (!error.isEmpty()) ShowErrorReport(error);
    actions_->StartSoldOutReset();
}

void Tmain::BindRange() {
    settings.DeriveCentreRange();
    actions_->BindRange(settings);
}

void Tmain::ApplySmallScreenHeaderAdjustment() {
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, true));
}

void Tmain::ApplyPanelAdjustment() {
    const PanelLayout layout = ComputePanelLayout(settings.CancelButton, settings.FontSize);
    for (int n = 1; n <= kMaxPanels; ++n)
        panels[n]->ApplyLayout(layout);
}

void Tmain::FillCentreList(const CookActions::CentreList& centres) {
    for (const auto& [description, code] : centres) {
        lcentrosprod->addItem(description);
        ccentrosprod->addItem(QString::number(code));
    }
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

// ---- refresh cycle -----------------------------------------------------------------------------

void Tmain::tupdateTimer() {
    tupdate->stop();
    // The next cycle starts a second after this one has answered.
    if (!cycleRunning_) RunCycle();
}

void Tmain::RunCycle() {
    cycleRunning_ = true;
    overdue_->start();
    actions_->RunCycle(settings, board);
}

void Tmain::CycleAnswered(const std::shared_ptr<const BoardSnapshot>& snapshot, const QString& failure) {
    cycleRunning_ = false;
    overdue_->stop();
    // A cycle that failed part-way still hands over the comments whose new mark it cleared.
    const QString error = snapshot ? snapshot->error : failure;
    if (snapshot) OpenViewers(*snapshot);
    if (error.isEmpty()) {
        Render(*snapshot);
        outageReported_ = false;
        lossLogged_ = false;
        SetStale(false);
        emit cycleFinished();
    } else {
        // A lost database must not freeze the board: mark it stale, keep retrying every second, and
        // report the outage once. The box opens without waiting, and while one is open (a link that
        // comes and goes) no second one opens.
        if (!lossLogged_) {
            lossLogged_ = true;
            LogWarning(u"connection lost: "_qs + ScrubQuotedValues(error));
        }
        SetStale(true);
        tupdate->start();
        emit cycleFinished();
        if (!outageReported_ && !outageBox_) {
            outageReported_ = true;
            outageBox_ = ShowErrorReport(error);
        }
    }
    if (!tupdate->isActive() && !cycleRunning_) tupdate->start();
}

void Tmain::Render(const BoardSnapshot& snapshot) {
    // Navigation that happened while the cycle ran stays; the next cycle shows it. Panels stand in the grid of
    // the window's size now, also when the cycle began before a resize.
    const ScreenClass screen = ScreenClassOf(settings.ScreenWidth, settings.ScreenHeight);
    for (int n = 1; n <= settings.PanelCount; ++n) {
        board.Panels[n] = snapshot.board.Panels[n];
        board.Panels[n].Position = PanelPosition(screen, n);
        if (board.Panels[n].Occupied)
            panels[n]->Render(board.Panels[n]);
        else
            panels[n]->hide();
    }
    board.HasNextPage = snapshot.board.HasNextPage;
    board.SoldOutPresent = snapshot.board.SoldOutPresent;
    pagseguinte->setVisible(board.HasNextPage);
    btnDesbloquear->setVisible(board.SoldOutPresent);
    totals_->Reload(snapshot.totals);
    keys_->Follow(snapshot.board);
}

void Tmain::OpenViewers(const BoardSnapshot& snapshot) {
    for (const BoardSnapshot::Comment& c : snapshot.comments)
        Tobsform::Open(this, c.place, c.line, c.text);
}

void Tmain::SetStale(bool stale) {
    // While stopping, the strip says so.
    if (stale == stale_ || stopAsked_) return;
    stale_ = stale;
    if (stale) {
        staleSince_.start();
        LogWarning(u"outage started: the database is not answering, the board is marked stale"_qs);
        outageRecorded_ = journal_ && startupDone_;
        if (outageRecorded_) journal_->RecordOutageStart();
        lbstale->ShowText(MainText(Messages::ConnectionLost));
    } else {
        if (outageRecorded_) journal_->RecordOutageEnd();
        outageRecorded_ = false;
        LogInfo(u"outage ended after "_qs + LogDuration(staleSince_.elapsed()) +
                (startupFailed_ ? u": the connection failed"_qs : u": the database answers again"_qs));
    }
    lbstale->setVisible(stale);
}

bool Tmain::LinesTakeTouches() const {
    return !stopAsked_ && !actions_->ReadsWaiting() && !lineDialog_ && !QApplication::activeModalWidget();
}

// ---- navigation --------------------------------------------------------------------------------

void Tmain::ShowPageNumber() {
    numpagina->setText(MainText(Messages::Page) + u' ' + QString::number(board.CurrentPage + 1));
}

void Tmain::pagseguinteClick() {
    paganterior->show();
    for (int n = 1; n <= settings.PanelCount; ++n)
        board.LineOffset[n] = 0;
    board.CurrentPage += 1;
    ShowPageNumber();
}

void Tmain::paganteriorClick() {
    board.CurrentPage -= 1;
    for (int n = 1; n <= settings.PanelCount; ++n)
        board.LineOffset[n] = 0;
    ShowPageNumber();
    if (board.CurrentPage <= 0) paganterior->hide();
}

void Tmain::DW_Click(int n) {
    board.LineOffset[n] += 1;
    panels[n]->up->show();
}

void Tmain::UP_Click(int n) {
    board.LineOffset[n] -= 1;
    if (board.LineOffset[n] <= 0) panels[n]->up->hide();
}

void Tmain::lcentrosprodClick(int index) {
    const QListWidgetItem* item = ccentrosprod->item(index);
    if (!item) return;
    settings.ProductionCentre = item->text().toInt();
    if (journal_) journal_->SetCentre(settings.ProductionCentre);
    // A settings file that cannot be written keeps its old value; the new range applies until the end.
    WritePrivateProfileString(u"OPCOES"_qs, u"Centro de producao"_qs, QString::number(settings.ProductionCentre),
                              u"./Fornalha.ini"_qs);
    BindRange();
}

// ---- comments viewer ---------------------------------------------------------------------------

void Tmain::showObs(TouchLabel* marker) {
    const int n = PanelNumberOf(marker);
    if (n == 0 || !LinesTakeTouches()) return;
    // The place is the one shown when the marker was touched: the panel may show another order by the answer.
    const QString place = panels[n]->kind->text() + u' ' + panels[n]->placeNumber->text();
    actions_->ReadComment(marker, Tag(marker), place);
}

void Tmain::btcloseClick() {
    close();
}

// ---- stopping ----------------------------------------------------------------------------------

void Tmain::closeEvent(QCloseEvent* event) {
    if (stopped_) {
        event->accept();
        return;
    }
    event->ignore();
    BeginStop(u"the window was closed"_qs);
}

void Tmain::BeginStop(const QString& reason) {
    if (stopAsked_) return;
    stopAsked_ = true;
    LogInfo(u"stop asked ("_qs + reason + u"): finishing what is under way"_qs);
    SetBoxesLogOnly(true);
    emit stopping();
    keys_->SetActive(false);
    keys_->Hide();
    tupdate->stop();
    overdue_->stop();
    lbstale->ShowText(MainText(Messages::Closing));
    lbstale->show();
    lbstale->raise();
    // The chooser closes as if left without a choice, a question with its escape answer, a viewer or box unread.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog && dialog->isVisible()) dialog->reject();
    }
    connect(actions_.get(), &CookActions::stopFinished, this, &Tmain::FinishStop, Qt::UniqueConnection);
    actions_->Stop(kStopWait);
}

void Tmain::FinishStop() {
    stopped_ = true;
    // The journal's last records are written now, waiting a little: the program may end without destructors.
    if (journal_) {
        journal_->RecordMonitorStop();
        journal_->Flush(std::chrono::seconds(2));
    }
    close();
    QCoreApplication::exit(0);
}

// ---- kitchen actions ---------------------------------------------------------------------------

void Tmain::ShowOpcoes(TouchLabel* label) {
    // One chooser at a time: while a line's read is on its way or a chooser, the sold-out list or a question
    // is open, a touch on a line starts nothing. Nor does a touch on a line of an order whose earlier action (a
    // ticket waiting on the printer) is still under way: the action holds its line and its order until it ends,
    // wherever the board shows them meanwhile, so no ticket prints twice.
    StartLineAction(label, NoAction);
}

void Tmain::StartLineAction(TouchLabel* label, ChosenActionCode action) {
    const int n = PanelNumberOf(label);
    if (n == 0 || !LinesTakeTouches()) return;
    // The line and order under the finger now: the claim holds them whatever the board shows by the answer.
    actions_->StartLineAction({label, Tag(label), Tag(panels[n]->closeButton)}, action);
}

void Tmain::OpenChooser(const PendingChoice& pending) {
    auto* chooser = new Topcoes(this);
    chooser->SetLineText(pending.subject.QuantityText + u' ' + pending.subject.Description);
    // The chooser's own choice goes to its own line once it closes; nothing waits for it here.
    connect(chooser, &QDialog::finished, this, [actions = QPointer<CookActions>(actions_.get()), chooser, pending] {
        if (actions) actions->Choose(pending, chooser->ChosenAction());
    });
    lineDialog_ = chooser;
    ShowModal(chooser);
}

void Tmain::CloseNote(QAbstractButton* button) {
    if (!LinesTakeTouches()) return;
    actions_->CloseOrder(button, Tag(button));
}

void Tmain::btnDesbloquearClick() {
    if (!actions_->Started() || !LinesTakeTouches()) return;
    auto* dialog = new Tdesbloqproduto(*actions_, this);
    lineDialog_ = dialog;
    ShowModal(dialog);
}

void Tmain::Image1Click() {
    if (!LinesTakeTouches()) return;
    actions_->StartDatabaseReset(Image2);
}

void Tmain::btrecuperarClick(JournalSource how) {
    // Takes back this monitor's newest status action still in time; while actions are under way, the newest one
    // the cook started, once it has ended.
    actions_->Recall(btrecuperar, LinesTakeTouches(), how);
}
