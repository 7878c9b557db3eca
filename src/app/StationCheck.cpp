/*
 * Checks a station from the command line and prints one marked line per finding, with details and
 * remedies below it. Settings, keys, language, database, printer and sound are checked in turn,
 * and a failure in one group does not keep the next from running. Calls that may hang run on
 * another thread under a time limit, through Within for single calls and OnDatabase for work on a
 * database thread. The settings loaded first supply the printer's path later. Failures make the
 * exit status 1, and a call left running makes the process end without waiting for its thread.
 */
#include "app/StationCheck.h"

#include "app/Application.h"
#include "app/LanguageExport.h"
#include "app/ProgramExit.h"
#include "db/DatabaseThread.h"
#include "db/LoginCheck.h"
#include "db/StatementProbe.h"
#include "ui/KeyMap.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/TicketPrinter.h"
#include "kitchen/TicketSpooler.h"
#include "platform/DataLinkReport.h"
#include "platform/Log.h"
#include "platform/ProfileIni.h"
#include "platform/TonePlayer.h"
#include "translation/LanguagePacks.h"
#include "translation/Translators.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeySequence>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace {

using std::chrono::milliseconds;

// A relative name, so it is looked for in the working directory, not beside the program.
const QString kDataLink = u"Petisco.UDL"_qs;
// Two files can bear this name: the one in the working directory gives settings and keys, the one
// beside the program chooses the language.
const QString kSettings = u"Fornalha.ini"_qs;
// A value read from a line cannot hold a line break: a default of "\n\x01" marks an absent entry.
const QString kAbsent = u"\n\x01"_qs;
// What a call may take beyond its own timeout before it counts as not answering.
constexpr milliseconds kGrace{2000};
// The sound device's open is non-blocking; a sound server that does not answer still ends the check.
constexpr milliseconds kSoundLimit{5000};

// A worker of the check was still inside a call at its time limit: the program ends without waiting for it.
std::atomic<bool> gLeftBehind{false};

