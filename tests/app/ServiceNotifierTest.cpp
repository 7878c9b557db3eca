// The notices a service manager gets, read as systemd reads them: from a datagram socket of the test's own that
// NOTIFY_SOCKET names. The real monitor says it is ready once start-up has connected and then pings the watchdog
// meant for it; a start-up that cannot connect sends no ready notice and ends with code 1 once its box is closed.
#include "app/ServiceNotifier.h"
#include "support/TestSupport.h"
#include "ui/_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A Unix datagram socket bound to a path, as the service manager's notify socket is.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the notify socket");
    }
    ~NotifySocket() { ::close(fd_); }
    const QString& Path() const { return path_; }

    // The next datagram within ms milliseconds (Qt's events run meanwhile), or none.
    std::optional<QByteArray> Next(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (!QTest::qWaitFor([&] { return ::poll(&p, 1, 0) > 0; }, ms)) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) throw std::runtime_error("recv failed");
        return QByteArray(buffer, int(n));
    }

private:
    QString path_;
    int fd_ = -1;
};

// The ready notice and, before it, the watchdog pings that came; empty ready when none came in time.
struct UntilReady {
    QByteArray ready;
    int pingsBefore = 0;
};

UntilReady ReadUntilReady(NotifySocket& socket, int ms) {
    UntilReady seen;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const std::optional<QByteArray> message = socket.Next(int(ms - t.elapsed()));
        if (!message) break;
        if (message->split('\n').contains("READY=1")) {
            seen.ready = *message;
            break;
        }
        if (*message == "WATCHDOG=1") ++seen.pingsBefore;
    }
    return seen;
}

// Whose process WATCHDOG_PID names: the monitor's own (as systemd sets it for the main process), none, or another
// (as when the service's main process is a compositor that started the monitor).
enum class WatchdogPid { Own, Unset, Other };

struct PingCase {
    const char* name;
    WatchdogPid pid;
    bool pings;
};

void PrintTo(const PingCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceNotifierTest : public ::testing::TestWithParam<PingCase> {};

// The real monitor on an SQLite kitchen with a 2 s watchdog: "READY=1" with a status once start-up has connected
// (its log already says so), then "WATCHDOG=1" about every second from then on; none for another process's watchdog.
// SIGTERM then gives "STOPPING=1" and an end with status 0.
TEST_P(ServiceNotifierTest, ReadyOnceConnectedThenWatchdogPings) {
    const PingCase& c = GetParam();
    TempFolder work;
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    const QDateTime now = QDateTime::currentDateTime();
    db.AddOrder(7, now.addSecs(-120), now.addSecs(1800), 4, 1);
    db.AddLine(7, 101, u"Caldo verde"_qs, u"1"_qs, 0, 1);
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    NotifySocket socket(work.Path(u"notify"_qs));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    env.insert(u"NOTIFY_SOCKET"_qs, socket.Path());
    env.insert(u"WATCHDOG_USEC"_qs, u"2000000"_qs);
    env.remove(u"WATCHDOG_PID"_qs);
    if (c.pid == WatchdogPid::Other) env.insert(u"WATCHDOG_PID"_qs, u"1"_qs);
    QProcess monitor;
    monitor.setProcessEnvironment(env);
    monitor.setWorkingDirectory(work.Path());
    monitor.setStandardOutputFile(QProcess::nullDevice());
    monitor.setStandardErrorFile(work.Path(u"stderr.log"_qs));
    if (c.pid == WatchdogPid::Own) // the shell's number is the monitor's once it has replaced itself
        monitor.start(u"sh"_qs, {u"-c"_qs, u"WATCHDOG_PID=$$ exec \"$0\""_qs, BuildPath("exe")});
    else
        monitor.start(BuildPath("exe"), {});
    ASSERT_TRUE(monitor.waitForStarted(10000));
    const auto log = [&] { return QString::fromUtf8(work.Read(u"stderr.log"_qs)).toStdString(); };

    const UntilReady seen = ReadUntilReady(socket, 20000);
    ASSERT_FALSE(seen.ready.isEmpty()) << "no READY=1; log:\n" << log();
    EXPECT_TRUE(log().find("INFO  connection made: SQLite, file cozinha.db") != std::string::npos)
        << "ready before start-up connected; log:\n"
        << log();
    EXPECT_TRUE(seen.ready.startsWith("READY=1\nSTATUS=Showing the board")) << seen.ready.toStdString();

    if (c.pings) {
        int pings = 0;
        while (pings < 3) {
            const std::optional<QByteArray> message = socket.Next(5000);
            ASSERT_TRUE(message) << pings << " pings after READY=1, then none for 5 s";
            EXPECT_EQ(*message, "WATCHDOG=1");
            ++pings;
        }
    } else {
        EXPECT_EQ(seen.pingsBefore, 0);
        const std::optional<QByteArray> message = socket.Next(3000);
        EXPECT_FALSE(message) << message.value_or(QByteArray()).toStdString();
    }
    EXPECT_EQ(monitor.state(), QProcess::Running) << log();
    // SIGTERM: the monitor tells the service manager it is stopping, and ends by itself with status 0.
    monitor.terminate();
    bool stopping = false;
    for (std::optional<QByteArray> message; !stopping && (message = socket.Next(5000));)
        stopping = message->split('\n').contains("STOPPING=1");
    EXPECT_TRUE(stopping) << "no STOPPING=1 after SIGTERM; log:\n" << log();
    ASSERT_TRUE(monitor.waitForFinished(20000)) << log();
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(WatchdogPid, ServiceNotifierTest,
                         ::testing::Values(PingCase{"OwnPid", WatchdogPid::Own, true},
                                           PingCase{"NoPid", WatchdogPid::Unset, true},
                                           PingCase{"AnotherProcess", WatchdogPid::Other, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Start-up with a data link to a database that does not exist, run as the program entry runs it: a status that says
// so and no "READY=1"; closing the error box ends the event loop with code 1, so systemd counts a failure and
// starts the monitor again.
TEST(ServiceNotifierStartupTest, FailedStartupSendsNoReadyAndEndsWithCodeOne) {
    TempFolder work;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(work.Path());
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=missing.db"_qs));
    NotifySocket socket(work.Path(u"notify"_qs));
    qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.Path()));
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");

    int rc = -1;
    {
        Tmain w;
        w.StartDatabaseThread();
        ServiceNotifier notifier(w);
        w.show();
        EXPECT_TRUE(notifier.Listening());
        EXPECT_EQ(notifier.PingIntervalMs(), 0);
        std::function<void()> answer = [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
            else
                QTimer::singleShot(10, answer);
        };
        QTimer::singleShot(0, answer);
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
        rc = QCoreApplication::exec();
        EXPECT_TRUE(w.StartupFailed());
    }
    qunsetenv("NOTIFY_SOCKET");
    QDir::setCurrent(oldDir);

    EXPECT_EQ(rc, 1);
    QList<QByteArray> messages;
    while (const std::optional<QByteArray> message = socket.Next(200))
        messages << *message;
    ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[0].startsWith("STATUS=No connection to the kitchen database")) << messages[0].toStdString();
}

} // namespace
