/*
 * Turns the form's contents into an init string and back: the file is read into DataLinkFields,
 * the widgets show them, and Fields() gathers them again for the test and the save. The read, the
 * test and the save share one shape: SetBusy(true), a job posted to the DatabaseThread that works
 * on copied values, then a reply that updates the widgets. busy_ keeps a test and a save from
 * overlapping, saving_ holds the dialog open while the file is written, and testedWell_ decides
 * whether Return tests or saves. RunDataLinkDialog gives the dialog a worker and an event loop of
 * its own and turns the saved signal into an exit code.
 */
#include "ui/DataLinkDialog.h"

#include "db/DatabaseThread.h"
#include "db/LoginCheck.h"
#include "platform/DataLinkReport.h"
#include "platform/Log.h"
#include "ui/BoardWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>

namespace {
// What is kept of a connection that tested well: a digest, so the password does not stay in memory with it.
QByteArray TestedDigest(const QString& initString) {
    return QCryptographicHash::hash(initString.toUtf8(), QCryptographicHash::Sha256);
}


// The form's grid in pixels: row n starts at 128 + n * 52, so row 3 runs from 284 to 326 and ends
// just above the check boxes, which stand at 332. Moving a row or adding one means moving what
// lies below it by hand.
constexpr int kFieldLeft = 224;
constexpr int kRowTop = 128;
constexpr int kRowStep = 52;
constexpr int kRowHeight = 42;

// The caption of a form row. It is kFieldLeft - 24 = 200 px wide from x = 16, so it ends at 216, 8
// px before the field of the same row.
QLabel* FieldLabel(const QString& name, const QString& caption, int row, QWidget* parent) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->setFont(Tahoma(18, true));
    SetNavyText(l);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setGeometry(16, kRowTop + row * kRowStep, kFieldLeft - 24, kRowHeight);
    return l;
}

// A field holds the station's data: no language file writes into it.
QLineEdit* Field(const QString& name, int row, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setProperty("translate", false);
    e->setFont(Tahoma(20));
    // 640 is the dialog's client width: the field is 640 - 224 - 16 = 400 px wide and ends at 624,
    // level with the buttons and the busy mark.
    e->setGeometry(kFieldLeft, kRowTop + row * kRowStep, 640 - kFieldLeft - 16, kRowHeight);
    return e;
}

// A setting that is on or off, with a mark large enough for a finger.
QCheckBox* CheckBox(const QString& name, const QString& caption, QRect place, QWidget* parent) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setFont(Tahoma(14, true));
    SetNavyText(c);
    c->setStyleSheet(u"QCheckBox::indicator { width: 26px; height: 26px; }"_qs);
    c->setGeometry(place);
    c->setFocusPolicy(Qt::StrongFocus);
    return c;
}

// A null picture gives the button an empty pixmap, so the caption stands alone.
QAbstractButton* BigButton(const QString& name, const QString& caption, const char* picture, QRect place,
                           QWidget* parent) {
    auto* b = new RoundButton(caption, picture ? QPixmap(QString::fromLatin1(picture)) : QPixmap(), parent);
    b->setObjectName(name);
    b->setFont(Tahoma(18, true));
    b->setGeometry(place);
    b->setFocusPolicy(Qt::StrongFocus);
    // Keys work this dialog from the start: the focused button shows its mark.
    b->setProperty("markFocus", true);
    return b;
}

// The problem in the log's words.
const char* LogWord(LoginProblem p) {
    // The switch has no default, so a compiler that checks enum switches can point out a problem
    // added later without a word of its own. Other leaves the switch for the general answer below.
    switch (p) {
    case LoginProblem::None:
        return "connected";
    case LoginProblem::BadSettings:
        return "bad settings";
    case LoginProblem::ServerNotFound:
        return "server not found";
    case LoginProblem::LoginRefused:
        return "login refused";
    case LoginProblem::DatabaseMissing:
        return "database missing";
    case LoginProblem::Timeout:
        return "timeout";
    case LoginProblem::CertificateRefused:
        return "certificate refused";
    case LoginProblem::FileMissing:
        return "file missing";
    case LoginProblem::NotADatabase:
        return "not a database";
    case LoginProblem::NoKitchenTables:
        return "no kitchen tables";
    case LoginProblem::Other:
        break;
    }
    return "failed";
}

