#include "ui/_main.h"

#include "kitchen/LineActions.h"
#include "kitchen/TicketPrinter.h"
#include "kitchen/TicketSpooler.h"
#include "platform/DataLinkReport.h"
#include "ui/Dialogs.h"
#include "platform/Log.h"
#include "platform/ProfileIni.h"
#include "ui/BoardWidgets.h"
#include "ui/MaintenanceCommands.h"
#include "ui/TicketPanel.h"
#include "ui/TotalsModel.h"
#include "ui/_desbloqproduto.h"
#include "ui/_obsform.h"
#include "ui/_opcoes.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {
// The error box of a failed ticket output: caption "Warning", text "PrintError" of section main, opened
// without waiting; one box while it stays open. A window of its own: a dialog that happens to be active may
// close (and take its children) before the cook has seen the box.
void ShowPrintError() {
    ShowMessageBox(QMessageBox::Critical, MainText(Messages::Warning), MainText(Messages::PrintError),
                   u"PrintErrorBox"_qs);
}

// The panel a line's control belongs to, from its name ("C01_1", "O01_1": panel 1).
int PanelNumberOf(const QObject* control) {
    return control->objectName().mid(1, 2).toInt();
}

// An action as the log names it.
QString ActionName(int action) {
    switch (action) {
    case LineReady:
        return u"line ready"_qs;
    case OrderComplete:
        return u"order complete"_qs;
    case DeleteLine:
        return u"line eliminated"_qs;
    case DeleteOrder:
        return u"order eliminated"_qs;
    case ProductSoldOut:
        return u"product sold out"_qs;
    default:
        return u"action "_qs + QString::number(action);
    }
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

Tmain::Tmain(QWidget* parent, bool runFormCreate) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    steady_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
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
    MakeSelectionOutline();
    MakeTimers();
    ConnectSignals();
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

void Tmain::MakeSelectionOutline() {
    outline_ = new SelectionOutline(this);
}

void Tmain::MakeTimers() {
    tupdate = new QTimer(this);
    tupdate->setObjectName(u"tupdate"_qs);
    tupdate->setInterval(1000);
    overdue_ = new QTimer(this);
    overdue_->setSingleShot(true);
    overdue_->setInterval(kOverdueCycleMs);
    selectionTimeout_ = new QTimer(this);
    selectionTimeout_->setSingleShot(true);
    selectionTimeout_->setInterval(kSelectionTimeoutMs);
    recallExpiry_ = new QTimer(this);
    recallExpiry_->setSingleShot(true);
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
    connect(btrecuperar, &QAbstractButton::clicked, this, [this] { RunReportingErrors([this] { btrecuperarClick(); }); });
    connect(selectionTimeout_, &QTimer::timeout, this, &Tmain::HideSelection);
    connect(recallExpiry_, &QTimer::timeout, this, &Tmain::UpdateRecallButton);
    qApp->installEventFilter(this);
}

void Tmain::CycleOverdue() {
    if (cycleRunning_ || (!startupDone_ && !startupFailed_)) SetStale(true);
}

Tmain::~Tmain() {
    qApp->removeEventFilter(this);
    // The workers go first: no answer may arrive at a half-destroyed window.
    spooler_.reset();
    db_.reset();
}

void Tmain::StartDatabaseThread() {
    if (!spooler_) spooler_ = std::make_unique<TicketSpooler>();
    if (!db_) db_ = std::make_unique<DatabaseThread>();
}

void Tmain::SetTicketSpooler(std::unique_ptr<TicketSpooler> spooler) {
    spooler_ = std::move(spooler);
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
    HideSelection();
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
    keys_ = LoadKeyMap(u"./Fornalha.ini"_qs);
    LogKeyMap(keys_);
    // The window takes its configured place and size, and its controls follow it.
    setGeometry(settings.StartPosition, 0, settings.ScreenWidth, settings.ScreenHeight);
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, false));
    if (settings.ScreenWidth == 800 && settings.ScreenHeight == 600) ApplySmallScreenHeaderAdjustment();
    // All twenty panels, however many the screen shows.
    ApplyPanelAdjustment();
    laidOut_ = true;
    // The connection opens on the database thread: the screen keeps painting through a slow login.
    if (!db_) {
        ContinueStartup({std::nullopt, u"No database thread"_qs});
        return;
    }
    overdue_->start();
    db_->Post(OpenConnection, [this](Outcome<bool> connected) { ContinueStartup(connected); });
}

