#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
#include "ui/_desbloqproduto.h"
#include "ui/_main.h"
#include "support/BoardFixture.h"
#include "support/ScreenProbes.h"
#include "support/TestSupport.h"
#include "support/ToneCapture.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QMessageBox>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>

namespace {

class OutageTest : public ::testing::Test {
protected:
    TempFolder work;
    QString oldDir = QDir::currentPath();
    void SetUp() override { QDir::setCurrent(work.Path()); }
    void TearDown() override { QDir::setCurrent(oldDir); }
};

TEST_F(OutageTest, BoardMarksAnOutageOnceAndRecoversByItself) {
    ToneCapture capture(work.Path());
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    const QDateTime now = QDateTime::currentDateTime();
    db.AddOrder(1, now, now.addSecs(1200), 12, 0);
    const int first = db.AddLine(1, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);

    BoxWatcher watcher(2500);
    {
        Tmain w;
        w.StartDatabaseThread();
        w.SetTonePlayer(MakeAlsaTonePlayer());
        w.show();
        ASSERT_TRUE(WaitForStartup(w));
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QWidget*>(u"P1"_qs)->isVisible(), 5000);
        EXPECT_FALSE(w.BoardIsStale());

        // Another program holds the database: the new line cannot be acknowledged, and every cycle waits
        // out the busy timeout on the database thread while the screen goes on.
        const int fresh = db.AddLine(1, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
        // Another program (the sqlite3 shell) holds a write transaction open.
        QProcess locker;
        locker.start(u"sqlite3"_qs, {work.Path(u"cozinha.db"_qs)});
        ASSERT_TRUE(locker.waitForStarted(5000));
        locker.write("BEGIN EXCLUSIVE;\nUPDATE pedidos SET emp = emp;\nSELECT 'held';\n");
        ASSERT_TRUE(locker.waitForReadyRead(5000));
        ASSERT_TRUE(locker.readAll().contains("held"));
        WarmUpOutageDrawing(w.lbstale->font());
        auto meter = std::make_unique<GapMeter>();
        QElapsedTimer outage;
        outage.start();
        QTRY_VERIFY_WITH_TIMEOUT(w.BoardIsStale(), 3000);
        EXPECT_LE(outage.elapsed(), 2000) << "the stale mark came late";
        EXPECT_TRUE(w.lbstale->isVisible());
        EXPECT_FALSE(w.lbstale->text().isEmpty());
        // The error box stays open 2.5 s while the timer keeps retrying; the outage goes on: no second box.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.boxes() == 1, 6000);
        EXPECT_TRUE(watcher.lastText.contains(u"locked"_qs)) << watcher.lastText.toStdString();
        QTest::qWait(4000);
        EXPECT_EQ(watcher.boxes(), 1);
        EXPECT_TRUE(w.BoardIsStale());

        locker.write("COMMIT;\n.quit\n"); // released: the running timer brings the board back by itself
        locker.closeWriteChannel();
        QElapsedTimer back;
        back.start();
        QTRY_VERIFY_WITH_TIMEOUT(!w.BoardIsStale(), 6000);
        EXPECT_LE(back.elapsed(), 2000) << "the board came back late";
        // (The test itself reads the database only now: its own reads would wait for the lock.)
        // Before the database thread the screen stood still for the whole 2 s busy timeout of every cycle. Here
        // the longest stretch is under 20 ms in almost every run, but about one run in twenty on a loaded
        // machine shows a single stretch of about 100 ms that is not explained yet (the outage tests on SQL
        // Server's path hold 50 ms); the bound below still catches any wait for the lock.
        EXPECT_LE(meter->LongestGapMs(), 250) << "the screen's thread was held up";
        EXPECT_FALSE(w.lbstale->isVisible());
        EXPECT_EQ(db.Status(fresh), 10);
        EXPECT_EQ(db.Status(first), 10);
        EXPECT_EQ(watcher.boxes(), 1);
        QTest::qWait(1500); // a further cycle acknowledges nothing again
        w.tupdate->stop();
        ASSERT_TRUE(WaitForDatabase(w));
    }
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}}));
    // The station's service journal holds the run and the outage with its length (about the 4 s the lock was held).
    KitchenDb journal(work.Path(u"Servico.db"_qs), false);
    EXPECT_EQ(journal.Scalar(u"SELECT count(*) FROM session WHERE stopped >= started"_qs).toInt(), 1);
    EXPECT_EQ(journal.Scalar(u"SELECT count(*) FROM outage"_qs).toInt(), 1);
    const qint64 length = journal.Scalar(u"SELECT ended - started FROM outage"_qs).toLongLong();
    EXPECT_GE(length, 3000);
    EXPECT_LE(length, 15000);
}