// The problem in the person's words, in the station's language.
QString PlainWords(const LoginCheck& check) {
    switch (check.problem) {
    case LoginProblem::None:
        return UdlText(UdlMessages::TestOk);
    case LoginProblem::BadSettings:
        return UdlText(UdlMessages::BadSettings);
    case LoginProblem::ServerNotFound:
        return UdlText(UdlMessages::ServerNotFound);
    case LoginProblem::LoginRefused:
        return UdlText(UdlMessages::LoginRefused);
    case LoginProblem::DatabaseMissing:
        return UdlText(UdlMessages::DatabaseMissing);
    case LoginProblem::Timeout:
        // This text has a place for a number, %1, filled with the timeout that the check reports.
        return UdlText(UdlMessages::Timeout).arg(check.timeoutSeconds);
    case LoginProblem::CertificateRefused:
        return UdlText(UdlMessages::CertificateRefused);
    case LoginProblem::FileMissing:
        return UdlText(UdlMessages::FileMissing);
    case LoginProblem::NotADatabase:
        return UdlText(UdlMessages::NotADatabase);
    case LoginProblem::NoKitchenTables:
        return UdlText(UdlMessages::NoKitchenTables);
    case LoginProblem::Other:
        break;
    }
    return UdlText(UdlMessages::Failed);
}

// A plain sentence, and below it the driver's or the file's own words for whoever looks after the station.
QString WithDetail(const QString& sentence, const QString& detail) {
    return detail.isEmpty() ? sentence : sentence + u"\n"_qs + detail;
}

// What the read job hands to its reply. It tells three cases apart: exists false (no file yet),
// error not empty (a file that cannot be read as a data link), and otherwise fields filled from
// the file.
struct FileRead {
    bool exists = false;
    DataLinkFields fields;
    QString error; // why the file does not read as a data link
};

} // namespace

QString UdlText(const MessageText& message) {
    return LanguagePack().ReadText(u"udl"_qs, QString::fromUtf8(message.key), QString::fromUtf8(message.portuguese));
}