void Tmain::OpenConnection(DatabaseSession& s) {
    // The data link is looked at here, on the database thread, as it is read to connect.
    const QString link = u"Petisco.UDL"_qs;
    if (const std::optional<ExposedPassword> exposed = FindExposedPassword(link))
        LogWarning(ExposedPasswordWarning(*exposed));
    s.dm.cn.Open(link);
    LogInfo(u"connection made: "_qs + DescribeDataLink(link));
}

void Tmain::ContinueStartup(const Outcome<bool>& connected) {
    overdue_->stop();
    if (!connected.Ok()) {
        LogError(u"connection failed: "_qs + ScrubQuotedValues(connected.error));
        startupFailed_ = true;
        SetStale(false);
        emit startupFinished();
        QMessageBox* box = ShowMessageBox(QMessageBox::Critical, MainText(Messages::Warning),
                                          MainText(Messages::ConnectionError), u"ConnectionErrorBox"_qs, this);
        // The program ends once the box is closed; main() also checks StartupFailed().
        connect(box, &QDialog::finished, qApp, [] { QCoreApplication::exit(1); });
        return;
    }
    SetStale(false);
    db_->Post(UpgradeAndReadCentres, [this](Outcome<CentreList> centres) { CentresRead(centres); });
}

Tmain::CentreList Tmain::UpgradeAndReadCentres(DatabaseSession& s) {
    // The schema upgrade never reports.
    s.dm.UpgradeSchema();
    CentreList centres;
    TDataSet& q = s.dm.q_centros;
    q.Open();
    for (; !q.Eof(); q.Next())
        centres.emplace_back(q.AsString(u"descricao"_qs), q.AsInteger(u"codigo"_qs));
    q.Close();
    return centres;
}

void Tmain::CentresRead(const Outcome<CentreList>& centres) {
    // A database error is reported, and start-up goes on so that the board starts refreshing as soon as the
    // database answers again.
    if (centres.Ok()) FillCentreList(*centres.value);
    SelectConfiguredCentre();
    BindRange();
    tupdate->start();
    startupDone_ = true;
    emit startupFinished();
    if (!centres.Ok()) ShowErrorReport(centres.error);
    SoldOutReset();
}

void Tmain::BindRange() {
    settings.DeriveCentreRange();
    db_->Post([s = settings](DatabaseSession& d) mutable { BindCentreRange(s, d.dm, d.q_totpedidos); },
              [](Outcome<bool>) {});
}

void Tmain::ApplySmallScreenHeaderAdjustment() {
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, true));
}

void Tmain::ApplyPanelAdjustment() {
    const PanelLayout layout = ComputePanelLayout(settings.CancelButton, settings.FontSize);
    for (int n = 1; n <= kMaxPanels; ++n)
        panels[n]->ApplyLayout(layout);
}

