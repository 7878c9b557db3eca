/*
 * Builds the kitchen board window, starts it up on its first showing and then keeps it current
 * from a timer. The constructor creates the controls, AttachDataModule supplies the database side,
 * and the first show event runs FormShow, which loads settings, connects and starts tupdate. Each
 * tick runs one RefreshCycle, which works on the shared board state and calls back into this
 * window to draw or hide panels. Paging and scrolling touches mostly change board, and the next
 * cycle brings the matching tickets. AttachDataModule has to come before the window is shown, or
 * start-up takes its connection-failure path.
 */
#include "board/_main.h"

#include "actions/LineActions.h"
#include "actions/MaintenanceCommands.h"
#include "actions/TicketPrinter.h"
#include "actions/_desbloqproduto.h"
#include "actions/_obsform.h"
#include "actions/_opcoes.h"
#include "board/BoardWidgets.h"
#include "board/TicketPanel.h"
#include "board/TotalsModel.h"
#include "platform/Application.h"
#include "platform/ProfileIni.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

Tmain::Tmain(QWidget* parent, bool runFormCreate) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    // Comes before the first pixmap is loaded, because the ":/" paths below are Qt resource paths
    // and an unregistered one gives an empty picture.
    InitBoardResources();
    setObjectName(u"main"_qs);
    setWindowTitle(u"Pedidos de Cozinha"_qs);
    setFont(Tahoma(11));
    resize(1280, 1024);

    // Created first so that it lies at the back: Qt stacks sibling widgets in order of creation,
    // later ones on top.
    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_qs);
    Image1->setPixmap(QPixmap(u":/background.jpg"_qs));
    Image1->setScaledContents(true);

    LMDLabel5 = new OutlinedLabel(u"Monitor V3.5"_qs, this);
    LMDLabel5->setObjectName(u"LMDLabel5"_qs);

    btnDesbloquear = new RoundButton(u"Desbloq. Produto"_qs, QPixmap(u":/unlock.png"_qs), this);
    btnDesbloquear->setObjectName(u"btnDesbloquear"_qs);
    connect(btnDesbloquear, &QAbstractButton::clicked, this,
            [this] { RunReportingErrors([this] { btnDesbloquearClick(); }); });
    paganterior = new RoundButton(u"Página ANTERIOR"_qs, QPixmap(u":/arrow-up.png"_qs), this);
    paganterior->setObjectName(u"paganterior"_qs);
    // Stays hidden on the first page, where paganteriorClick would take CurrentPage below 0.
    paganterior->hide();
    connect(paganterior, &QAbstractButton::clicked, this, &Tmain::paganteriorClick);
    pagseguinte = new RoundButton(u"Página SEGUINTE"_qs, QPixmap(u":/arrow-down.png"_qs), this);
    pagseguinte->setObjectName(u"pagseguinte"_qs);
    connect(pagseguinte, &QAbstractButton::clicked, this, &Tmain::pagseguinteClick);

    LMDSimplePanel21 = new BevelBox(this);
    LMDSimplePanel21->setObjectName(u"LMDSimplePanel21"_qs);
    numpagina = new QLabel(u"Página 1"_qs, LMDSimplePanel21);
    numpagina->setObjectName(u"numpagina"_qs);
    numpagina->setFont(Tahoma(24, true));
    numpagina->setAlignment(Qt::AlignCenter);
    QPalette navy = numpagina->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    numpagina->setPalette(navy);

    btclose = new PictureButton(QPixmap(u":/close.png"_qs), this);
    btclose->setObjectName(u"btclose"_qs);
    connect(btclose, &QAbstractButton::clicked, this, &Tmain::btcloseClick);

    totals_ = new TotalsModel(this);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(u"DBGrid1"_qs);
    DBGrid1->setModel(totals_);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    DBGrid1->horizontalHeader()->setFont(Tahoma(11, true));
    DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    // Widths need the model to be set already, since a header ignores a size for a section it does
    // not have.
    DBGrid1->setColumnWidth(0, 30);
    DBGrid1->setColumnWidth(1, 120);
    DBGrid1->setShowGrid(true);
    DBGrid1->setWordWrap(false);
    // The selected row stays marked when the grid loses the focus.
    QPalette gp = DBGrid1->palette();
    gp.setColor(QPalette::Inactive, QPalette::Highlight, gp.color(QPalette::Active, QPalette::Highlight));
    gp.setColor(QPalette::Inactive, QPalette::HighlightedText, gp.color(QPalette::Active, QPalette::HighlightedText));
    DBGrid1->setPalette(gp);

    // The logo and the next-page button lie under the bottom row of tickets on shorter screens;
    // the tickets stay on top.
    Image2 = new TouchLabel(this);
    Image2->setObjectName(u"Image2"_qs);
    Image2->setPixmap(QPixmap(u":/logo.png"_qs));
    connect(Image2, &TouchLabel::clicked, this, [this] { RunReportingErrors([this] { Image1Click(); }); });

    // Panels count from 1 and slot 0 of the array stays null. The same number comes back with
    // upClicked and downClicked and indexes board.LineOffset.
    for (int n = 1; n <= kMaxPanels; ++n) {
        auto* p = new TicketPanel(n, this);
        panels[n] = p;
        connect(p, &TicketPanel::upClicked, this, &Tmain::UP_Click);
        connect(p, &TicketPanel::downClicked, this, &Tmain::DW_Click);
        // Each touch handler reports what it raises itself, so no error unwinds through the event loop.
        connect(p, &TicketPanel::markerClicked, this,
                [this](TouchLabel* marker) { RunReportingErrors([&] { showObs(marker); }); });
        connect(p, &TicketPanel::descriptionClicked, this,
                [this](TouchLabel* label) { RunReportingErrors([&] { ShowOpcoes(label); }); });
        connect(p, &TicketPanel::closeClicked, this,
                [this](TicketPanel* panel) { RunReportingErrors([&] { CloseNote(panel->closeButton); }); });
    }

    lcentrosprod = new QComboBox(this);
    lcentrosprod->setObjectName(u"lcentrosprod"_qs);
    lcentrosprod->setEditable(false);
    lcentrosprod->setFont(Tahoma(16, true));
    lcentrosprod->addItem(u"Todos"_qs);
    connect(lcentrosprod, &QComboBox::activated, this, &Tmain::lcentrosprodClick);

    ccentrosprod = new QListWidget(this);
    ccentrosprod->setObjectName(u"ccentrosprod"_qs);
    ccentrosprod->addItem(u"0"_qs);
    ccentrosprod->hide();

    lbstale = new QLabel(this);
    lbstale->setObjectName(u"lbstale"_qs);
    lbstale->setFont(Tahoma(20, true));
    lbstale->setAlignment(Qt::AlignCenter);
    // Without this a label does not paint its Window colour, and the red set below would not
    // appear.
    lbstale->setAutoFillBackground(true);
    QPalette red = lbstale->palette();
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    red.setColor(QPalette::WindowText, Qt::white);
    lbstale->setPalette(red);
    lbstale->hide();
    lbstale->setProperty("translate", false); // its text is the "ConnectionLost" message, read when shown

    tupdate = new QTimer(this);
    tupdate->setObjectName(u"tupdate"_qs);
    // The timer is set up but not started here; FormShow starts it once the connection is open.
    tupdate->setInterval(1000);
    connect(tupdate, &QTimer::timeout, this, &Tmain::tupdateTimer);

    ApplyWindowLayout(ComputeWindowLayout(1280, 1024, false));
    // Runs last, because the translation step works on this window and needs its controls to
    // exist.
    if (runFormCreate) FormCreate();
}

