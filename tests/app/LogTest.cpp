// The station's log as the real program writes it on standard error: the start, the key map, the connection and
// an outage over TDS, the journal's form, and the warning for a data link whose password others can read. Also the
// check behind that warning, on its own.
#include "platform/DataLinkReport.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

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
