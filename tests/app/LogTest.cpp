// The station's log as the real program writes it on standard error: the start, the key map, the connection and
// an outage over TDS, the journal's form, the warning for a data link whose password others can read, and a
// standard error that nobody reads. Also the check behind that warning, the queue's loss of lines and the scrub of
// quoted values, on their own.
#include "platform/DataLinkReport.h"
#include "platform/Log.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kPassword[] = "Forno#24"; // the login of TdsServer's default

// The real program in a working folder, its standard error sent to a file there.
class Monitor {
public:
    // journal: JOURNAL_STREAM names the file standard error goes to, as systemd does for a service.
    Monitor(const QString& folder, bool journal) : errPath_(folder + u"/stderr.log"_qs) {
        QFile(errPath_).open(QIODevice::WriteOnly | QIODevice::Truncate);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        env.remove(u"JOURNAL_STREAM"_qs);
        if (journal) {
            struct stat st {};
            if (::stat(QFile::encodeName(errPath_).constData(), &st) != 0)
                throw std::runtime_error("cannot stat the log file");
            env.insert(u"JOURNAL_STREAM"_qs, QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        }
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(folder);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(errPath_, QIODevice::Append);
        process_.start(BuildPath("exe"), {});
        if (!process_.waitForStarted(10000)) throw std::runtime_error("fornalha did not start");
    }
    ~Monitor() { Stop(); }
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    QString Log() const {
        QFile f(errPath_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Waits until the log holds a line that matches pattern; returns that match (empty when none came).
    QRegularExpressionMatch WaitFor(const QString& pattern, int ms = 15000) const {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer t;
        t.start();
        for (;;) {
            QRegularExpressionMatch m = re.match(Log());
            if (m.hasMatch() || t.elapsed() > ms) return m;
            QTest::qWait(100);
        }
    }

private:
    QString errPath_;
    QProcess process_;
};

class LogTest : public ::testing::Test {
protected:
    TempFolder work;
    KitchenDb db{work.Path(u"cozinha.db"_qs)};
    int line = 0;

    void SetUp() override {
        const QDateTime now = QDateTime::currentDateTime();
        // Order texts that must never reach the log.
        db.AddOrder(31, now.addSecs(-300), now.addSecs(3000), 12, 2);
        line = db.AddLine(31, 401, u"Bacalhau com natas"_qs, u"2"_qs, 0, 3, u"sem alho"_qs, 1);
    }
    void WriteLink(const QString& init, int mode) {
        work.Write(u"Petisco.UDL"_qs, WindowsDataLink(init));
        ASSERT_EQ(::chmod(QFile::encodeName(work.Path(u"Petisco.UDL"_qs)).constData(), mode), 0);
    }
    static void ExpectNothingSecret(const QString& log) {
        for (const char* secret : {kPassword, "Bacalhau", "sem alho"})
            EXPECT_FALSE(log.contains(QLatin1StringView(secret))) << secret << " in the log:\n" << log.toStdString();
    }
    static QString Folder(const TempFolder& f) { return QDir(f.Path()).canonicalPath(); }
};

// Over SQL Server's path, with the password in a data link that anyone may read: the start line, the key map's
// warning, the link's warning and the connection, then one failed statement makes an outage with its loss, its
// box and its length. Every line has the time and level, and neither the password nor an order's text shows.
TEST_F(LogTest, StartConnectionAndOutageOverTds) {
    TdsServer server(db.File());
    WriteLink(server.InitString(), 0644);
    work.Write(u"Fornalha.ini"_qs,
               "[OPCOES]\r\nResolucao horizontal=800\r\nResolucao vertical=600\r\nCentro de producao=3\r\n"
               "[TECLADO]\r\nLinhaPronta=Foo+Bar\r\n");
    Monitor monitor(work.Path(), false);

    const QString stamp = u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "_qs;
    ASSERT_TRUE(monitor.WaitFor(stamp + u"INFO  connection made: "_qs).hasMatch()) << monitor.Log().toStdString();
    const QString connection =
        monitor.WaitFor(stamp + u"INFO  connection made: (.*)$"_qs).captured(1);
    EXPECT_TRUE(connection.startsWith(u"SQL Server through ODBC driver "_qs)) << connection.toStdString();
    EXPECT_TRUE(connection.contains(QStringLiteral("server 127.0.0.1,%1, database cozinha, user cozinha")
                                        .arg(server.Port())))
        << connection.toStdString();
    const QString log = monitor.Log();
    EXPECT_TRUE(monitor.WaitFor(stamp + QStringLiteral("INFO  start: Fornalha %1, folder %2, screen 800 x 600 at 0, "
                                                       "centre 3, language PT \\(PT.lng not found\\)$")
                                            .arg(QRegularExpression::escape(BuildPath("version")),
                                                 QRegularExpression::escape(Folder(work))),
                                0)
                    .hasMatch())
        << log.toStdString();
    EXPECT_TRUE(monitor.WaitFor(stamp + u"WARN  key map: .*LinhaPronta=Foo\\+Bar"_qs, 0).hasMatch()) << log.toStdString();
    EXPECT_TRUE(monitor.WaitFor(stamp + u"WARN  the data link Petisco.UDL holds a password .*\\(mode 0644\\).* "
                                        u"run chmod 600 Petisco.UDL$"_qs,
                                0)
                    .hasMatch())
        << log.toStdString();

    // The outage is made once the board has refreshed (the line acknowledged): start-up's own reads are over,
    // so the failed statement is a refresh cycle's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return db.Status(line) == 10; }, 20000)) << monitor.Log().toStdString();
    server.Signal(SIGHUP, "failing next");
    EXPECT_TRUE(monitor.WaitFor(stamp + u"WARN  connection lost: \\S"_qs).hasMatch()) << monitor.Log().toStdString();
    EXPECT_TRUE(monitor.WaitFor(stamp + u"WARN  outage started"_qs).hasMatch()) << monitor.Log().toStdString();
    EXPECT_TRUE(monitor.WaitFor(stamp + u"INFO  outage ended after [0-9.]+ m?s"_qs).hasMatch())
        << monitor.Log().toStdString();
    EXPECT_TRUE(monitor.WaitFor(stamp + u"ERROR box \"Fornalha\": \\S"_qs).hasMatch()) << monitor.Log().toStdString();
    monitor.Stop();

    const QString all = monitor.Log();
    EXPECT_EQ(all.count(u"connection lost"_qs), 1) << all.toStdString();
    for (const QString& line : all.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(stamp + u"(INFO |WARN |ERROR) "_qs).match(line).hasMatch())
            << "not in the log's form: " << line.toStdString();
    ExpectNothingSecret(all);
}

// Under the journal (JOURNAL_STREAM names standard error's file) each line carries the syslog priority in place of
// the time and level; a data link that only its owner can read gives no warning, though it holds a password.
TEST_F(LogTest, JournalFormAndNoWarningForAPrivateLink) {
    WriteLink(u"Provider=SQLite;Data Source=cozinha.db;Password="_qs + QLatin1StringView(kPassword), 0600);
    work.Write(u"Fornalha.ini"_qs, "[TECLADO]\r\nRecuperar=Foo+Bar\r\n");
    Monitor monitor(work.Path(), true);
    ASSERT_TRUE(monitor.WaitFor(u"^<6>connection made: SQLite, file cozinha.db$"_qs).hasMatch())
        << monitor.Log().toStdString();
    monitor.Stop();
    const QString log = monitor.Log();
    EXPECT_TRUE(log.contains(u"<6>start: Fornalha "_qs)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"<4>key map: "_qs)) << log.toStdString();
    EXPECT_FALSE(log.contains(u"chmod"_qs)) << log.toStdString();
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(u"^<[346]>\\S"_qs).match(line).hasMatch())
            << "not in the journal's form: " << line.toStdString();
    ExpectNothingSecret(log);
}

// A pipe of one page that nobody reads until Drain() starts a thread reading it.
class SmallPipe {
public:
    SmallPipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0 || ::fcntl(fds_[0], F_SETPIPE_SZ, 4096) < 0)
            throw std::runtime_error("cannot make a small pipe");
    }
    ~SmallPipe() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int WriteEnd() const { return fds_[1]; }
    // Fills the pipe with empty lines, so that the next write waits.
    void Fill() {
        const int flags = ::fcntl(fds_[1], F_GETFL);
        ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
        const QByteArray newlines(512, '\n');
        while (::write(fds_[1], newlines.constData(), size_t(newlines.size())) > 0) {
        }
        ::fcntl(fds_[1], F_SETFL, flags);
    }
    void Drain() {
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fds_[0], POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char buffer[65536];
                const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
                if (n <= 0) continue;
                const std::lock_guard lock(mutex_);
                text_.append(buffer, n);
            }
        });
    }
    QString Text() const {
        const std::lock_guard lock(mutex_);
        return QString::fromUtf8(text_);
    }
    bool WaitFor(const QString& what) const {
        return QTest::qWaitFor([&] { return Text().contains(what); }, 15000);
    }

