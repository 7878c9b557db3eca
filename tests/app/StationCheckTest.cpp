// `fornalha --check` as the real program runs it in a station's folder, without a display: on both engines a good
// kitchen, a missing column, a wrong password, a server that cannot be reached or does not answer, a printer in a
// folder that does not exist and a password others can read; which checks fail, the exit status, no password in the
// output and nothing written to the kitchen (an SQLite file not changed by a byte). A server that ignores SET NOEXEC
// is not given the writes, and a write compiled on it stays unrun all the same. Then the settings with their sources
// and the language file against the built-in texts, from a copy of the program with files of its own beside it.
#include "db/StatementCatalogue.h"
#include "db/StatementProbe.h"
#include "db/_dm.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kPassword[] = "Forno#24";    // the login fornalha-tds takes (TdsServer's default)
constexpr char kWrongPassword[] = "Errado#77";
constexpr char kSqlitePassword[] = "Segredo#5"; // SQLite ignores it; the report must not show it either

struct CheckRun {
    int status = -1;
    QString out, err;
};

// The real program's check in a folder, with no display and no platform chosen for it.
CheckRun RunCheck(const QString& folder, const QString& program = BuildPath("exe")) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(program, {u"--check"_qs});
    CheckRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "--check did not end: " << process.errorString().toStdString();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The checks that failed, each named by what comes before its first ": " ("login", "read  q_obs").