// Defined here and not in the header, where TicketPrinter is just a forward declaration:
// unique_ptr needs the complete type to delete it.
Tmain::~Tmain() = default;

// Keeps dm as a plain pointer without owning it, so dm has to outlive the window's use of it. The
// two statements are made on its connection, which need not be open yet: FormShow opens it later.
void Tmain::AttachDataModule(Tdm* dm) {
    dm_ = dm;
    q_totpedidos = std::make_unique<TDataSet>(dm->cn, FindStatementDef("q_totpedidos"));
    q_esgot = std::make_unique<TDataSet>(dm->cn, FindStatementDef("q_esgot"));
    printer_ = std::make_unique<TicketPrinter>(*dm, clock_);
}

// Works before or after AttachDataModule: an existing printer gets the clock now, a later one gets
// it from clock_ when it is made.
void Tmain::SetClock(Clock clock) {
    clock_ = std::move(clock);
    if (printer_) printer_->SetClock(clock_);
}

void Tmain::FormCreate() {
    language = SelectLanguage(QCoreApplication::applicationDirPath());
    InstallPlatformTranslation(language.countryCode);
    if (language.translateMainWindow) TranslateOwnTexts();
}

void Tmain::TranslateOwnTexts() {
    WindowLanguageStep(this);
}

// Qt sends a show event for each showing, so shown_ limits start-up to the first. It is set before
// FormShow because that can open a message box, whose event loop could deliver another show event.
void Tmain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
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
    // The outage mark covers the header strip, up to the close button when it sits there.
    const int right = l.btclose.top() < 50 ? l.btclose.left() - 4 : l.Image1.width();
    // With btclose at top 10 and left 1200 the mark is 1196 wide; with its top at 50 or lower the
    // mark takes the full width of Image1.
    lbstale->setGeometry(0, 0, right, 50);
    lbstale->raise();
}