private:
    int fds_[2]{-1, -1};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QByteArray text_;
};

// A standard error that nobody reads does not hold up the board: the screen's thread logs the start and a key map
// whose every bad entry makes a line of 3000 bytes, more than the pipe holds, and still the board refreshes and
// acknowledges the line. Read afterwards, the pipe has every line in the order logged.
TEST_F(LogTest, StalledStandardErrorDoesNotHoldUpTheBoard) {
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    const QByteArray junk(3000, 'x');
    work.Write(u"Fornalha.ini"_qs,
               "[TECLADO]\r\nLinhaPronta=" + junk + "\r\nRecuperar=" + junk + "\r\nPainel1=" + junk + "\r\n");
    SmallPipe pipe;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    env.remove(u"JOURNAL_STREAM"_qs);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(work.Path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const int errFd = pipe.WriteEnd();
    process.setChildProcessModifier([errFd] { ::dup2(errFd, STDERR_FILENO); });
    process.start(BuildPath("exe"), {});
    ASSERT_TRUE(process.waitForStarted(10000));

    const bool refreshed = QTest::qWaitFor([&] { return db.Status(line) == 10; }, 20000);
    pipe.Drain();
    EXPECT_TRUE(refreshed) << "the board did not refresh while standard error was full";
    EXPECT_TRUE(pipe.WaitFor(u"connection made: "_qs)) << pipe.Text().toStdString();
    process.kill();
    process.waitForFinished(10000);

    const QString log = pipe.Text();
    qsizetype at = 0;
    for (const QString& expected : {u"INFO  start: "_qs, u"INFO  key map: "_qs, u"WARN  key map: [TECLADO] Painel1="_qs,
                                    u"WARN  key map: [TECLADO] LinhaPronta="_qs, u"WARN  key map: [TECLADO] Recuperar="_qs,
                                    u"INFO  connection made: "_qs}) {
        const qsizetype found = log.indexOf(expected, at);
        EXPECT_GE(found, 0) << expected.toStdString() << " missing or out of order in:\n" << log.toStdString();
        if (found >= 0) at = found;
    }
    EXPECT_FALSE(log.contains(u"dropped"_qs)) << log.toStdString();
}

// Lines logged while standard error takes nothing (a full pipe): the callers never wait; the queue keeps the first
// ones, the rest are dropped and counted, and once the pipe is read the note of the loss comes where they were lost, before the
// next line.
TEST(LogQueueTest, LinesBeyondTheQueueAreDroppedAndCounted) {
    constexpr int kLines = kLogQueueLines + 500;
    SmallPipe pipe;
    pipe.Fill();
    const int savedErr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedErr, 0);
    ASSERT_GE(::dup2(pipe.WriteEnd(), STDERR_FILENO), 0);
    auto logging = std::async(std::launch::async, [] {
        for (int i = 0; i < kLines; ++i) LogInfo(QStringLiteral("queued line %1").arg(i));
    });
    const bool returned = logging.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    pipe.Drain();
    logging.wait();
    EXPECT_TRUE(returned) << "logging waited on a standard error that nobody read";
    EXPECT_TRUE(pipe.WaitFor(u"log lines dropped"_qs));
    LogInfo(u"after the loss"_qs);
    EXPECT_TRUE(pipe.WaitFor(u"after the loss"_qs));
    FlushLog();
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);

    const QStringList lines = pipe.Text().split(u'\n', Qt::SkipEmptyParts);
    qsizetype kept = 0;
    while (kept < lines.size() && lines[kept].endsWith(QStringLiteral("INFO  queued line %1").arg(kept))) ++kept;
    // The queue's lines, and the one the writer was inside when the pipe filled.
    EXPECT_GE(kept, kLogQueueLines);
    EXPECT_LE(kept, kLogQueueLines + 1);
    ASSERT_EQ(lines.size(), kept + 2) << pipe.Text().toStdString();
    EXPECT_TRUE(lines[kept].endsWith(QStringLiteral("WARN  %1 log lines dropped").arg(kLines - kept)))
        << lines[kept].toStdString();
    EXPECT_TRUE(lines[kept + 1].endsWith(u"INFO  after the loss"_qs)) << lines[kept + 1].toStdString();
}