// Builds the widgets at fixed places, connects them, and chooses SQL Server until the file has
// been read. The order at the end matters: FormCreate runs once the widgets exist, and the heading
// is measured only after it. The file itself is not touched here but at the first show.
DataLinkDialog::DataLinkDialog(DatabaseThread& db, QString path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), db_(db), path_(std::move(path)) {
    SetUpKitchenDialog(this, u"udl"_qs, u"Ligação à base de dados"_qs, {640, 552}, Qt::white);
    descricao = DialogHeading(u"Ligação à base de dados"_qs, this);
    descricao->move(24, 8);

    btsqlserver = BigButton(u"btsqlserver"_qs, u"SQL Server"_qs, nullptr, {16, 56, 296, 60}, this);
    btsqlite = BigButton(u"btsqlite"_qs, u"Ficheiro SQLite"_qs, nullptr, {328, 56, 296, 60}, this);
    // Auto-exclusive buttons with the same parent form one group, so checking one engine unchecks
    // the other. The dialog's other buttons are not auto-exclusive and stay out of the group.
    for (QAbstractButton* b : {btsqlserver, btsqlite}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
    }

    lservidor = FieldLabel(u"lservidor"_qs, u"Servidor"_qs, 0, this);
    eservidor = Field(u"eservidor"_qs, 0, this);
    eservidor->setPlaceholderText(u"cozinha\\SQLEXPRESS  |  192.168.1.10,1433"_qs);
    lbase = FieldLabel(u"lbase"_qs, u"Base de dados"_qs, 1, this);
    ebase = Field(u"ebase"_qs, 1, this);
    lutilizador = FieldLabel(u"lutilizador"_qs, u"Utilizador"_qs, 2, this);
    eutilizador = Field(u"eutilizador"_qs, 2, this);
    lpalavra = FieldLabel(u"lpalavra"_qs, u"Palavra-passe"_qs, 3, this);
    epalavra = Field(u"epalavra"_qs, 3, this);
    epalavra->setEchoMode(QLineEdit::Password);
    // The SQLite file stands where the server does.
    lficheiro = FieldLabel(u"lficheiro"_qs, u"Ficheiro"_qs, 0, this);
    eficheiro = Field(u"eficheiro"_qs, 0, this);
    eficheiro->setPlaceholderText(u"cozinha.db"_qs);

    cencriptar = CheckBox(u"cencriptar"_qs, u"Encriptar os dados"_qs, {16, 332, 264, 36}, this);
    cconfiar = CheckBox(u"cconfiar"_qs, u"Confiar no certificado do servidor"_qs, {288, 332, 336, 36}, this);
    // Set by hand because toggled is emitted only on a change: cencriptar starts unchecked, so the
    // connection below would not disable this box at the start.
    cconfiar->setEnabled(false);
    connect(cencriptar, &QCheckBox::toggled, cconfiar, &QWidget::setEnabled);

    pbusy = new QProgressBar(this);
    pbusy->setObjectName(u"pbusy"_qs);
    pbusy->setProperty("translate", false);
    pbusy->setRange(0, 0); // moves to and fro while it is shown
    pbusy->setTextVisible(false);
    pbusy->setGeometry(16, 374, 608, 8);
    pbusy->hide();
    lestado = new QLabel(this);
    lestado->setObjectName(u"lestado"_qs);
    lestado->setProperty("translate", false);
    lestado->setFont(Tahoma(16, true));
    lestado->setWordWrap(true);
    lestado->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The status can carry a driver's or a file's own words. As plain text, characters such as <
    // and & are shown as they are rather than taken for markup.
    lestado->setTextFormat(Qt::PlainText);
    lestado->setGeometry(16, 386, 608, 76);

    bttestar = BigButton(u"bttestar"_qs, u"Testar ligação"_qs, ":/ok.png", {16, 468, 240, 72}, this);
    btgravar = BigButton(u"btgravar"_qs, u"Gravar"_qs, nullptr, {272, 468, 200, 72}, this);
    btclose = new PictureButton(QPixmap(u":/button-exit.png"_qs), this);
    btclose->setObjectName(u"btclose"_qs);
    btclose->setGeometry(529, 478, 95, 53);
    // Kept out of the Tab order and never given the focus by a touch; from the keys, Escape does
    // its work.
    btclose->setFocusPolicy(Qt::NoFocus);

    // Tab goes down the form: the engine, the fields, then the buttons.
    QWidget* order[] = {btsqlserver, btsqlite,   eficheiro, eservidor, ebase,   eutilizador,
                        epalavra,    cencriptar, cconfiar,  bttestar,  btgravar};
    // Links the neighbours pair by pair into one chain. Tab passes over hidden and disabled
    // widgets, so the same chain serves both engines.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(btsqlserver, &QAbstractButton::clicked, this, &DataLinkDialog::btsqlserverClick);
    connect(btsqlite, &QAbstractButton::clicked, this, &DataLinkDialog::btsqliteClick);
    connect(bttestar, &QAbstractButton::clicked, this, &DataLinkDialog::bttestarClick);
    connect(btgravar, &QAbstractButton::clicked, this, &DataLinkDialog::btgravarClick);
    connect(btclose, &QAbstractButton::clicked, this, &DataLinkDialog::btcloseClick);
    ShowEngine(DataLinkFields::Engine::SqlServer);
    FormCreate();
    // The heading is sized to the text it shows once translated; a long one is set smaller.
    for (int px = 27; px >= 16; --px) {
        // For a dialog 640 px wide and a heading at x = 24, the text with its 4 px extra may take
        // 640 - 24 - 8 = 608 px. A text still too wide at 16 px leaves the loop with that size,
        // and std::min below holds the label to the 608 px.
        descricao->setFont(Tahoma(px, true));
        if (descricao->sizeHint().width() + 4 <= width() - descricao->x() - 8) break;
    }
    descricao->resize(std::min(descricao->sizeHint().width() + 4, width() - descricao->x() - 8),
                      descricao->sizeHint().height() + 4);
}