void Tmain::FormShow() {
    // 1. Settings from the working directory.
    settings = LoadMonitorSettings(u"./Fornalha.ini"_qs);
    // Has to follow the load, which replaces the whole settings object. The code itself was chosen
    // earlier, in FormCreate.
    settings.CountryCode = language.countryCode;
    // 2. Place the window; the controls follow its size.
    setGeometry(settings.StartPosition, 0, settings.ScreenWidth, settings.ScreenHeight);
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, false));
    // 3. Small-screen header.
    if (settings.ScreenWidth == 800 && settings.ScreenHeight == 600) ApplySmallScreenHeaderAdjustment();
    // 4. Tickets go to settings.PrinterPath; nothing is opened yet.
    if (printer_) printer_->Configure(settings.PrinterPath, settings.FeedLines, settings.CutPaper);
    // 5. Panel adjustment of all twenty panels.
    ApplyPanelAdjustment();
    // 6. Connection.
    try {
        // Raised as a database error so that a missing data module and a failed open share the
        // handler below.
        if (!dm_) throw DatabaseError("No data module");
        dm_->cn.Open(u"Petisco.UDL"_qs);
    } catch (const std::exception&) {
        // Set before the box opens, so StartupFailed() already answers true while the box waits
        // for the user.
        startupFailed_ = true;
        QMessageBox box(QMessageBox::Critical, MainText(Messages::Warning), MainText(Messages::ConnectionError),
                        QMessageBox::Ok, this);
        box.setObjectName(u"ConnectionErrorBox"_qs);
        box.exec();
        // Ends the program once the event loop runs; main() also checks StartupFailed().
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
        // Leaves before the range is bound and the timer started, so no refresh cycle runs on a
        // connection that did not open.
        return;
    }
    // 7. Schema upgrade; never reports.
    dm_->UpgradeSchema();
    // 8-9. Centre list and the configured centre. A database error is reported, and start-up goes on
    // so that the board starts refreshing as soon as the database answers again.
    RunReportingErrors([this] {
        // The list must be filled before a centre can be found in it. An error here skips the
        // selection too, while the range below is bound from settings either way.
        FillCentreList();
        SelectConfiguredCentre();
    });
    // 10. Range, 11. timer.
    BindCentreRange(settings, *dm_, *q_totpedidos);
    // Started ahead of the sold-out check so that the board can refresh if that step, or an error
    // box from it, keeps an event loop running.
    tupdate->start();
    // 12. Sold-out check.
    RunReportingErrors([this] { SoldOutReset(); });
    // 13.
    if (!tupdate->isActive()) tupdate->start();
}