// What a quoted literal holds leaves the log; the words around it stay.
TEST(LogScrubTest, QuotedValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid column name 'comentario'.", "Invalid column name '\u2026'."},
        {"Truncated value: 'sem alho', column 'obs'", "Truncated value: '\u2026', column '\u2026'"},
        {"Conversion failed when converting the varchar value \"12a\" to data type int",
         "Conversion failed when converting the varchar value \"\u2026\" to data type int"},
        {"value 'D'Angelo' refused", "value '\u2026' refused"},         // an apostrophe inside the value
        {"value 'O''Brien'", "value '\u2026''\u2026'"},                  // a doubled quote
        {"said \"a 'b' c\" then", "said \"\u2026\" then"},             // nested quotes of the other kind
        {"near 'abc", "near '\u2026"},                                  // never closed: the rest goes
        {"Can't open lib 'x.so' : not found", "Can't open lib '\u2026' : not found"},
        {"empty '' stays", "empty '' stays"},
        {"no quotes at all", "no quotes at all"},
        // Values in brackets, as SQL Server gives a duplicate key, nested brackets counted.
        {"Cannot insert duplicate key in object 'dbo.pedidos'. The duplicate key value is (31, sem alho).",
         "Cannot insert duplicate key in object '\u2026'. The duplicate key value is (\u2026)."},
        {"value is (f(1), 'x') end", "value is (\u2026) end"},
        {"never closed (sem alho", "never closed (\u2026"},
        {"empty () stays", "empty () stays"},
        {"", ""},
    };
    for (const auto& [text, scrubbed] : cases)
        EXPECT_EQ(ScrubQuotedValues(QString::fromUtf8(text)).toStdString(), scrubbed) << text;
}