void DataLinkDialog::FormCreate() {
    WindowLanguageStep(this);
}

void DataLinkDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again. Without this guard a later one would
    // read the file anew and overwrite what has been typed.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void DataLinkDialog::FormShow() {
    // The file is read on the database thread: the working folder may lie on a slow disk or the network.
    SetBusy(true);
    // The dialog may be closed and destroyed while the job runs. The QPointer then turns null and
    // the reply leaves at once; the job itself uses only its copy of the path.
    QPointer<DataLinkDialog> self(this);
    db_.Post(
        [path = path_](DatabaseSession&) {
            FileRead read;
            read.exists = QFileInfo::exists(path);
            // A missing file is no error: it returns with exists false and an empty error, which
            // the reply answers with the NewFile message.
            if (!read.exists) return read;
            try {
                read.fields = FieldsOfInitString(ReadDataLinkFile(path));
            } catch (const DataLinkError& e) {
                read.error = QString::fromUtf8(e.what());
            }
            return read;
        },
        [self](Outcome<FileRead> outcome) {
            if (!self) return;
            self->SetBusy(false);
            const QString name = QFileInfo(self->path_).fileName();
            // The order of the tests matters: outcome.value is looked at only once Ok() holds, and
            // error comes before exists because a file that failed to read does exist.
            if (!outcome.Ok() || !outcome.value->error.isEmpty()) {
                const QString why = outcome.Ok() ? outcome.value->error : outcome.error;
                LogWarning(u"cannot read the data link: "_qs + why);
                self->ShowStatus(WithDetail(UdlText(UdlMessages::Unreadable).arg(name), why));
            } else if (!outcome.value->exists) {
                LogInfo(QStringLiteral("data link %1 does not exist yet: saving writes it").arg(self->path_));
                self->ShowStatus(UdlText(UdlMessages::NewFile).arg(name));
            } else {
                // Kept whole, since Fields() starts from it. With a missing or unreadable file
                // read_ keeps its default values.
                self->read_ = outcome.value->fields;
                self->ShowFields(self->read_);
                LogInfo(u"data link read: "_qs + self->path_);
            }
            emit self->fileRead();
        });
}

// Setting cencriptar also enables or disables cconfiar through its toggled signal. ShowEngine
// comes last, as it decides which of the filled fields are seen and which one gets the focus.
void DataLinkDialog::ShowFields(const DataLinkFields& f) {
    eservidor->setText(f.server);
    ebase->setText(f.database);
    eutilizador->setText(f.user);
    epalavra->setText(f.password);
    eficheiro->setText(f.sqliteFile);
    cencriptar->setChecked(f.encrypt);
    cconfiar->setChecked(f.trustServerCertificate);
    ShowEngine(f.engine);
}

// Checks the engine's button, shows its fields and hides the other engine's. Hidden fields keep
// their text, so changing the engine and back loses nothing typed. setChecked does not emit
// clicked, so the click slots that call this method are not entered again.
void DataLinkDialog::ShowEngine(DataLinkFields::Engine engine) {
    const bool sqlite = engine == DataLinkFields::Engine::Sqlite;
    (sqlite ? btsqlite : btsqlserver)->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{lservidor, eservidor, lbase, ebase, lutilizador, eutilizador,
                                                      lpalavra, epalavra, cencriptar, cconfiar})
        w->setVisible(!sqlite);
    lficheiro->setVisible(sqlite);
    eficheiro->setVisible(sqlite);
    (sqlite ? eficheiro : eservidor)->setFocus();
}