void Tmain::ApplySmallScreenHeaderAdjustment() {
    ApplyWindowLayout(ComputeWindowLayout(settings.ScreenWidth, settings.ScreenHeight, true));
}

void Tmain::ApplyPanelAdjustment() {
    // The layout depends on settings alone, so one result serves all panels.
    const PanelLayout layout = ComputePanelLayout(settings.CancelButton, settings.FontSize);
    for (int n = 1; n <= kMaxPanels; ++n)
        panels[n]->ApplyLayout(layout);
}

// Adds one row to each list per record, which keeps their row numbers equal. It appends after the
// fixed first row without clearing, so it is meant to run once; a second call would list the
// centres twice.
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
    // Setting the index in code does not emit activated, so lcentrosprodClick does not run and the
    // settings file is not rewritten at start-up.
    lcentrosprod->setCurrentIndex(index);
}

// The leading :: in the call is needed: inside the class the plain name finds this member, which
// hides the free function of the same name.
void Tmain::SoldOutReset() {
    ::SoldOutReset(*dm_, *q_esgot, this);
}

// ---- refresh cycle -----------------------------------------------------------------------------

void Tmain::tupdateTimer() {
    // Stopped during the cycle so that a slow one is not followed at once by a tick already due,
    // and an event loop run inside it does not start a second cycle on the same statements.
    tupdate->stop();
    RunCycle();
    // After a reported failure RunCycle has already restarted the timer; starting it again would
    // begin its interval anew.
    if (!tupdate->isActive()) tupdate->start();
}

void Tmain::RunCycle() {
    // Made on the first cycle, unless SetTonePlayer has already supplied one.
    if (!tones_) tones_ = MakeAlsaTonePlayer();
    try {
        // The cycle object lives for one tick, and what must last between ticks is in board.
        // Passing this as the observer works because the private CycleObserver base is accessible
        // inside the class.
        RefreshCycle cycle(*dm_, *q_totpedidos, *q_esgot, settings, board, clock_, tones_.get(), this);
        cycle.Run();
        pagseguinte->setVisible(board.HasNextPage);
        btnDesbloquear->setVisible(board.SoldOutPresent);
        totals_->Reload(*q_totpedidos);
        // Reached when both the cycle and the totals reload succeeded; an exception from either
        // leaves the mark as it was until the handler sets it.
        SetStale(false);
    } catch (const std::exception& e) {
        // A lost database must not freeze the board: mark it stale, keep retrying every second, and
        // report the outage once, without stacking boxes while one is open.
        const bool firstFailure = !stale_;
        // Must follow the reading of firstFailure, because it sets stale_.
        SetStale(true);
        // stale_ alone is not enough. If the database recovers while the box is open, a cycle
        // clears stale_, and the next failure counts as a first one again; this flag then prevents
        // a second box.
        if (firstFailure && !reportingCycleError_) {
            reportingCycleError_ = true;
            // tupdateTimer stopped the timer before this cycle, so it is restarted here to keep
            // the retries going while the report is open.
            tupdate->start();
            ShowErrorReport(QString::fromUtf8(e.what()));
            reportingCycleError_ = false;
        }
    }
}

// Acts on a change only, so the call from each cycle does not set the text or restack the label
// every second.
void Tmain::SetStale(bool stale) {
    if (stale == stale_) return;
    stale_ = stale;
    if (stale) {
        lbstale->setText(MainText(Messages::ConnectionLost));
        lbstale->raise();
    }
    lbstale->setVisible(stale);
}

void Tmain::PanelReady(int n, const OrderPanel& panel) {
    panels[n]->Render(panel);
}

void Tmain::PanelEmptied(int n) {
    panels[n]->hide();
}

void Tmain::NewComment(const QString& placeText, const QString& lineText, const QString& comment) {
    Tobsform::Open(this, placeText, lineText, comment);
}

// ---- navigation --------------------------------------------------------------------------------

void Tmain::ShowPageNumber() {
    // CurrentPage counts from 0 and the label from 1, so CurrentPage 2 is shown as page 3.
    numpagina->setText(MainText(Messages::Page) + u' ' + QString::number(board.CurrentPage + 1));
}