// Runs work on a thread of its own and waits at most `limit` for it; nothing when it did not end in time (the
// thread is then left to its call).
template <class R, class Work>
std::optional<R> Within(milliseconds limit, Work work) {
    // Shared by the waiting thread and the worker through a shared_ptr, because a worker given up
    // at the limit still writes here after Within has returned.
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> result;
    };
    auto state = std::make_shared<State>();
    // Work runs without the mutex, which is taken only to store the result, so the waiter can time
    // out while the call hangs. Work must report failure through its result: an exception leaving
    // a thread function ends the process.
    std::thread worker([state, work = std::move(work)]() mutable {
        R result = work();
        const std::lock_guard lock(state->mutex);
        // The outer optional holds a value from here on even when R is itself an empty optional,
        // as it is for a sound device that opened.
        state->result.emplace(std::move(result));
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    // The predicate covers a result stored before the wait began as well as wake-ups without one.
    // It turns false only when the limit passed with nothing stored.
    if (!state->done.wait_for(lock, limit, [&] { return state->result.has_value(); })) {
        lock.unlock();
        // Destroying a thread object that is still joinable would terminate the process, so the
        // worker is detached before returning.
        worker.detach();
        // Read at the very end by RunStationCheck, which then has the process end without tearing
        // down libraries the worker may be using.
        gLeftBehind = true;
        return std::nullopt;
    }
    R result = std::move(*state->result);
    lock.unlock();
    // The result is already stored, so the worker has only its last few steps left and this wait
    // is short.
    worker.join();
    return result;
}

// Runs work on the database thread and waits at most `limit` for its answer; nothing when none came in time.
template <class Work>
auto OnDatabase(DatabaseThread& db, Work work, milliseconds limit)
    -> std::optional<Outcome<std::invoke_result_t<Work&, DatabaseSession&>>> {
    using R = std::invoke_result_t<Work&, DatabaseSession&>;
    // Two levels of answer: an empty outer optional means the limit passed, while an Outcome
    // inside is a reply that may itself be an error. It is shared because the callback may come
    // after this function has returned.
    auto answer = std::make_shared<std::optional<Outcome<R>>>();
    QEventLoop loop;
    // Turns null when the loop is destroyed, so a late callback stores its answer and does not
    // touch a loop that is gone.
    QPointer<QEventLoop> waiting(&loop);
    // Nothing here is locked, so the callback has to run on the thread that waits in the loop.
    db.Post(std::move(work), [answer, waiting](Outcome<R> outcome) {
        *answer = std::move(outcome);
        if (waiting) waiting->quit();
    });
    // The loop is the timer's context object, so a timer still pending when the answer comes first
    // is dropped with the loop.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // An answer that is already there must skip the loop: a quit made before exec has no effect,
    // and the wait would last the whole limit.
    if (!answer->has_value()) loop.exec();
    // Unlike Within, a timeout here does not set gLeftBehind. FinishProgram asks DatabaseThread
    // itself whether a thread was abandoned.
    return *answer;
}

// Takes milliseconds and formats them with LogDuration, so limits appear in the same form as the
// measured times beside them.
QString Seconds(milliseconds limit) {
    return LogDuration(limit.count());
}

// The values index the mark texts in Report::Check, so the order here and there must agree.
enum class Mark { Ok, Warn, Fail };

// The report on standard output, written line by line as the checks go.
class Report {
public:
    // Counts the finding and prints it, with the remedy directly below. A check whose details
    // should come before the remedy leaves fix empty and calls Fix itself afterwards, as Language
    // does.
    void Check(Mark mark, const QString& text, const QString& fix = {}) {
        static const char* const kMarks[] = {"[ ok ] ", "[warn] ", "[FAIL] "};
        // The comparison adds 1 or 0, so an Ok line changes neither count.
        failures_ += mark == Mark::Fail;
        warnings_ += mark == Mark::Warn;
        Print(QLatin1StringView(kMarks[static_cast<int>(mark)]) + text);
        if (!fix.isEmpty()) Fix(fix);
    }
    // What mends the check above, after its details.
    void Fix(const QString& fix) { Print(u"       fix: "_qs + fix); }
    // A line that belongs to the check above it.
    void Detail(const QString& text) { Print(u"         "_qs + text); }
    // Flushed after each line, so the report is visible up to the check under way even while that
    // one uses up its time limit.
    void Print(const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
    int Failures() const { return failures_; }
    int Warnings() const { return warnings_; }

private:
    int failures_ = 0;
    int warnings_ = 0;
};

// The number is part of the result: 1 gives "1 warning", while 0 and 2 give "0 warnings" and "2
// warnings".
QString Plural(int n, const char* one, const char* many) {
    return QString::number(n) + u' ' + QLatin1StringView(n == 1 ? one : many);
}

// ---- settings ----------------------------------------------------------------------------------

// How the program reads a key of [OPCOES]: a number (any text that reads as the same number), or a text that
// must be one the program takes as it is.
enum class Kind { Number, Exact };

// One row of the settings table. The value is what the loaded settings hold, written as text so
// that it can be compared with the file's entry.
struct Setting {
    const char* key;
    Kind kind;
    QString value; // in effect
};

// Whether the value written reads as the value in effect, as LoadMonitorSettings reads it.
bool ReadsAsWritten(const Setting& s, const QString& written) {
    // Compared character by character, so a switch in effect as "0" but written as "no" counts as
    // misread.
    if (s.kind == Kind::Exact) return written == s.value;
    // A text that is no number gives the fallback, whatever the fallback is.
    const qint32 a = ParseIntegerSetting(written, 0), b = ParseIntegerSetting(written, 1);
    // With "abc" a is 0 and b is 1, so it is no number. With "7" both are 7, and the value in
    // effect must be 7 too, which also reveals a number the loader replaced with another.
    return a == b && QString::number(a) == s.value;
}

// Turns the place back into the text its setting is written with, so that the Exact comparison can
// be made.
QString CancelPlaceText(CancelButtonPlace place) {
    switch (place) {
    case CancelButtonPlace::Hidden:
        return u"0"_qs;
    case CancelButtonPlace::AtLeft:
        return u"1"_qs;
    case CancelButtonPlace::AtRight:
        return u"2"_qs;
    }
    // Reached only by a value outside the three enumerators, which gets the text of AtLeft.
    return u"1"_qs;
}

// What mends a login that went wrong, where the problem says.
QString LoginFix(LoginProblem problem, int timeoutSeconds) {
    // Gives the remedy only; the caller words the failure. The timeout matters to the Timeout case
    // alone, which the other callers' problems ignore.
    switch (problem) {
    case LoginProblem::ServerNotFound:
        return QStringLiteral("check the server's name and port (Data Source) in %1, and that the server runs and "
                              "takes TCP connections")
            .arg(kDataLink);
    case LoginProblem::LoginRefused:
        return QStringLiteral("check User ID and Password in %1").arg(kDataLink);
    case LoginProblem::DatabaseMissing:
        return QStringLiteral("check Initial Catalog in %1, and that the user may open that database").arg(kDataLink);
    case LoginProblem::Timeout:
        return QStringLiteral("the server did not answer within %1 s: check that it runs, or raise Connect Timeout "
                              "in %2")
            .arg(timeoutSeconds)
            .arg(kDataLink);
    case LoginProblem::CertificateRefused:
        return QStringLiteral("tick Trust Server Certificate in %1 (fornalha --data-link) to take the server's "
                              "certificate as it is, or install the authority that signed it on this station (its "
                              ".crt file in /usr/local/share/ca-certificates, then update-ca-certificates)")
            .arg(kDataLink);
    case LoginProblem::FileMissing:
    case LoginProblem::NotADatabase:
    case LoginProblem::NoKitchenTables:
        return QStringLiteral("Data Source in %1 must name the kitchen's SQLite database (relative to this folder)")
            .arg(kDataLink);
    // No general remedy fits these. The empty text makes Report::Check leave out the fix line.
    case LoginProblem::None:
    case LoginProblem::BadSettings:
    case LoginProblem::Other:
        break;
    }
    return {};
}

// Whether the link to SQL Server is encrypted, as the data link asks.
QString EncryptionText(const ConnectionPlan& plan) {
    // Tested first, because whether the certificate is checked only matters on an encrypted link.
    if (!plan.encrypted) return u"encryption: not asked for (Use Encryption for Data in the data link)"_qs;
    if (!plan.certificateChecked)
        return u"encryption: required; the server's certificate is taken as it is (Trust Server Certificate)"_qs;
    return u"encryption: required; the server's certificate is checked against this station's authorities"_qs;
}

// Holds what the checks share: the report with its counts, and the settings that Settings loads
// and Printer reads. Make it after the application object, which applicationDirPath needs.
class StationCheck {
public:
    int Run();

private:
    void Settings();
    void Keys();
    void Language();
    void Database();
    // The steps of Database; each reports its own outcome, and false stops the checks after it.
    bool DataLink(QString& init, ConnectionPlan& plan);
    bool Login(const QString& init, const ConnectionPlan& plan, milliseconds loginLimit);
    bool OpenForStatements(DatabaseThread& db, milliseconds loginLimit);
    bool Server(DatabaseThread& db);
    void Statements(DatabaseThread& db);
    void Printer();
    void Sound();

    Report report_;
    MonitorSettings settings_;
    const QString exeDir_ = QCoreApplication::applicationDirPath();
};

// Runs the groups in a fixed order and turns the counts into the exit status: any failure gives 1,
// while warnings alone still give 0.
int StationCheck::Run() {
    const QString version = QCoreApplication::applicationVersion();
    report_.Print(QStringLiteral("Fornalha %1 station check in %2 (program in %3)")
                      .arg(version, QDir::currentPath(), exeDir_));
    // Has to come before Printer, which takes the printer's path from the settings loaded here.
    Settings();
    Keys();
    Language();
    Database();
    Printer();
    Sound();
    // The summary names both counts as soon as either is above zero, for example "Result: 0
    // failed, 2 warnings".
    if (report_.Failures() == 0 && report_.Warnings() == 0)
        report_.Print(u"Result: every check passed"_qs);
    else
        report_.Print(u"Result: "_qs + Plural(report_.Failures(), "failed", "failed") + u", "_qs +
                      Plural(report_.Warnings(), "warning", "warnings"));
    return report_.Failures() > 0 ? 1 : 0;
}

// Loads the settings as the monitor does, then reads the same entries as raw text and compares the
// two. This shows what is in effect, where it comes from and which entries were not taken as
// written.
void StationCheck::Settings() {
    const QString path = u"./"_qs + kSettings;
    settings_ = LoadMonitorSettings(path);
    const MonitorSettings& s = settings_;
    // Built from the loaded values, not from the file. Each kind must match the way
    // LoadMonitorSettings reads that key, or correct entries would be reported as misread.
    const Setting rows[] = {
        {"Posicao inicial", Kind::Number, QString::number(s.StartPosition)},
        {"Resolucao horizontal", Kind::Number, QString::number(s.ScreenWidth)},
        {"Resolucao vertical", Kind::Number, QString::number(s.ScreenHeight)},
        {"Cor da familia", Kind::Exact, s.FamilyColours ? u"1"_qs : u"0"_qs},
        {"Tamanho da letra", Kind::Number, QString::number(s.FontSize)},
        {"Impressora", Kind::Exact, s.PrinterPath},
        {"Espacos", Kind::Number, QString::number(s.FeedLines)},
        {"Botao Cancelar", Kind::Exact, CancelPlaceText(s.CancelButton)},
        {"Centro de producao", Kind::Number, QString::number(s.ProductionCentre)},
        {"Corte", Kind::Exact, s.CutPaper ? u"1"_qs : u"0"_qs},
    };
    const IniFile ini(path);
    // A problem with the file fails, a missing file only warns, and in either case the values in
    // effect are still listed below.
    if (const QString problem = ProfileFileProblem(path); !problem.isEmpty())
        report_.Check(Mark::Fail, QStringLiteral("settings: %1: every setting is its default").arg(problem),
                      QStringLiteral("make %1 the settings file itself").arg(kSettings));
    else if (QFileInfo(path).isFile())
        report_.Check(Mark::Ok, QStringLiteral("settings: %1 in this folder, section [OPCOES]").arg(kSettings));
    else
        report_.Check(Mark::Warn,
                      QStringLiteral("settings: no %1 in this folder: every setting is its default").arg(kSettings),
                      QStringLiteral("run the monitor in the folder that holds its %1").arg(kSettings));
    // Collected while the table is printed and reported after it, because detail lines belong to
    // the check printed above them.
    QStringList misread;
    for (const Setting& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        // The marker tells an absent entry from an empty one: "Impressora=" reads as an empty text
        // and is still judged as written.
        const QString written = ini.ReadString(u"OPCOES"_qs, key, kAbsent);
        const bool absent = written == kAbsent;
        report_.Detail(key + u'=' + row.value + (absent ? u"  (default)"_qs : u"  ("_qs + kSettings + u')'));
        // Only entries present in the file can be misread; an absent one is simply at its default.
        if (!absent && !ReadsAsWritten(row, written))
            misread.append(QStringLiteral("%1=%2 in %3 is read as %1=%4").arg(key, written, kSettings, row.value));
    }
    for (const QString& text : misread) report_.Check(Mark::Warn, u"settings: "_qs + text);

    // The language is chosen by the Fornalha.ini beside the program; one in this folder is not read for it.
    const QString code = ini.ReadString(u"OPCOES"_qs, u"CountryCode"_qs, kAbsent);
    // The two paths are spelled differently even when they lead to one file. QFileInfo compares
    // the files, so running in the program's own folder gives no warning.
    if (code != kAbsent && QFileInfo(QDir(exeDir_).filePath(kSettings)) != QFileInfo(path))
        report_.Check(Mark::Warn,
                      QStringLiteral("settings: CountryCode=%1 in this folder's %2 is not read: the language comes "
                                     "from the %2 beside the program")
                          .arg(code, kSettings),
                      QStringLiteral("set CountryCode in [OPCOES] of %1").arg(QDir(exeDir_).filePath(kSettings)));
}

// Lists the keys in effect for each board operation and marks those that come from defaults.
// Trouble found while loading the map follows as warnings after the list.
void StationCheck::Keys() {
    const QString path = u"./"_qs + kSettings;
    const KeyMap keys = LoadKeyMap(path);
    const IniFile ini(path);
    report_.Check(Mark::Ok, QStringLiteral("keys: %1 in this folder, section [TECLADO]").arg(kSettings));
    // Recuperar has to stay the last operation, with the values before it running from 0 without
    // gaps; an operation added after it would be left out of the list.
    for (int k = 0; k <= static_cast<int>(BoardKey::Recuperar); ++k) {
        const auto operation = static_cast<BoardKey>(k);
        const QString entry = KeyMap::EntryName(operation);
        QStringList names;
        for (const QKeyCombination key : keys.KeysOf(operation))
            names.append(QKeySequence(key).toString(QKeySequence::PortableText));
        const bool absent = ini.ReadString(u"TECLADO"_qs, entry, kAbsent) == kAbsent;
        // An operation without any key is shown as "(off)", so it is not mistaken for an empty
        // line.
        report_.Detail(entry + u'=' + (names.isEmpty() ? u"(off)"_qs : names.join(u", "_qs)) +
                       (absent ? u"  (default)"_qs : u"  ("_qs + kSettings + u')'));
    }
    for (const QString& warning : keys.Warnings()) report_.Check(Mark::Warn, u"keys: "_qs + warning);
}

// Exports the built-in texts to a temporary file, finds the station's language file by the
// program's own rule, and compares the keys of the two. Only keys are compared, so a text left
// untranslated is not noticed.
void StationCheck::Language() {
    // The built-in texts first, before the station's language file is loaded for anything.
    QTemporaryDir scratch;
    // The temporary folder is removed when this function returns, so the exported file can be read
    // up to the last comparison.
    const QString builtIn = scratch.filePath(u"built-in.lng"_qs);
    try {
        ExportLanguageFile(builtIn);
    } catch (const std::exception& e) {
        report_.Check(Mark::Fail, u"language: the built-in texts could not be listed: "_qs + QString::fromUtf8(e.what()));
        return;
    }
    const QString beside = QDir(exeDir_).filePath(kSettings);
    // Needed only for the wording of origin: the selected code alone does not tell whether it was
    // written in the file or is the default.
    const bool chosen = IniFile(beside).ReadString(u"OPCOES"_qs, u"CountryCode"_qs, kAbsent) != kAbsent;
    // The program's own rule: the code and its file, the pack loaded as the monitor loads it.
    const LanguageSelection language = SelectLanguage(exeDir_);
    const QString origin = chosen ? QString(u"CountryCode in "_qs + beside)
                                  : QString(u"the default (no CountryCode in "_qs + beside + u')');
    const QString file = language.languageFile;
    // The settings file is looked at first because it decides the code. The first problem found
    // ends this check.
    for (const QString& path : {beside, file})
        if (const QString problem = ProfileFileProblem(path); !problem.isEmpty()) {
            report_.Check(
                Mark::Fail,
                QStringLiteral("language %1 from %2: %3, so it is not read").arg(language.countryCode, origin, problem),
                QStringLiteral("make %1 the file itself").arg(path));
            return;
        }
    // Portuguese is built in, so PT works without a file. Any other code has nothing to show but
    // the Portuguese texts, and fails.
    if (!QFileInfo(file).isFile()) {
        if (language.countryCode == u"PT"_qs)
            report_.Check(Mark::Ok, QStringLiteral("language PT from %1: the built-in Portuguese texts (no %2)")
                                        .arg(origin, QFileInfo(file).fileName()));
        else
            report_.Check(Mark::Fail,
                          QStringLiteral("language %1 from %2: its file %3 is missing, so the screens stay in "
                                         "Portuguese")
                              .arg(language.countryCode, origin, file),
                          QStringLiteral("put %1 beside the program, or set CountryCode in [OPCOES] of %2")
                              .arg(QFileInfo(file).fileName(), beside));
        return;
    }
    // Every key the built-in texts have, and none they lack, compared as the profile reads them (case aside).
    QStringList missing, unknown;
    // The sections are walked twice: over the built-in ones to find what the file lacks, then over
    // the file's own to find what it has too much of.
    const QStringList builtSections = ProfileSectionNames(builtIn);
    const QStringList fileSections = ProfileSectionNames(file);
    for (const QString& section : builtSections) {
        const QStringList have = ProfileSectionKeys(section, file);
        for (const QString& key : ProfileSectionKeys(section, builtIn))
            if (!have.contains(key, Qt::CaseInsensitive)) missing.append(u'[' + section + u"] "_qs + key);
    }
    for (const QString& section : fileSections) {
        // For a section the program does not have, the expected list stays empty, so each key in
        // it is reported as unknown.
        const bool known = builtSections.contains(section, Qt::CaseInsensitive);
        const QStringList expected = known ? ProfileSectionKeys(section, builtIn) : QStringList();
        for (const QString& key : ProfileSectionKeys(section, file))
            if (!expected.contains(key, Qt::CaseInsensitive)) unknown.append(u'[' + section + u"] "_qs + key);
    }
    const QString head = QStringLiteral("language %1 from %2: %3").arg(language.countryCode, origin, file);
    if (missing.isEmpty() && unknown.isEmpty()) {
        report_.Check(Mark::Ok, head + u", every text of the program and no other"_qs);
        return;
    }
    // Only the parts that apply are joined, for example "2 texts missing (shown in Portuguese), 1
    // key the program does not know".
    QStringList findings;
    if (!missing.isEmpty())
        findings.append(Plural(static_cast<int>(missing.size()), "text", "texts") + u" missing (shown in Portuguese)"_qs);
    if (!unknown.isEmpty())
        findings.append(Plural(static_cast<int>(unknown.size()), "key", "keys") + u" the program does not know"_qs);
    report_.Check(Mark::Warn, head + u": "_qs + findings.join(u", "_qs));
    for (const QString& key : missing) report_.Detail(u"missing "_qs + key);
    for (const QString& key : unknown) report_.Detail(u"unknown "_qs + key);
    // Printed on its own after the lists, because a remedy passed to Check would stand above them.
    report_.Fix(u"compare with a complete file the program writes: fornalha --export-language NEW.lng"_qs);
}

// Each step needs the one before it, so the first that returns false ends the group. DataLink
// fills init and plan for the later steps.
void StationCheck::Database() {
    QString init;
    ConnectionPlan plan;
    if (!DataLink(init, plan)) return;
    // The login tried once as the monitor makes it, and what went wrong named; then the connection the statements
    // are checked on.
    const milliseconds loginLimit = std::chrono::seconds(plan.loginTimeoutSeconds) + kGrace;
    if (!Login(init, plan, loginLimit)) return;
    // Made only after the trial login has succeeded, and used for all the steps that follow.
    DatabaseThread db;
    if (!OpenForStatements(db, loginLimit)) return;
    if (!Server(db)) return;
    Statements(db);
}

// Reads the data link file and plans the connection from it. False means that init and plan are
// not to be used.
bool StationCheck::DataLink(QString& init, ConnectionPlan& plan) {
    try {
        init = ReadDataLinkFile(kDataLink);
        plan = PlanConnection(init, InstalledOdbcDrivers());
    } catch (const DataLinkError& e) {
        // One that is there but is no regular file (a FIFO, a device) is told apart from a missing one.
        const QFileInfo there(kDataLink);
        // Three cases share this line: no such file, something there that is no regular file, and
        // a regular file that was refused. The last has no remedy here beyond the error's own
        // text.
        report_.Check(
            Mark::Fail, u"data link: "_qs + QString::fromUtf8(e.what()),
            !there.exists() ? QStringLiteral("put the data link %1 in this folder").arg(kDataLink)
            : !there.isFile()
                ? QStringLiteral("replace %1 with the data link file itself (fornalha --data-link writes one)")
                      .arg(kDataLink)
                : QString());
        report_.Detail(u"no login, server or statement checked without a data link"_qs);
        return false;
    }
    bool hasPassword = false;
    // Only the wording of the report line depends on this, so a text that cannot be parsed counts
    // as having no password and the check goes on.
    try {
        hasPassword = !ParseInitString(init).value(u"password"_qs).isEmpty();
    } catch (const DataLinkError&) {
    }
    report_.Check(Mark::Ok, QStringLiteral("data link %1: %2%3")
                                .arg(kDataLink, DescribeConnection(init, plan),
                                     hasPassword ? u", a password (not shown)"_qs : QString()));
    if (plan.engine == ConnectionPlan::Engine::SqlServer) report_.Detail(EncryptionText(plan));
    // The mode is printed in octal behind a fixed 0, so a stored 420 appears as 0644. This counts
    // as a failure but does not stop the login, since the data link still works.
    if (const std::optional<ExposedPassword> exposed = FindExposedPassword(kDataLink))
        report_.Check(Mark::Fail,
                      QStringLiteral("data link %1: other users can read its password (mode 0%2)")
                          .arg(kDataLink, QString::number(exposed->mode, 8)),
                      ExposedPasswordFix(*exposed));
    return true;
}

// Makes one login on a thread of its own and reports its duration, or the problem with its remedy.
bool StationCheck::Login(const QString& init, const ConnectionPlan& plan, milliseconds loginLimit) {
    // Init is captured by copy because a login past its limit goes on after this function has
    // returned. The clock starts inside the worker, so the time covers the login alone.
    const auto login = Within<std::pair<LoginCheck, qint64>>(loginLimit, [init] {
        QElapsedTimer timer;
        timer.start();
        LoginCheck check = CheckLogin(init);
        return std::make_pair(check, timer.elapsed());
    });
    // No result at all, as opposed to a login that reported its own timeout. Both get the same
    // remedy.
    if (!login) {
        report_.Check(Mark::Fail, QStringLiteral("login: no answer within %1").arg(Seconds(loginLimit)),
                      LoginFix(LoginProblem::Timeout, plan.loginTimeoutSeconds));
        return false;
    }
    const auto& [check, took] = *login;
    // Taken before the general failure because its headline names two possible causes, with the
    // driver's own words on a line below.
    if (check.problem == LoginProblem::CertificateRefused) {
        report_.Check(Mark::Fail,
                      QStringLiteral("login: the server's certificate was refused, or the server offers no encryption "
                                     "(%1)")
                          .arg(LogDuration(took)),
                      LoginFix(check.problem, plan.loginTimeoutSeconds));
        report_.Detail(check.detail);
        return false;
    }
    if (!check.Ok()) {
        report_.Check(Mark::Fail, QStringLiteral("login: %1 (%2)").arg(check.detail, LogDuration(took)),
                      LoginFix(check.problem, plan.loginTimeoutSeconds));
        return false;
    }
    report_.Check(Mark::Ok, QStringLiteral("login: %1 (time limit %2 s)").arg(LogDuration(took)).arg(plan.loginTimeoutSeconds));
    return true;
}

// Opens the connection that the later steps use through the session. Success prints nothing, since
// Login has already reported it; only a failure gets a line.
bool StationCheck::OpenForStatements(DatabaseThread& db, milliseconds loginLimit) {
    const auto opened = OnDatabase(
        db,
        [](DatabaseSession& s) {
            // Has to be set before Open, so that the connection is asked to be read-only when it
            // is made.
            s.dm.cn.SetReadOnly(true);
            s.dm.cn.Open(kDataLink);
            return true;
        },
        loginLimit);
    // Either no answer came or the answer is an error, so the error text may be read only after
    // opened has been tested.
    if (!opened || !opened->Ok()) {
        report_.Check(Mark::Fail, u"login for the statements: "_qs +
                                      (opened ? opened->error : u"no answer within "_qs + Seconds(loginLimit)));
        return false;
    }
    return true;
}

// Returns false only when no answer came, because the database thread is then still inside that
// call. An error counts as a failure, yet the statements are still tried.
bool StationCheck::Server(DatabaseThread& db) {
    const milliseconds queryLimit = std::chrono::seconds(kQueryTimeoutSeconds) + kGrace;
    const auto version = OnDatabase(db, [](DatabaseSession& s) { return ServerVersion(s.dm.cn); }, queryLimit);
    if (!version) {
        report_.Check(Mark::Fail, QStringLiteral("server: no answer within %1").arg(Seconds(queryLimit)));
        return false;
    }
    if (version->Ok())
        report_.Check(Mark::Ok, u"server: "_qs + *version->value);
    else
        report_.Check(Mark::Fail, u"server: "_qs + version->error);
    return true;
}

// Probes the catalogue's statements one by one on the open connection. A statement with an error
// is reported and the next is tried, but one without an answer ends the list.
void StationCheck::Statements(DatabaseThread& db) {
    // The reads first, then the writes once the server has shown that it keeps a batch under NOEXEC from running.
    std::vector<const StatementDef*> order;
    // Two passes over the catalogue, first taking the reads and then the writes; entries without
    // lines are left out. The pointers require the catalogue to outlive this function's use of
    // them.
    for (const bool reads : {true, false})
        for (const StatementDef& def : StatementCatalogue())
            if (!def.lines.empty() && OnlyReads(def) == reads) order.push_back(&def);
    const milliseconds limit = std::chrono::seconds(kQueryTimeoutSeconds) + kGrace;
    bool writesChecked = false;
    for (const StatementDef* def : order) {
        const QString name = QString::fromUtf8(def->name);
        const bool reads = OnlyReads(*def);
        // Entered once, at the first write. A catalogue without writes never puts the question to
        // the server.
        if (!reads && !writesChecked) {
            writesChecked = true;
            const auto honours = OnDatabase(db, [](DatabaseSession& s) { return ServerHonoursNoexec(s.dm.cn); }, limit);
            // The order of the tests matters: the value may be read only once an answer has come
            // and is no error. An empty text means the writes may be probed.
            const QString why = !honours            ? u"no answer within "_qs + Seconds(limit)
                                : !honours->Ok()    ? honours->error
                                : !*honours->value ? u"the server does not honour SET NOEXEC (a batch under it "
                                                     "returned a row)"_qs
                                                   : QString();
            if (!why.isEmpty()) {
                // Each write is guarded in its batch as well; a server that ran what NOEXEC should have kept from
                // running is not given them at all.
                report_.Check(!honours || !honours->Ok() ? Mark::Fail : Mark::Warn,
                              u"writes: not checked: "_qs + why);
                // Nothing is skipped but writes, because all the reads stand before the first
                // write.
                return;
            }
        }
        const QString head = (reads ? u"read  "_qs : u"write "_qs) + name + u": "_qs;
        // The pointer is captured by value, since the probe may still be running after this turn
        // of the loop has ended.
        const auto probe = OnDatabase(db, [def](DatabaseSession& s) { return ProbeStatement(s.dm.cn, *def); }, limit);
        if (!probe) {
            report_.Check(Mark::Fail, head + QStringLiteral("no answer within %1").arg(Seconds(limit)));
            report_.Detail(u"the statements after it were not checked"_qs);
            return;
        }
        // Two kinds of error are told apart: the call itself failed, or it ran and found that the
        // statement does not compile.
        if (!probe->Ok())
            report_.Check(Mark::Fail, head + probe->error);
        else if (!probe->value->ok)
            report_.Check(Mark::Fail, head + probe->value->error);
        else if (reads)
            report_.Check(Mark::Ok, head + u"compiles, "_qs +
                                        Plural(static_cast<int>(probe->value->columns.size()), "column", "columns"));
        else
            report_.Check(Mark::Ok, head + u"compiles (not run)"_qs);
    }
}

// Tries the configured printer under the deadline a ticket has, so a printer that passes here has
// answered within a ticket's time.
void StationCheck::Printer() {
    const QString path = settings_.PrinterPath;
    // CheckPrinter gets the deadline without the grace, so this longer limit is reached only when
    // a call does not keep to its own deadline.
    const milliseconds limit = kTicketDeadline + kTicketGrace;
    const auto check = Within<std::pair<PrinterCheck, qint64>>(limit, [path] {
        QElapsedTimer timer;
        timer.start();
        PrinterCheck result = CheckPrinter(path, kTicketDeadline);
        return std::make_pair(result, timer.elapsed());
    });
    // Shared by both failures below, whether the printer gave no answer or an error.
    const QString fix = QStringLiteral("set Impressora in [OPCOES] of %1 to the printer's device, file or "
                                       "tcp://HOST:PORT")
                            .arg(kSettings);
    if (!check) {
        report_.Check(Mark::Fail, QStringLiteral("printer %1: no answer within %2").arg(path, Seconds(limit)), fix);
        return;
    }
    const auto& [result, ms] = *check;
    // The kind of printer may be empty when the check failed early; its prefix and colon are then
    // left out.
    if (!result.ok) {
        report_.Check(Mark::Fail,
                      QStringLiteral("printer %1: %2%3 (%4)")
                          .arg(path, result.what.isEmpty() ? QString() : result.what + u": "_qs, result.error,
                               LogDuration(ms)),
                      fix);
        return;
    }
    // Chosen by comparing texts, so these names must match those CheckPrinter gives. A kind not
    // listed gets the last wording.
    const QString how = result.what == u"network printer"_qs ? u"connected and closed"_qs
                        : result.what == u"file to be made"_qs ? u"its folder takes new files"_qs
                        : result.what == u"FIFO"_qs
                            ? u"opened for writing and closed, nothing written: its reader sees an end of file, as "
                              "after each ticket"_qs
                            : u"opened for writing and closed, nothing written"_qs;
    report_.Check(Mark::Ok, QStringLiteral("printer %1: %2, %3 (%4)").arg(path, result.what, how, LogDuration(ms)));
}

// Tones are not needed to run the board, so nothing here goes beyond a warning and the exit status
// stays unaffected.
void StationCheck::Sound() {
    const QString device = u"default"_qs;
    // The result has two levels: an outer empty value means no answer in time, an inner text is
    // the error, and an inner empty value means the device opened.
    const auto error = Within<std::optional<QString>>(kSoundLimit, [device] { return TrySoundDevice(device); });
    if (!error)
        report_.Check(Mark::Warn, QStringLiteral("sound device \"%1\": no answer within %2: tones may stay off")
                                      .arg(device, Seconds(kSoundLimit)));
    else if (*error)
        report_.Check(Mark::Warn, QStringLiteral("sound device \"%1\": %2: tones are off").arg(device, **error));
    else
        report_.Check(Mark::Ok, QStringLiteral("sound device \"%1\": opened and closed").arg(device));
}

} // namespace

// Takes the option only when it is the sole argument. The count is tested first, so argv[1] is
// there to compare; "--check" with a further argument gives false.
bool IsStationCheckCommand(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], "--check") == 0;
}

// Sets up the application without a display, runs the checks and leaves through FinishProgram,
// which may end the process and not return.
int RunStationCheck(int& argc, char** argv) {
    // No window is shown, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform while this object is made, so the variable has to be set before it.
    // The object keeps a reference to argc, hence the reference parameter.
    FornalhaApplication app(argc, argv);
    // Comes after the application object, whose constructor takes the locale from the environment
    // on Unix. Numbers handled by C functions then keep the point as decimal sign.
    std::setlocale(LC_NUMERIC, "C");
    RegisterTranslators();
    int rc = 0;
    {
        // The inner block destroys the checks and their report before FinishProgram runs.
        StationCheck check;
        rc = check.Run();
    }
    // A call still under way at its time limit was left to its thread: the libraries it is in must not be torn
    // down under it.
    return FinishProgram(rc, gLeftBehind);
}