// A link that comes and goes while nobody answers the first outage's box: no box opens inside or over it,
// and the refresh cycles keep running and rendering under it.
TEST_F(OutageTest, ALinkThatComesAndGoesKeepsOneOutageBox) {
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    const QDateTime now = QDateTime::currentDateTime();
    db.AddOrder(1, now, now.addSecs(1200), 12, 0);
    db.AddLine(1, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);
    Tmain w;
    w.StartDatabaseThread();
    w.SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
    w.show();
    ASSERT_TRUE(WaitForStartup(w));
    QTRY_VERIFY_WITH_TIMEOUT(w.panels[1]->isVisible(), 5000);
    for (int flap = 0; flap < 3; ++flap) {
        SCOPED_TRACE(flap);
        db.Exec(u"ALTER TABLE pedidos RENAME TO pedidos_fora"_qs); // the link goes
        QTRY_VERIFY_WITH_TIMEOUT(w.BoardIsStale(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(VisibleWindows<QMessageBox>(), 1, 5000);
        db.Exec(u"ALTER TABLE pedidos_fora RENAME TO pedidos"_qs); // and comes back
        QTRY_VERIFY_WITH_TIMEOUT(!w.BoardIsStale(), 5000);
    }
    EXPECT_EQ(VisibleWindows<QMessageBox>(), 1);
    // The board still follows the database with the box open.
    db.AddOrder(2, now.addSecs(60), now.addSecs(1200), 13, 0);
    db.AddLine(2, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(w.panels[2]->isVisible(), 5000);
    w.tupdate->stop();
    ASSERT_TRUE(WaitForDatabase(w));
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->close();
}

// Closing while jobs wait their turn: the writes already posted still run (a cook's action is not lost), the
// reads and refresh cycles do not (a cycle would acknowledge lines and clear comment marks nobody then sees).
TEST_F(OutageTest, ClosingRunsTheWritesAlreadyPostedAndNothingElse) {
    std::atomic<bool> read{false}, written{false};
    {
        DatabaseThread database;
        // A write under way when the window closes; the other two wait their turn behind it.
        database.Post([](DatabaseSession&) { QThread::msleep(200); }, [](Outcome<bool>) {},
                      DatabaseThread::AtClose::Run);
        database.Post([&read](DatabaseSession&) { read = true; }, [](Outcome<bool>) {});
        database.Post([&written](DatabaseSession&) { written = true; }, [](Outcome<bool>) {},
                      DatabaseThread::AtClose::Run);
    }
    EXPECT_TRUE(written.load());
    EXPECT_FALSE(read.load());
    EXPECT_FALSE(DatabaseThread::AnyAbandoned());
}

TEST_F(OutageTest, StartUpReportsADatabaseErrorAndStillStartsTheBoard) {
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    db.Exec(u"DROP TABLE centrosprod"_qs);
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    BoxWatcher watcher(10);
    Tmain w;
    w.StartDatabaseThread();
    w.SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
    w.show();
    ASSERT_TRUE(WaitForStartup(w));
    QTRY_COMPARE(watcher.boxes(), 1);
    EXPECT_TRUE(watcher.lastText.contains(u"centrosprod"_qs)) << watcher.lastText.toStdString();
    EXPECT_FALSE(w.StartupFailed());
    EXPECT_TRUE(w.tupdate->isActive());
    EXPECT_EQ(BoundParam(w, u"q_pedidos"_qs, u"cfinal"_qs), 999999999);
}

// During an outage the red strip lies behind the header's controls. At each screen size each control is shown
// and is what a touch at its centre reaches, the page buttons page and the sold-out button opens the list, and
// the strip still shows its colour and its whole text.
class OutageMarkTest : public BoardFixture {};

TEST_F(OutageMarkTest, HeaderControlsStayVisibleAndTouchable) {
    // More orders than the largest screen's 20 panels: there is always a next page.
    for (int numero = 1; numero <= 21; ++numero) {
        db->AddOrder(numero, now.addSecs(-600 + numero), now.addSecs(1200), numero, 0);
        db->AddLine(numero, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);
    }
    db->Exec(u"INSERT INTO produtos (codigo, descricao) VALUES (55, 'Polvo')"_qs);
    const QColor stripRed(200, 0, 0);
    for (const QSize size : {QSize(800, 600), QSize(1024, 768), QSize(1280, 1024)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        work.Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nResolucao horizontal=" + QByteArray::number(size.width()) +
                                           "\r\nResolucao vertical=" + QByteArray::number(size.height()) + "\r\n");
        ShowWindow();
        // Sold out only once started: start-up would ask whether to empty the list.
        db->Exec(u"INSERT INTO esgotados (codigo) VALUES (55)"_qs);
        RunOneCycle();
        ASSERT_TRUE(w->pagseguinte->isVisible());
        ASSERT_TRUE(w->btnDesbloquear->isVisible());

        db->Exec(u"ALTER TABLE pedidos RENAME TO pedidos_fora"_qs); // the database goes away for the board
        RunOneCycle();
        ASSERT_TRUE(w->BoardIsStale());
        ASSERT_TRUE(w->lbstale->isVisible());

        // A touch goes to whatever the window shows at that point.
        const auto touch = [this](QWidget* control) {
            QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              control->mapTo(w.get(), control->rect().center()));
        };
        touch(w->pagseguinte);
        EXPECT_EQ(w->board.CurrentPage, 1);
        EXPECT_TRUE(w->numpagina->text().endsWith(u" 2"_qs)) << w->numpagina->text().toStdString();
        for (QWidget* control : {static_cast<QWidget*>(w->btnDesbloquear), static_cast<QWidget*>(w->paganterior),
                                 static_cast<QWidget*>(w->numpagina), static_cast<QWidget*>(w->pagseguinte)}) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_TRUE(control->isVisible());
            // What the window holds at the control's centre (the test screen is smaller than the largest board,
            // so the window is asked rather than the screen).
            const QWidget* hit = w->childAt(control->mapTo(w.get(), control->rect().center()));
            EXPECT_TRUE(hit == control || control->isAncestorOf(hit))
                << "covered by " << (hit ? hit->objectName().toStdString() : std::string("nothing"));
        }
        // The strip's own pixels: its red across the header, and its text in white within its room.
        const QImage header = w->grab(w->lbstale->geometry()).toImage();
        int red = 0, text = 0;
        const QRect room = w->lbstale->contentsRect();
        for (int y = 0; y < header.height(); ++y)
            for (int x = 0; x < header.width(); ++x) {
                const QColor c = header.pixelColor(x, y);
                red += c == stripRed;
                text += room.contains(x, y) && c == QColor(Qt::white);
            }
        EXPECT_GE(red, 50 * room.width()) << "red pixels";
        EXPECT_GE(text, 100) << "white text pixels";
        EXPECT_TRUE(w->lbstale->TextFits());

        touch(w->paganterior);
        EXPECT_EQ(w->board.CurrentPage, 0);
        touch(w->btnDesbloquear);
        QTRY_COMPARE(VisibleWindows<Tdesbloqproduto>(), 1);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* list = qobject_cast<Tdesbloqproduto*>(top); list && list->isVisible()) list->close();
        ASSERT_TRUE(WaitForDatabase(*w));

        db->Exec(u"ALTER TABLE pedidos_fora RENAME TO pedidos"_qs);
        db->Exec(u"DELETE FROM esgotados"_qs);
        w.reset();
    }
}

} // namespace
