// The monitor on SQL Server's path (the ODBC link -> FreeTDS -> fornalha-tds on 127.0.0.1) through outages: a server
// that stops answering in the middle of a service, one that accepts connections but never answers at
// start-up, and a listener that never speaks TDS at all. The screen's thread keeps running throughout.
#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
#include "ui/_main.h"
#include "support/BoardFixture.h"
#include "support/ScreenProbes.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The longest the screen's thread may go without running its timer, and how soon the board must show an
// outage and its end.
constexpr qint64 kMaxGapMs = 50;
constexpr qint64 kMarkWithinMs = 2000;

class TdsOutageTest : public ::testing::Test {
protected:
    TempFolder work;
    QString oldDir = QDir::currentPath();
    std::unique_ptr<KitchenDb> db;
    std::unique_ptr<TdsServer> server;
    std::unique_ptr<Tmain> w;

    void SetUp() override {
        QDir::setCurrent(work.Path());
        db = std::make_unique<KitchenDb>(work.Path(u"cozinha.db"_qs));
        const QDateTime now = QDateTime::currentDateTime();
        db->AddOrder(1, now, now.addSecs(1200), 12, 0);
        db->AddLine(1, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);
        server = std::make_unique<TdsServer>(db->File());
        work.Write(u"Petisco.UDL"_qs, WindowsDataLink(server->InitString()));
    }
    void TearDown() override {
        w.reset();
        server.reset();
        QDir::setCurrent(oldDir);
    }
    // Makes and shows the window; start-up goes on by itself.
    void Show() {
        w = std::make_unique<Tmain>();
        w->StartDatabaseThread();
        w->SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
        w->show();
    }
    bool BoardShown() const { return w->panels[1]->isVisible() && !w->BoardIsStale(); }
};

// The server stops answering in the middle of a session, as a stopped process or as a server that keeps
// reading requests and answers none; then it comes back.
TEST_F(TdsOutageTest, ASilentServerMarksTheBoardAndItComesBack) {
    struct Fault {
        const char* name;
        int on, off;
        QByteArray onAck, offAck;
    };
    for (const Fault& f : {Fault{"stopped", SIGSTOP, SIGCONT, {}, {}},
                           Fault{"silent", SIGUSR1, SIGUSR1, "silent", "answering"}}) {
        SCOPED_TRACE(f.name);
        BoxWatcher boxes(10);
        Show();
        ASSERT_TRUE(WaitForStartup(*w));
        ASSERT_FALSE(w->StartupFailed());
        QTRY_VERIFY_WITH_TIMEOUT(BoardShown(), 5000);

        WarmUpOutageDrawing(w->lbstale->font());
        GapMeter meter;
        QElapsedTimer outage;
        server->Signal(f.on, f.onAck);
        outage.start();
        QTRY_VERIFY_WITH_TIMEOUT(w->BoardIsStale(), 4000);
        EXPECT_LE(outage.elapsed(), kMarkWithinMs) << "the stale mark came late";
        EXPECT_TRUE(w->lbstale->isVisible());
        QTest::qWait(5000); // past the query timeout: the statement gives up, the link is dropped and retried
        EXPECT_TRUE(w->BoardIsStale());

        QElapsedTimer back;
        server->Signal(f.off, f.offAck);
        back.start();
        QTRY_VERIFY_WITH_TIMEOUT(!w->BoardIsStale(), 15000);
        EXPECT_LE(back.elapsed(), kMarkWithinMs) << "the board came back late";
        EXPECT_LE(meter.LongestGapMs(), kMaxGapMs) << "the screen's thread was held up";
        EXPECT_LE(boxes.boxes(), 1) << "one box per outage";
        EXPECT_TRUE(w->panels[1]->isVisible());
        w.reset();
    }
}

// A server that accepts the connection and does not answer the login: the board shows the outage within two
// seconds of start-up, and starts as soon as the server answers.
TEST_F(TdsOutageTest, AStoppedServerAtStartUpDelaysTheBoardOnly) {
    BoxWatcher boxes(10);
    WarmUpOutageDrawing(Tahoma(20, true));
    server->Signal(SIGSTOP);
    QElapsedTimer start;
    start.start();
    Show();
    GapMeter meter; // from the window's first showing on
    QTRY_VERIFY_WITH_TIMEOUT(w->BoardIsStale(), 4000);
    EXPECT_LE(start.elapsed(), kMarkWithinMs);
    EXPECT_FALSE(w->StartupDone());
    QTest::qWait(2000); // still within the data link's login timeout
    EXPECT_TRUE(w->BoardIsStale());

    QElapsedTimer back;
    server->Signal(SIGCONT);
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(w->StartupDone() && BoardShown(), 10000);
    EXPECT_LE(back.elapsed(), kMarkWithinMs);
    EXPECT_FALSE(w->StartupFailed());
    EXPECT_EQ(boxes.boxes(), 0);
    EXPECT_LE(meter.LongestGapMs(), kMaxGapMs) << "the screen's thread was held up";
}

// A listener on 127.0.0.1 that accepts connections (the kernel does) and never says a word; the data link
// points at it with a login timeout of 3 s. Returns the listening socket.
int MuteListener(TempFolder& work) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    work.Write(u"Petisco.UDL"_qs,
               WindowsDataLink(QStringLiteral("Provider=SQLOLEDB.1;User ID=cozinha;Password=Forno#24;"
                                              "Initial Catalog=cozinha;Data Source=127.0.0.1,%1;Connect Timeout=3")
                                   .arg(ntohs(address.sin_port))));
    return listener;
}

// Start-up shows the outage, gives up after the data link's login timeout with the connection error box, and
// the screen never stops.
TEST_F(TdsOutageTest, AListenerThatNeverAnswersEndsStartUpWithTheConnectionBox) {
    const int listener = MuteListener(work);

    WarmUpOutageDrawing(Tahoma(20, true));
    BoxWatcher boxes(300);
    QElapsedTimer start;
    start.start();
    Show();
    GapMeter meter; // from the window's first showing to the moment start-up gives up
    QObject::connect(w.get(), &Tmain::startupFinished, &meter, [&meter] { meter.Stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(w->BoardIsStale(), 4000);
    EXPECT_LE(start.elapsed(), kMarkWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->StartupFailed(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes(), 1, 5000);
    EXPECT_EQ(boxes.lastText, u"Erro na ligação ao servidor!"_qs);
    EXPECT_FALSE(w->BoardIsStale()) << "the board never started: there is nothing stale";
    EXPECT_LE(meter.LongestGapMs(), kMaxGapMs) << "the screen's thread was held up";
    ::close(listener);
}

// Closing the window while the login still waits ends within two seconds: the database thread is left to its
// login instead of being waited for.
TEST_F(TdsOutageTest, ClosingWhileTheLoginWaitsEndsAtOnce) {
    const int listener = MuteListener(work);
    Show();
    QTest::qWait(300);
    ASSERT_FALSE(w->StartupDone() || w->StartupFailed()) << "the login was expected to be still waiting";
    QElapsedTimer closing;
    closing.start();
    w->close();
    w.reset();
    EXPECT_LT(closing.elapsed(), 2000);
    EXPECT_TRUE(DatabaseThread::AnyAbandoned());
    // The login gives up by itself at its timeout; the test ends after that, as the program would not.
    QTest::qWait(3500);
    ::close(listener);
}

} // namespace