// A line holds no control character of any kind: C1 ones (which some terminals obey as escapes) become spaces like
// C0 ones, and Unicode's line breaks end nothing but are shown as " / ".
TEST(LogLineTest, ControlCharactersNeverReachTheLog) {
    TempFolder tmp;
    const QByteArray file = QFile::encodeName(tmp.Path(u"stderr.log"_qs));
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    LogWarning(u"a\u009b31mb\u0085c\u2028d\u001b[2Je\u0090f"_qs);
    FlushLog();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    const QString line = QString::fromUtf8(tmp.Read(u"stderr.log"_qs)).trimmed();
    EXPECT_TRUE(line.endsWith(u"WARN  a 31mb / c / d [2Je f"_qs)) << line.toStdString();
    for (QChar c : line) EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) << int(c.unicode());
}

// Which data links the check finds: a non-empty password that the group or others may read or write.
TEST(ExposedPasswordTest, ModeAndPassword) {
    struct Case {
        const char* init;
        int mode;
        bool found;
    };
    const Case cases[] = {
        {"Provider=SQLOLEDB.1;User ID=u;Password=x;Data Source=s", 0644, true},
        {"Provider=SQLOLEDB.1;User ID=u;Password=\"pa;ss\";Data Source=s", 0640, true},
        {"Provider=SQLOLEDB.1;User ID=u;Password=x;Data Source=s", 0620, true},
        {"Provider=SQLOLEDB.1;User ID=u;Password=x;Data Source=s", 0600, false},
        {"Provider=SQLOLEDB.1;User ID=u;Password=x;Data Source=s", 0700, false},
        {"Provider=SQLOLEDB.1;User ID=u;Password=;Data Source=s", 0644, false},
        {"Provider=SQLOLEDB.1;Integrated Security=SSPI;Data Source=s", 0644, false},
    };
    TempFolder folder;
    const QString path = folder.Path(u"Petisco.UDL"_qs);
    EXPECT_FALSE(FindExposedPassword(path)) << "a missing file";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.init) + " mode " + QString::number(c.mode, 8).toStdString());
        folder.Write(u"Petisco.UDL"_qs, WindowsDataLink(QString::fromLatin1(c.init)));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const std::optional<ExposedPassword> finding = FindExposedPassword(path);
        ASSERT_EQ(finding.has_value(), c.found);
        if (finding) EXPECT_EQ(finding->mode, unsigned(c.mode));
    }
}

} // namespace