void Tmain::FillCentreList(const CentreList& centres) {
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

void Tmain::SoldOutReset() {
    ++waitingReads_;
    ::SoldOutReset(*db_, this, [this] { --waitingReads_; });
}

// ---- refresh cycle -----------------------------------------------------------------------------

void Tmain::tupdateTimer() {
    tupdate->stop();
    // The next cycle starts a second after this one has answered.
    if (!cycleRunning_) RunCycle();
}

void Tmain::RunCycle() {
    if (!tones_) tones_ = MakeAlsaTonePlayer();
    cycleRunning_ = true;
    overdue_->start();
    db_->Post(
        [settings = settings, board = board, now = clock_(), tones = tones_](DatabaseSession& s) {
            return std::make_shared<const BoardSnapshot>(
                RunSnapshotCycle(s.dm, s.q_totpedidos, s.q_esgot, settings, board, now, tones.get()));
        },
        [this](Outcome<std::shared_ptr<const BoardSnapshot>> answer) { CycleAnswered(std::move(answer)); });
}

void Tmain::CycleAnswered(Outcome<std::shared_ptr<const BoardSnapshot>> answer) {
    cycleRunning_ = false;
    overdue_->stop();
    // A cycle that failed part-way still hands over the comments whose new mark it cleared.
    QString error = answer.Ok() ? (*answer.value)->error : answer.error;
    if (answer.Ok()) OpenViewers(**answer.value);
    if (error.isEmpty()) {
        Render(**answer.value);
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
    FollowSelection(snapshot.board);
}

void Tmain::OpenViewers(const BoardSnapshot& snapshot) {
    for (const BoardSnapshot::Comment& c : snapshot.comments)
        Tobsform::Open(this, c.place, c.line, c.text);
}

void Tmain::SetStale(bool stale) {
    if (stale == stale_) return;
    stale_ = stale;
    if (stale) {
        staleSince_.start();
        LogWarning(u"outage started: the database is not answering, the board is marked stale"_qs);
        lbstale->ShowText(MainText(Messages::ConnectionLost));
    } else {
        LogInfo(u"outage ended after "_qs + LogDuration(staleSince_.elapsed()) +
                (startupFailed_ ? u": the connection failed"_qs : u": the database answers again"_qs));
    }
    lbstale->setVisible(stale);
}

bool Tmain::BeginAction(const Claim& claim, bool exclusive) {
    if (!db_ || (exclusive && busy_.value(claim.control) > 0)) return false;
    if ((claim.line && busyLines_.contains(claim.line)) || (claim.order && busyOrders_.value(claim.order) > 0))
        return false;
    busy_[claim.control] += 1;
    if (claim.line) busyLines_.insert(claim.line);
    if (claim.order) busyOrders_[claim.order] += 1;
    return true;
}

bool Tmain::LinesTakeTouches() const {
    return waitingReads_ == 0 && !lineDialog_ && !QApplication::activeModalWidget();
}

void Tmain::EndAction(const Claim& claim) {
    if (--busy_[claim.control] <= 0) busy_.remove(claim.control);
    if (claim.line) busyLines_.remove(claim.line);
    if (claim.order && --busyOrders_[claim.order] <= 0) busyOrders_.remove(claim.order);
    // A recall asked for meanwhile takes back the action that has just been remembered, once every action has
    // ended; when none was remembered (it failed or changed nothing) there is nothing of it to take back.
    if (recallWaiting_ && busyLines_.isEmpty() && busyOrders_.isEmpty()) {
        const bool newer = remembered_ > *recallWaiting_;
        recallWaiting_.reset();
        if (newer) QTimer::singleShot(0, this, [this] { RunReportingErrors([this] { btrecuperarClick(); }); });
    }
    emit actionFinished();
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
    // A settings file that cannot be written keeps its old value; the new range applies until the end.
    WritePrivateProfileString(u"OPCOES"_qs, u"Centro de producao"_qs, QString::number(settings.ProductionCentre),
                              u"./Fornalha.ini"_qs);
    BindRange();
}

// ---- comments viewer ---------------------------------------------------------------------------

void Tmain::showObs(TouchLabel* marker) {
    const int lineId = Tag(marker);
    const int n = PanelNumberOf(marker);
    if (n < 1 || n > kMaxPanels || !LinesTakeTouches()) return;
    const Claim claim{marker};
    if (!BeginAction(claim, true)) return;
    // The place is the one shown when the marker was touched: the panel may show another order by the answer.
    const QString place = panels[n]->kind->text() + u' ' + panels[n]->placeNumber->text();
    ++waitingReads_;
    db_->Post([lineId](DatabaseSession& s) { return ReadLineComment(s, lineId); },
              [this, claim, place](Outcome<std::optional<LineComment>> read) { CommentRead(claim, place, read); });
}

std::optional<Tmain::LineComment> Tmain::ReadLineComment(DatabaseSession& s, qint32 lineId) {
    TDataSet& q = s.dm.q_obs;
    q.Bind(u"id"_qs, lineId);
    q.Open();
    std::optional<LineComment> comment;
    if (!q.IsEmpty())
        comment = LineComment{QuantityText(q.AsDecimal(u"qtd"_qs)) + u' ' + q.AsString(u"descricao"_qs),
                              q.AsMemo(u"comentario"_qs)};
    q.Close();
    return comment;
}

void Tmain::CommentRead(const Claim& claim, const QString& place, const Outcome<std::optional<LineComment>>& read) {
    --waitingReads_;
    if (!read.Ok()) {
        ShowErrorReport(read.error);
    } else if (*read.value) {
        Tobsform::Open(this, place, (*read.value)->line, (*read.value)->text);
    }
    EndAction(claim);
}

void Tmain::btcloseClick() {
    close();
}

// ---- kitchen actions ---------------------------------------------------------------------------

void Tmain::ShowOpcoes(TouchLabel* label) {
    // Everything the action needs is read before the chooser opens: refresh cycles run while it is open.
    // One chooser at a time: while a line's read is on its way or a chooser, the sold-out list or a question
    // is open, a touch on a line starts nothing. Nor does a touch on a line of an order whose earlier action (a
    // ticket waiting on the printer) is still under way: the action holds its line and its order until it ends,
    // wherever the board shows them meanwhile, so no ticket prints twice.
    StartLineAction(label, NoAction);
}

void Tmain::StartLineAction(TouchLabel* label, int action) {
    const qint32 lineId = Tag(label);
    const int n = PanelNumberOf(label);
    if (n < 1 || n > kMaxPanels || !LinesTakeTouches()) return;
    const Claim claim{label, lineId, Tag(panels[n]->closeButton)};
    if (!BeginAction(claim, false)) return;
    ++waitingReads_;
    db_->Post([lineId](DatabaseSession& s) { return ReadActionSubject(s.dm, lineId); },
              [this, claim, action](Outcome<std::optional<ActionSubject>> read) { SubjectRead(claim, action, read); });
}

void Tmain::SubjectRead(const Claim& claim, int action, const Outcome<std::optional<ActionSubject>>& read) {
    --waitingReads_;
    if (!read.Ok() || !*read.value) {
        // An error is reported; a line that is gone opens no chooser.
        if (!read.Ok()) ShowErrorReport(read.error);
        EndAction(claim);
        return;
    }
    // A key that names its action runs it as the chooser's button would.
    if (action == NoAction)
        OpenChooser(claim, **read.value);
    else
        CarryOut(claim, action, **read.value);
}

void Tmain::OpenChooser(const Claim& claim, const ActionSubject& subject) {
    auto* chooser = new Topcoes(this);
    chooser->SetLineText(subject.QuantityText + u' ' + subject.Description);
    // The chooser's own choice goes to its own line once it closes; nothing waits for it here.
    connect(chooser, &QDialog::finished, this,
            [this, claim, chooser, subject] { CarryOut(claim, chooser->ChosenAction(), subject); });
    lineDialog_ = chooser;
    ShowModal(chooser);
}

void Tmain::CarryOut(const Claim& claim, int action, const ActionSubject& subject) {
    const StatusChange change{action, subject.OrderNumber, subject.LineId, {}, {}};
    if (!ActionPrintsTicket(action)) {
        WriteAndEnd(claim, change, [action, subject](Tdm& dm) { return WriteActionStatus(action, subject, dm); });
        return;
    }
    db_->Post([action, subject](DatabaseSession& s) { return ReadActionTicketRows(action, subject, s.dm); },
              [this, claim, change](Outcome<TicketRows> read) { PrintTicket(claim, change, std::move(read)); });
}

void Tmain::PrintTicket(const Claim& claim, const StatusChange& change, Outcome<TicketRows> read) {
    if (!read.Ok()) {
        ShowErrorReport(read.error);
        EndAction(claim);
        return;
    }
    // The ticket's bytes are made here, where the language pack is read, with the time of printing read once;
    // the printer's own worker writes them to the configured printer (and gives up after its deadline, so a
    // stalled printer holds up nothing else).
    TicketRows rows = std::move(*read.value);
    const QByteArray bytes = TicketFromRows(rows, clock_(), settings.FeedLines, settings.CutPaper);
    spooler_->Submit(settings.PrinterPath, bytes,
                     [this, claim, change, rows](const TicketOutcome& printed) {
                         TicketPrinted(claim, change, rows, printed);
                     });
}

void Tmain::TicketPrinted(const Claim& claim, const StatusChange& change, const TicketRows& rows,
                          const TicketOutcome& printed) {
    // The lines are made ready only once the printer has taken every byte.
    const auto markReady = [rows](Tdm& dm) { return MarkTicketLinesReady(rows, dm); };
    switch (printed.result) {
    case TicketResult::Printed:
        WriteAndEnd(claim, change, markReady);
        return;
    case TicketResult::CloseFailed:
        // Everything was handed over but the end: the status is written all the same.
        ShowPrintError();
        WriteAndEnd(claim, change, markReady);
        return;
    case TicketResult::WriteFailed:
        ShowErrorReport(printed.error);
        break;
    default: // not opened, or not taken in time
        ShowPrintError();
        break;
    }
    EndAction(claim);
}

void Tmain::WriteAndEnd(const Claim& claim, const StatusChange& change, ActionWrite write) {
    db_->Post([write = std::move(write)](DatabaseSession& s) { return write(s.dm); },
              [this, claim, change](Outcome<std::vector<LineChange>> done) { WriteAnswered(claim, change, done); },
              DatabaseThread::AtClose::Run);
}

void Tmain::WriteAnswered(const Claim& claim, StatusChange change, const Outcome<std::vector<LineChange>>& done) {
    if (!done.Ok()) {
        ShowErrorReport(done.error);
    } else if (change.action != NoAction) {
        change.lines = *done.value;
        journal_.Record(std::move(change), JournalNow());
        ++remembered_;
        UpdateRecallButton();
    }
    EndAction(claim);
}

void Tmain::CloseNote(QAbstractButton* button) {
    const qint32 numero = Tag(button);
    const Claim claim{button, 0, numero};
    if (!LinesTakeTouches() || !BeginAction(claim, true)) return;
    // A closed order's rows are deleted: nothing of it can be recalled.
    WriteAndEnd(claim, {}, [numero](Tdm& dm) {
        CloseOrder(dm, numero);
        return std::vector<LineChange>{};
    });
}

void Tmain::btnDesbloquearClick() {
    if (!db_ || !LinesTakeTouches()) return;
    auto* dialog = new Tdesbloqproduto(*db_, this);
    lineDialog_ = dialog;
    ShowModal(dialog);
}

void Tmain::Image1Click() {
    const Claim claim{Image2};
    if (!LinesTakeTouches() || !BeginAction(claim, true)) return;
    ++waitingReads_;
    DatabaseReset(*db_, this, [this, claim] {
        --waitingReads_;
        EndAction(claim);
    });
}

// ---- recall ------------------------------------------------------------------------------------

void Tmain::btrecuperarClick() {
    // Takes back this monitor's newest status action still in time. Its lines and order are held like an
    // action's while the writes run; a recall that fails goes back into the journal.
    if (!db_) return;
    // While a line or order action is under way (its line being read, its ticket on the printer), the newest
    // action is not yet in the journal: the recall waits for it.
    if (!busyLines_.isEmpty() || !busyOrders_.isEmpty()) {
        if (!recallWaiting_) recallWaiting_ = remembered_;
        return;
    }
    if (!LinesTakeTouches()) return;
    std::optional<StatusChange> change = journal_.TakeLatest(JournalNow());
    if (!change) {
        UpdateRecallButton();
        return;
    }
    const Claim claim{btrecuperar, change->lines.size() == 1 ? change->lines.front().LineId : 0, change->OrderNumber};
    if (!BeginAction(claim, true)) {
        journal_.PutBack(std::move(*change));
        return;
    }
    UpdateRecallButton();
    db_->Post([c = *change](DatabaseSession& s) { return RecallStatusChange(s.dm, c); },
              [this, claim, c = *change](Outcome<RecallOutcome> done) { RecallAnswered(claim, c, done); },
              DatabaseThread::AtClose::Run);
}

void Tmain::RecallAnswered(const Claim& claim, const StatusChange& change, const Outcome<RecallOutcome>& done) {
    const QString what = QStringLiteral("recall: %1, order %2, %3 %4")
                             .arg(ActionName(change.action))
                             .arg(change.OrderNumber)
                             .arg(change.lines.size())
                             .arg(change.lines.size() == 1 ? u"line"_qs : u"lines"_qs);
    if (done.Ok())
        LogInfo(what + QStringLiteral(", %1 not taken back").arg(done.value->total - done.value->recalled));
    else
        LogWarning(what + u": failed, kept to try again"_qs);
    if (!done.Ok()) {
        journal_.PutBack(change);
        ShowErrorReport(done.error);
    } else if (done.value->recalled < done.value->total) {
        const int left = done.value->total - done.value->recalled;
        ShowMessageBox(QMessageBox::Information, MainText(Messages::Warning),
                       MainText(Messages::RecallNote).arg(left).arg(done.value->total), u"RecallNoteBox"_qs);
    }
    UpdateRecallButton();
    EndAction(claim);
}

QDateTime Tmain::JournalNow() const {
    return QDateTime::fromMSecsSinceEpoch(steady_(), Qt::UTC);
}

void Tmain::UpdateRecallButton() {
    const QDateTime now = JournalNow();
    btrecuperar->setVisible(journal_.CanRecall(now));
    recallExpiry_->stop();
    if (const std::optional<QDateTime> expiry = journal_.NextExpiry(now))
        recallExpiry_->start(static_cast<int>(std::clamp<qint64>(now.msecsTo(*expiry) + 1, 0, 24 * 3600 * 1000)));
}