// Has no upper limit of its own: it relies on RunCycle hiding the button when board.HasNextPage is
// false. The line offsets return to 0 because they belong to the tickets of the page being left.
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
    // Going back from CurrentPage 1 gives 0, the first page, and the button disappears; from 2 it
    // gives 1 and the button stays.
    if (board.CurrentPage <= 0) paganterior->hide();
}

// Moves the offset and shows the up button, since there is now a line above to return to. The
// lines themselves are not redrawn here.
void Tmain::DW_Click(int n) {
    board.LineOffset[n] += 1;
    panels[n]->up->show();
}

void Tmain::UP_Click(int n) {
    board.LineOffset[n] -= 1;
    // An offset going from 2 to 1 keeps the button; from 1 to 0 the ticket is back at its first
    // line and the button goes.
    if (board.LineOffset[n] <= 0) panels[n]->up->hide();
}

void Tmain::lcentrosprodClick(int index) {
    const QListWidgetItem* item = ccentrosprod->item(index);
    // item() gives null for a row outside the list, and then the centre in use stays.
    if (!item) return;
    settings.ProductionCentre = item->text().toInt();
    // A settings file that cannot be written keeps its old value; the new range applies until the end.
    WritePrivateProfileString(u"OPCOES"_qs, u"Centro de producao"_qs, QString::number(settings.ProductionCentre),
                              u"./Fornalha.ini"_qs);
    // Has to follow the change to settings.ProductionCentre, from which the range is bound.
    BindCentreRange(settings, *dm_, *q_totpedidos);
}

// ---- comments viewer ---------------------------------------------------------------------------

void Tmain::showObs(TouchLabel* marker) {
    const int lineId = Tag(marker);
    // Reads the panel number from the two characters after the first in the object name: "x07"
    // gives 7. Text that is not a number gives 0, which the range check below turns away.
    const int n = marker->objectName().mid(1, 2).toInt();
    if (n < 1 || n > kMaxPanels) return;
    TDataSet& q = dm_->q_obs;
    q.Bind(u"id"_qs, lineId);
    q.Open();
    // A line that is no longer found opens no viewer, but the statement is still closed below.
    if (!q.IsEmpty()) {
        const QString place = panels[n]->kind->text() + u' ' + panels[n]->placeNumber->text();
        const QString line = QuantityText(q.AsDecimal(u"qtd"_qs)) + u' ' + q.AsString(u"descricao"_qs);
        Tobsform::Open(this, place, line, q.AsMemo(u"comentario"_qs));
    }
    q.Close();
}

void Tmain::btcloseClick() {
    close();
}

// ---- kitchen actions ---------------------------------------------------------------------------

void Tmain::ShowOpcoes(TouchLabel* label) {
    // Everything the action needs is read before the chooser opens: refresh cycles run while it is open.
    const std::optional<ActionSubject> subject = ReadActionSubject(*dm_, Tag(label));
    // Without a subject to act on, the touch ends here and no chooser opens.
    if (!subject) return;
    auto* chooser = new Topcoes(this);
    chooser->SetLineText(subject->QuantityText + u' ' + subject->Description);
    chooser->exec();
    // Runs after the chooser has closed. The choice is taken from ChosenAction, not from the
    // result of exec().
    CarryOutAction(ChosenAction, *subject, *dm_, *printer_);
}

// The tag on the button identifies the order to close. The panel is not changed here; that is left
// to the refresh cycle.
void Tmain::CloseNote(QAbstractButton* button) {
    CloseOrder(*dm_, Tag(button));
}

void Tmain::btnDesbloquearClick() {
    auto* dialog = new Tdesbloqproduto(*dm_, this);
    dialog->exec();
}

// Connected to a touch on Image2, the logo; Image1, the background, has no click handler. Errors
// are reported by the wrapper in the constructor's connection, so a direct caller has to handle
// them itself.
void Tmain::Image1Click() {
    DatabaseReset(*dm_, this);
}