DataLinkFields DataLinkDialog::Fields() const {
    // Starts from what the file held, so that settings without a widget here survive a save; the
    // lines below replace only what the form shows.
    DataLinkFields f = read_;
    f.engine = btsqlite->isChecked() ? DataLinkFields::Engine::Sqlite : DataLinkFields::Engine::SqlServer;
    // Names are taken without the spaces a finger leaves at their ends; a login is taken as typed.
    f.server = eservidor->text().trimmed();
    f.database = ebase->text().trimmed();
    f.user = eutilizador->text();
    f.password = epalavra->text();
    f.sqliteFile = eficheiro->text().trimmed();
    f.encrypt = cencriptar->isChecked();
    f.trustServerCertificate = cconfiar->isChecked();
    return f;
}

// An empty result means the reason is already on the status line, so callers just return. The
// emptiness checks see the values as Fields() gives them: a server of three spaces is trimmed and
// counts as missing, while a user of one space is kept and counts as given. User and password both
// empty pass as a Windows login.
std::optional<QString> DataLinkDialog::CheckedInitString() {
    const DataLinkFields f = Fields();
    if (f.engine == DataLinkFields::Engine::SqlServer && f.server.isEmpty()) {
        ShowStatus(UdlText(UdlMessages::NoServer));
        eservidor->setFocus();
        return std::nullopt;
    }
    // Without a user the file names a Windows login, which takes no password: a password alone would be lost.
    if (f.engine == DataLinkFields::Engine::SqlServer && f.user.isEmpty() && !f.password.isEmpty()) {
        ShowStatus(UdlText(UdlMessages::NoUser));
        eutilizador->setFocus();
        return std::nullopt;
    }
    if (f.engine == DataLinkFields::Engine::Sqlite && f.sqliteFile.isEmpty()) {
        ShowStatus(UdlText(UdlMessages::NoFile));
        eficheiro->setFocus();
        return std::nullopt;
    }
    try {
        return InitStringOfFields(f);
    } catch (const DataLinkError& e) {
        ShowStatus(WithDetail(UdlText(UdlMessages::BadSettings), QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

// Called with true before a job is posted and with false first thing in its reply. The fields and
// the close button stay usable meanwhile, so a reply must not assume that the form still holds the
// values its job was given.
void DataLinkDialog::SetBusy(bool busy) {
    busy_ = busy;
    pbusy->setVisible(busy);
    bttestar->setEnabled(!busy);
    btgravar->setEnabled(!busy);
}

void DataLinkDialog::ShowStatus(const QString& text) {
    lestado->setText(text);
}

void DataLinkDialog::btsqlserverClick() {
    ShowEngine(DataLinkFields::Engine::SqlServer);
}

void DataLinkDialog::btsqliteClick() {
    ShowEngine(DataLinkFields::Engine::Sqlite);
}

void DataLinkDialog::bttestarClick() {
    // Disabling the button stops only clicks on it; the slot is public and can be called directly,
    // so it checks for itself.
    if (busy_) return;
    const std::optional<QString> init = CheckedInitString();
    if (!init) return;
    SetBusy(true);
    ShowStatus(UdlText(UdlMessages::Testing));
    QPointer<DataLinkDialog> self(this);
    // Job and reply each take a copy of the init string. The digest kept below is thus of the
    // string that was tested, even if the fields were edited while the test ran.
    db_.Post([init = *init](DatabaseSession&) { return CheckLogin(init); },
             [self, init = *init](Outcome<LoginCheck> outcome) {
                 if (!self) return;
                 self->SetBusy(false);
                 LoginCheck check;
                 if (outcome.Ok()) {
                     check = *outcome.value;
                 } else {
                     // A job that failed without an answer is turned into a LoginCheck, so the
                     // log, the status line and the signal below handle both cases alike.
                     check.problem = LoginProblem::Other;
                     check.detail = outcome.error;
                 }
                 const QString where = check.where.isEmpty() ? QString() : check.where + u": "_qs;
                 if (check.Ok()) {
                     self->testedWell_ = TestedDigest(init);
                     LogInfo(u"data link test: "_qs + where + QLatin1StringView(LogWord(check.problem)));
                 } else {
                     // Any failed test forgets the earlier good one, so Return tests again even if
                     // the fields go back to the values that had connected.
                     self->testedWell_.clear();
                     // The driver's words may quote a value (a database's name): the log gets them scrubbed.
                     LogWarning(u"data link test: "_qs + where + QLatin1StringView(LogWord(check.problem)) + u": "_qs +
                                ScrubQuotedValues(check.detail));
                 }
                 self->ShowStatus(WithDetail(PlainWords(check), check.detail));
                 emit self->tested(check.Ok());
             });
}

void DataLinkDialog::btgravarClick() {
    if (busy_) return;
    const std::optional<QString> init = CheckedInitString();
    if (!init) return;
    SetBusy(true);
    // Set beside busy_ because closing is refused only during a save; a read or a test can be left
    // behind.
    saving_ = true;
    QPointer<DataLinkDialog> self(this);
    db_.Post(
        [path = path_, init = *init, asRoot = asRoot_](DatabaseSession&) {
            // The description is taken from the file after writing, so the log line tells what the
            // file now holds.
            WriteDataLinkFile(path, init, asRoot);
            return DescribeDataLink(path);
        },
        [self](Outcome<QString> outcome) {
            if (!self) return;
            // Has to be cleared before the close() below, as closeEvent refuses to close while it
            // is set.
            self->saving_ = false;
            self->SetBusy(false);
            if (!outcome.Ok()) {
                LogError(outcome.error);
                self->ShowStatus(
                    WithDetail(UdlText(UdlMessages::SaveError).arg(QFileInfo(self->path_).fileName()), outcome.error));
                // After a failed write the dialog stays open with its fields as they were, ready
                // for another try.
                return;
            }
            LogInfo(QStringLiteral("data link written: %1 (%2)").arg(self->path_, *outcome.value));
            // Emitted before close(), so RunDataLinkDialog has noted the success before the dialog
            // goes.
            emit self->saved();
            self->close();
        },
        DatabaseThread::AtClose::Run);
}

void DataLinkDialog::btcloseClick() {
    close();
}

void DataLinkDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // Goes through close() so that closeEvent can hold the dialog open during a save.
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A field lets Return through to the dialog, and so does a button.
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) {
            // The check boxes are QAbstractButtons too, so Return on one of them toggles its mark.
            if (button->isEnabled()) button->click();
        } else if (!busy_) {
            // Values that tested well as they stand are saved; any others are tested first.
            std::optional<QString> now;
            // Fields that make no init string leave now empty. That leads to bttestarClick, which
            // shows the reason, so nothing is reported here.
            try {
                now = InitStringOfFields(Fields());
            } catch (const DataLinkError&) {
            }
            // An empty testedWell_ means that no good test stands. Example: after a good test,
            // changing one letter of the server gives another digest and Return tests; putting the
            // letter back gives the same digest and Return saves.
            if (now && !testedWell_.isEmpty() && TestedDigest(*now) == testedWell_)
                btgravarClick();
            else
                bttestarClick();
        }
        // Return is done with here and does not reach QDialog, whose own handling would press the
        // dialog's default button.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void DataLinkDialog::closeEvent(QCloseEvent* event) {
    // A save on its way ends with the dialog: it closes by itself once written.
    if (saving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The language is set before the dialog is built, since its texts are read during construction.
// The worker is declared before the dialog because the dialog keeps a reference to it.
int RunDataLinkDialog(const QString& path, bool asRoot) {
    const LanguageSelection language = SelectLanguage(QCoreApplication::applicationDirPath());
    InstallPlatformTranslation(language.countryCode);
    bool saved = false;
    DatabaseThread worker;
    // The dialog destroys itself once closed, which makes this pointer null; the delete below then
    // does nothing. It matters when the event loop ends with the dialog still there.
    QPointer<DataLinkDialog> dialog = new DataLinkDialog(worker, path);
    dialog->SaveAsRoot(asRoot);
    QObject::connect(dialog, &DataLinkDialog::saved, [&saved] { saved = true; });
    dialog->show();
    QApplication::exec();
    delete dialog.data(); // before its worker goes
    return saved ? 0 : 1;
}
