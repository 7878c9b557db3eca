/*
 * Runs the kitchen board against a SQLite file in a temporary folder and checks how it behaves
 * when the database fails, once in mid-run and once at start-up. The data link names the file
 * relatively, so the fixture makes the folder the current directory before a board opens it.
 * Faults are made from outside the board, by an exclusive lock or a dropped table, and show up as
 * modal error boxes that a polling watcher counts and answers.
 */
#include "board/_main.h"
#include "support/TestSupport.h"
#include "support/ToneCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Counts the error boxes that open, keeps each one open for a while so refresh cycles run under it,
// then answers it.
class BoxWatcher : public QObject {
public:
    // A modal box holds up the code that opened it, but timers still fire in its event loop, so
    // polling can find and answer the box from the same thread.
    explicit BoxWatcher(int holdMs) : holdMs_(holdMs) {
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_.start(20);
    }
    int boxes() const { return int(seen_.size()); }
    QString lastText;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box held for 2500 ms is seen by many of the 20 ms polls; the set makes it count once.
        if (!box || seen_.contains(box)) return;
        seen_.insert(box);
        lastText = box->text();
        QTimer::singleShot(holdMs_, box, [box] { box->button(QMessageBox::Ok)->click(); });
    }
    QTimer poll_;
    QSet<QObject*> seen_;
    int holdMs_;
};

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
    // This line already has status 10, so only the one added later with status 0 is left to
    // acknowledge.
    const int first = db.AddLine(1, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);

    BoxWatcher watcher(2500);
    {
        Tmain w;
        Tdm dm;
        w.AttachDataModule(&dm);
        w.SetTonePlayer(MakeAlsaTonePlayer());
        w.show();
        w.tupdate->stop();
        w.tupdateTimer();
        EXPECT_FALSE(w.BoardIsStale());
        EXPECT_TRUE(w.findChild<QWidget*>(u"P1"_qs)->isVisible());

        // Another program holds the database: the new line cannot be acknowledged.
        const int fresh = db.AddLine(1, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
        auto locker = std::make_unique<KitchenDb>(work.Path(u"cozinha.db"_qs), false);
        locker->Exec(u"BEGIN EXCLUSIVE"_qs);
        locker->Exec(u"UPDATE pedidos SET emp = emp"_qs);

        w.tupdateTimer(); // the error box stays open 2.5 s while the timer keeps retrying
        EXPECT_EQ(watcher.boxes(), 1);
        EXPECT_TRUE(watcher.lastText.contains(u"locked"_qs)) << watcher.lastText.toStdString();
        EXPECT_TRUE(w.BoardIsStale());
        EXPECT_TRUE(w.lbstale->isVisible());
        EXPECT_FALSE(w.lbstale->text().isEmpty());
        EXPECT_TRUE(w.tupdate->isActive());
        w.tupdateTimer(); // still locked: no second box
        EXPECT_EQ(watcher.boxes(), 1);
        EXPECT_TRUE(w.tupdate->isActive());

        locker.reset(); // released: the running timer brings the board back by itself
        QTRY_VERIFY_WITH_TIMEOUT(!w.BoardIsStale(), 15000);
        EXPECT_FALSE(w.lbstale->isVisible());
        EXPECT_EQ(db.Status(fresh), 10);
        EXPECT_EQ(db.Status(first), 10);
        EXPECT_EQ(watcher.boxes(), 1);
        QTest::qWait(1500); // a further cycle acknowledges nothing again
        w.tupdate->stop();
    }
    // One pair of tones is expected for the whole run: neither the failed cycles nor the one after
    // recovery may sound again.
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}}));
}

TEST_F(OutageTest, StartUpReportsADatabaseErrorAndStillStartsTheBoard) {
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    // q_centros reads this table, so its query fails while the order tables stay usable.
    db.Exec(u"DROP TABLE centrosprod"_qs);
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    BoxWatcher watcher(10);
    Tmain w;
    Tdm dm;
    w.AttachDataModule(&dm);
    w.SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
    w.show();
    EXPECT_EQ(watcher.boxes(), 1);
    EXPECT_TRUE(watcher.lastText.contains(u"centrosprod"_qs)) << watcher.lastText.toStdString();
    EXPECT_FALSE(w.StartupFailed());
    EXPECT_TRUE(w.tupdate->isActive());
    // The wide upper bound shows that the centre range was bound although the centre list could
    // not be read.
    EXPECT_EQ(dm.q_pedidos.Param(u"cfinal"_qs), 999999999);
}

} // namespace