QStringList FailedChecks(const QString& out) {
    QStringList failed;
    for (const QString& line : out.split(u'\n'))
        if (line.startsWith(u"[FAIL] "_qs)) failed.append(line.mid(7).section(u": "_qs, 0, 0));
    failed.sort();
    return failed;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port on the loopback that nothing listens on.
int ClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

enum class Fault { None, MissingColumn, WrongPassword, Unreachable, Silent, AbsentPrinter, ExposedPassword, Encrypted };

struct Case {
    const char* name;
    Engine engine;
    Fault fault;
    std::vector<const char*> failed;  // the checks that must fail, and no other
    std::vector<const char*> reasons; // in the failed lines and their fixes: the server's or the system's words
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StationCheckTest : public ::testing::TestWithParam<Case> {
protected:
    TempFolder work;
    KitchenDb db{work.Path(u"cozinha.db"_qs)};

    void SetUp() override {
        const QDateTime now = QDateTime::currentDateTime();
        db.AddOrder(31, now.addSecs(-300), now.addSecs(3000), 12, 2);
        db.AddLine(31, 401, u"Bacalhau com natas"_qs, u"2"_qs, 0, 3, u"sem alho"_qs, 1);
        db.AddLine(31, 402, u"Sopa"_qs, u"1"_qs, 10, 3);
        db.Exec(u"INSERT INTO esgotados (codigo) VALUES (402)"_qs);
        db.Exec(u"INSERT INTO mensagens (data, texto) VALUES ('2026-12-16 12:00', 'ola')"_qs);
        db.Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (31)"_qs);
    }
    // Every row the catalogue's writes would touch: a write that ran changes it.
    QString Kitchen() const {
        return db.Scalar(u"SELECT (SELECT count(*) FROM pedidos) || '/' || (SELECT group_concat(id || ':' || "
                         "ifnull(status, 'null') || ':' || obs) FROM pedidosext) || '/' || (SELECT count(*) FROM "
                         "esgotados) || '/' || (SELECT count(*) FROM mensagens) || '/' || (SELECT count(*) FROM "
                         "pedidosbloqueados)"_qs)
            .toString();
    }
    void WriteLink(const QString& init, int mode) {
        work.Write(u"Petisco.UDL"_qs, WindowsDataLink(init));
        ASSERT_EQ(::chmod(QFile::encodeName(work.Path(u"Petisco.UDL"_qs)).constData(), mode), 0);
    }
};

TEST_P(StationCheckTest, ReportsWhatFails) {
    const Case& c = GetParam();
    const QString printer = c.fault == Fault::AbsentPrinter ? u"sem-pasta/ticket.txt"_qs : u"ticket.txt"_qs;
    work.Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nImpressora=" + printer.toUtf8() + "\r\n");
    if (c.fault == Fault::MissingColumn) db.Exec(u"ALTER TABLE pedidosext DROP COLUMN comentario"_qs);
    const QString kitchen = Kitchen();
    // The fixture's file is in rollback-journal mode: a look at it must leave its bytes and make no file beside it.
    ASSERT_EQ(db.Scalar(u"PRAGMA journal_mode"_qs).toString(), u"delete"_qs);
    const QByteArray bytes = FileBytes(db.File());

    std::optional<TdsServer> server;
    const int mode = c.fault == Fault::ExposedPassword ? 0644 : 0600;
    if (c.engine == Engine::Sqlite) {
        const QString file = c.fault == Fault::Unreachable ? u"falta.db"_qs : u"cozinha.db"_qs;
        WriteLink(u"Provider=SQLite;Data Source="_qs + file + u";Password="_qs + QLatin1StringView(kSqlitePassword),
                  mode);
    } else {
        server.emplace(db.File());
        QString init = server->InitString(u"cozinha"_qs, QLatin1StringView(
                                                               c.fault == Fault::WrongPassword ? kWrongPassword : kPassword));
        if (c.fault == Fault::Unreachable)
            init.replace(QStringLiteral(",%1;").arg(server->Port()), QStringLiteral(",%1;").arg(ClosedPort()));
        // fornalha-tds offers no encryption: a link that requires it is refused as a certificate would be.
        if (c.fault == Fault::Encrypted) init += u";Use Encryption for Data=True"_qs;
        if (c.fault == Fault::Silent) {
            // A server that takes the connection and never answers: the login's own timeout ends the check.
            init.replace(u"Connect Timeout=5"_qs, u"Connect Timeout=1"_qs);
            server->Signal(SIGSTOP);
        }
        WriteLink(init, mode);
    }

    const CheckRun run = RunCheck(work.Path());
    const QString all = run.out + run.err;
    SCOPED_TRACE(run.out.toStdString() + run.err.toStdString());

    QStringList expected;
    for (const char* name : c.failed) expected.append(QString::fromLatin1(name).replace(u"%printer"_qs, printer));
    expected.sort();
    EXPECT_EQ(FailedChecks(run.out), expected);
    EXPECT_EQ(run.status, expected.isEmpty() ? 0 : 1);
    QString failedLines;
    for (const QString& line : run.out.split(u'\n'))
        if (line.startsWith(u"[FAIL] "_qs) || line.startsWith(u"       fix: "_qs)) failedLines += line + u'\n';
    for (const char* reason : c.reasons)
        EXPECT_TRUE(failedLines.contains(QLatin1StringView(reason))) << "no \"" << reason << "\"";
    for (const char* secret : {kPassword, kWrongPassword, kSqlitePassword})
        EXPECT_FALSE(all.contains(QLatin1StringView(secret))) << secret << " in the output";

    // Once logged in, every statement of the catalogue is checked, the writes without running.
    const bool loggedIn = c.fault != Fault::WrongPassword && c.fault != Fault::Unreachable &&
                          c.fault != Fault::Silent && c.fault != Fault::Encrypted;
    if (c.engine == Engine::Tds) {
        EXPECT_TRUE(run.out.contains(c.fault == Fault::Encrypted
                                         ? u"encryption: required; the server's certificate is checked"_qs
                                         : u"encryption: not asked for"_qs));
    }
    for (const StatementDef& def : StatementCatalogue()) {
        if (def.lines.empty()) continue;
        const QRegularExpression line(QStringLiteral("^\\[(?: ok |FAIL)\\] (?:read  |write )%1: ").arg(QLatin1StringView(def.name)),
                                      QRegularExpression::MultilineOption);
        EXPECT_EQ(line.match(run.out).hasMatch(), loggedIn) << def.name;
    }
    EXPECT_EQ(Kitchen(), kitchen) << "the check wrote to the kitchen";
    // The check opens an SQLite kitchen itself (fornalha-tds keeps its file in a mode of its own).
    if (c.engine == Engine::Sqlite) {
        EXPECT_TRUE(FileBytes(db.File()) == bytes) << "the check changed the kitchen's file";
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(QFileInfo::exists(db.File() + QLatin1StringView(suffix))) << suffix << " beside the kitchen";
    }
    EXPECT_FALSE(QFileInfo::exists(work.Path(printer))) << "the check made the printer's file";
    EXPECT_FALSE(QFileInfo::exists(work.Path(u"sem-pasta"_qs)));
}

INSTANTIATE_TEST_SUITE_P(
    BothEngines, StationCheckTest,
    ::testing::Values(
        Case{"GoodSqlite", Engine::Sqlite, Fault::None, {}, {}},
        Case{"GoodTds", Engine::Tds, Fault::None, {}, {}},
        Case{"MissingColumnSqlite", Engine::Sqlite, Fault::MissingColumn, {"read  q_obs"}, {"comentario"}},
        Case{"MissingColumnTds", Engine::Tds, Fault::MissingColumn, {"read  q_obs"},
             {"Invalid column name 'comentario'"}},
        Case{"WrongPasswordTds", Engine::Tds, Fault::WrongPassword, {"login"},
             {"Login failed for user 'cozinha'", "fix: check User ID and Password in Petisco.UDL"}},
        Case{"MissingDatabaseFileSqlite", Engine::Sqlite, Fault::Unreachable, {"login"},
             {"falta.db does not exist", "fix: Data Source in Petisco.UDL"}},
        Case{"ClosedPortTds", Engine::Tds, Fault::Unreachable, {"login"}, {"fix: check the server's name and port"}},
        Case{"SilentServerTds", Engine::Tds, Fault::Silent, {"login"}, {"did not answer within 1 s"}},
        Case{"EncryptedLinkRefusedTds", Engine::Tds, Fault::Encrypted, {"login"},
             {"the server's certificate was refused", "fix: tick Trust Server Certificate in Petisco.UDL",
              "install the authority that signed it"}},
        Case{"AbsentPrinterSqlite", Engine::Sqlite, Fault::AbsentPrinter, {"printer %printer"},
             {"No such file or directory", "fix: set Impressora"}},
        Case{"AbsentPrinterTds", Engine::Tds, Fault::AbsentPrinter, {"printer %printer"},
             {"No such file or directory", "fix: set Impressora"}},
        Case{"ExposedPasswordSqlite", Engine::Sqlite, Fault::ExposedPassword, {"data link Petisco.UDL"},
             {"(mode 0644)", "fix: chmod 600 Petisco.UDL"}},
        Case{"ExposedPasswordTds", Engine::Tds, Fault::ExposedPassword, {"data link Petisco.UDL"},
             {"(mode 0644)", "fix: chmod 600 Petisco.UDL"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A server that takes SET NOEXEC and does nothing with it (a session that lost the option looks the same): the check
// finds it out before any write and checks none, and a write's own batch keeps it unrun there as well.
TEST_F(StationCheckTest, ServerIgnoringNoexecRunsNoWrite) {
    work.Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nImpressora=ticket.txt\r\n");
    const QString kitchen = Kitchen();
    TdsServer server(db.File(), TdsServer::kLogin + QStringList{u"--ignore-noexec"_qs});
    WriteLink(server.InitString(), 0600);

    const CheckRun run = RunCheck(work.Path());
    SCOPED_TRACE(run.out.toStdString() + run.err.toStdString());
    EXPECT_TRUE(run.out.contains(u"\n[warn] writes: not checked: the server does not honour SET NOEXEC"_qs));
    EXPECT_FALSE(run.out.contains(u"] write "_qs));
    EXPECT_TRUE(run.out.contains(u"\n[ ok ] read  q_pedidos: compiles"_qs));
    EXPECT_EQ(FailedChecks(run.out), QStringList());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Kitchen(), kitchen) << "the check wrote to the kitchen";

    // Each write probed on that server regardless: compiled, and still not run.
    TConnection cn;
    cn.OpenInitString(server.InitString());
    EXPECT_FALSE(ServerHonoursNoexec(cn));
    for (const StatementDef& def : StatementCatalogue()) {
        if (def.lines.empty() || OnlyReads(def)) continue;
        const StatementProbe probe = ProbeStatement(cn, def);
        EXPECT_TRUE(probe.ok) << def.name << ": " << probe.error.toStdString();
        EXPECT_EQ(Kitchen(), kitchen) << def.name << " ran";
    }
    cn.Close();

    // A server that honours it says so.
    TdsServer honouring(db.File());
    TConnection other;
    other.OpenInitString(honouring.InitString());
    EXPECT_TRUE(ServerHonoursNoexec(other));
}

// A copy of the program in a folder of its own, with its Fornalha.ini and language files beside it.
class ProgramCopy {
public:
    ProgramCopy() {
        const QString exe = folder_.Path(u"fornalha"_qs);
        if (!QFile::copy(BuildPath("exe"), exe)) throw std::runtime_error("cannot copy the program");
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Program() const { return folder_.Path(u"fornalha"_qs); }
    const TempFolder& Folder() const { return folder_; }

private:
    TempFolder folder_;
};

// The settings in effect, each with the file it came from, and what does not read as written; the language chosen
// by the Fornalha.ini beside the program (not this folder's), its file compared key by key with the built-in texts.
TEST(StationCheckSettingsTest, SettingsAndLanguageWithTheirSources) {
    ProgramCopy program;
    TempFolder station;
    station.Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nResolucao horizontal=800\r\nCorte=yes\r\nEspacos=abc\r\n"
                                      "CountryCode=FR\r\n[TECLADO]\r\nLinhaPronta=F5\r\nRecuperar=\r\n");
    program.Folder().Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nCountryCode=EN\r\n");
    // The shipped English file less one message, with a key no window has.
    QFile shipped(BuildPath("lang") + u"/EN.lng"_qs);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    QByteArray english = shipped.readAll();
    const qsizetype recall = english.indexOf("RecallNote=");
    ASSERT_GE(recall, 0);
    english.remove(recall, english.indexOf('\n', recall) - recall + 1);
    english.replace("[opcoes]\r\n", "[opcoes]\r\nBogus=x\r\n");
    program.Folder().Write(u"EN.lng"_qs, english);

    CheckRun run = RunCheck(station.Path(), program.Program());
    SCOPED_TRACE(run.out.toStdString());
    const auto has = [&](const QString& pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(run.out).hasMatch();
    };
    for (const char* detail : {"Resolucao horizontal=800  \\(Fornalha.ini\\)", "Resolucao vertical=768  \\(default\\)",
                               "Corte=0  \\(Fornalha.ini\\)", "LinhaPronta=F5  \\(Fornalha.ini\\)",
                               "Recuperar=\\(off\\)  \\(Fornalha.ini\\)", "PedidoCompleto=Space  \\(default\\)"})
        EXPECT_TRUE(has(u"^ +"_qs + QLatin1StringView(detail) + u'$')) << detail;
    EXPECT_TRUE(has(u"^\\[warn\\] settings: Corte=yes in Fornalha.ini is read as Corte=0$"_qs));
    EXPECT_TRUE(has(u"^\\[warn\\] settings: Espacos=abc in Fornalha.ini is read as Espacos=5$"_qs));
    EXPECT_TRUE(has(u"^\\[warn\\] settings: CountryCode=FR in this folder's Fornalha.ini is not read"_qs));
    EXPECT_TRUE(has(u"^\\[warn\\] language EN from CountryCode in .*: 1 text missing \\(shown in Portuguese\\), 1 key "
                    "the program does not know$"_qs));
    EXPECT_TRUE(has(u"^ +missing \\[main\\] RecallNote$"_qs));
    EXPECT_TRUE(has(u"^ +unknown \\[opcoes\\] Bogus$"_qs));
    // No data link in this folder: that is the one failure.
    EXPECT_EQ(FailedChecks(run.out), QStringList{u"data link"_qs});
    EXPECT_EQ(run.status, 1);

    // A language whose file is not there fails; the built-in Portuguese needs none.
    station.Write(u"Fornalha.ini"_qs, "[OPCOES]\r\n");
    program.Folder().Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nCountryCode=XX\r\n");
    run = RunCheck(station.Path(), program.Program());
    EXPECT_EQ(FailedChecks(run.out), (QStringList{u"data link"_qs, u"language XX from CountryCode in "_qs +
                                                                           program.Folder().Path(u"Fornalha.ini"_qs)}))
        << run.out.toStdString();
    QFile::remove(program.Folder().Path(u"Fornalha.ini"_qs));
    run = RunCheck(station.Path(), program.Program());
    EXPECT_TRUE(has(u"^\\[ ok \\] language PT from the default .*: the built-in Portuguese texts"_qs))
        << run.out.toStdString();
}

// A FIFO as the data link and as the settings, and a device without end as the language file: the check neither
// waits on the FIFOs nor reads the device, and says of each what it is.
TEST(StationCheckSettingsTest, FilesThatAreNoFilesEndTheCheckWithTheirReason) {
    ProgramCopy program;
    TempFolder station;
    program.Folder().Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nCountryCode=EN\r\n");
    ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, program.Folder().Path(u"EN.lng"_qs)));
    for (const char* name : {"Petisco.UDL", "Fornalha.ini"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(station.Path(QString::fromLatin1(name))).constData(), 0600), 0) << name;

    const CheckRun run = RunCheck(station.Path(), program.Program());
    SCOPED_TRACE(run.out.toStdString() + run.err.toStdString());
    EXPECT_EQ(FailedChecks(run.out),
              (QStringList{u"data link"_qs,
                           u"language EN from CountryCode in "_qs + program.Folder().Path(u"Fornalha.ini"_qs),
                           u"settings"_qs}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.contains(u"[FAIL] data link: Cannot read the data link: Petisco.UDL is a FIFO, not a regular "
                                 "file\n       fix: replace Petisco.UDL with the data link file itself"_qs));
    EXPECT_TRUE(run.out.contains(u"[FAIL] settings: ./Fornalha.ini is a FIFO, not a regular file: every setting is "
                                 "its default"_qs));
    EXPECT_TRUE(run.out.contains(program.Folder().Path(u"EN.lng"_qs) +
                                 u" is a character device, not a regular file, so it is not read"_qs));
    // The log says it too, once for each file however often it is read.
    EXPECT_EQ(run.err.count(u"./Fornalha.ini is a FIFO, not a regular file: its settings or texts are not read"_qs), 1);
}

} // namespace
