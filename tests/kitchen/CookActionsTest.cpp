// The kitchen's actions without a window: a real SQLite kitchen, a real printer (a file, or a serial printer's
// pseudo-terminal that sends XOFF to hold a ticket), and the signals the window would show.
#include "kitchen/CookActions.h"
#include "kitchen/TicketSpooler.h"
#include "platform/LocaleFormats.h"
#include "platform/Log.h"
#include "platform/TonePlayer.h"
#include "support/StderrToFile.h"
#include "support/StalledPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <tuple>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

class CookActionsTest : public ::testing::Test {
protected:
    TempFolder work;
    QString oldDir = QDir::currentPath();
    std::unique_ptr<KitchenDb> db;
    std::unique_ptr<CookActions> actions;
    QDateTime now{QDate(2026, 3, 10), QTime(13, 20, 40)};
    qint64 steady = 5000;
    QStringList errors;
    int printErrors = 0;
    int nothingNotes = 0;
    int started = 0; // sources handed out
    // Stand-ins for the controls a touch comes from: only their addresses are used.
    QObject sources[8];

    void SetUp() override {
        QDir::setCurrent(work.Path());
        LocaleFormats::SetForTesting(u"."_qs, u"%H:%M:%S"_qs);
        db = std::make_unique<KitchenDb>(work.Path(u"cozinha.db"_qs));
        work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
        db->Exec(u"INSERT INTO empregados (codigo, nome) VALUES (1, 'Ana')"_qs);
    }
    void TearDown() override {
        actions.reset();
        LocaleFormats::SetForTesting({}, {});
        QDir::setCurrent(oldDir);
    }

    // Connects to the kitchen with the printer path given, and binds centre 0's range.
    void Start(const QString& printer = u"impressora.txt"_qs) {
        actions = std::make_unique<CookActions>();
        actions->SetClock([this] { return now; });
        actions->SetSteadyClock([this] { return steady; });
        actions->SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
        actions->Start();
        QObject::connect(actions.get(), &CookActions::errorReport, [this](const QString& e) { errors << e; });
        QObject::connect(actions.get(), &CookActions::printError, [this] { ++printErrors; });
        QObject::connect(actions.get(), &CookActions::recallNothing, [this] { ++nothingNotes; });
        QObject::connect(actions.get(), &CookActions::chooserWanted, [this](const PendingChoice& p) { pending = p; });
        bool connected = false;
        QObject::connect(actions.get(), &CookActions::centresRead, [&] { connected = true; });
        actions->Connect(u"Petisco.UDL"_qs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return connected; }, 20000));
        MonitorSettings settings;
        settings.PrinterPath = printer;
        settings.FeedLines = 0;
        settings.CutPaper = false;
        settings.DeriveCentreRange();
        actions->BindRange(settings);
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
    }
    // Waits until every statement posted has answered and its answer is handled.
    bool Settle() {
        return QTest::qWaitFor([this] { return actions->Database().Pending() == 0; }, 20000);
    }
    // Starts with a serial printer that has sent XOFF: a ticket sent to it waits until Release.
    void StartHeld() {
        printer = std::make_unique<Pty>();
        ASSERT_TRUE(printer->PrinterSends('\x13'));
        Start(printer->Path());
    }
    // The printer sends XON; waits until no action of these sources is held and every answer is handled, and gives
    // what reached the printer.
    QByteArray Release(std::initializer_list<const QObject*> sources) {
        EXPECT_TRUE(printer->PrinterSends('\x11'));
        QByteArray received;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                received += printer->Received();
                return std::none_of(sources.begin(), sources.end(),
                                    [&](const QObject* s) { return actions->Holds(s); }) &&
                       actions->Database().Pending() == 0;
            },
            20000));
        return received + printer->Received();
    }
    const QObject* Source() { return &sources[started++ % 8]; }
    // A key's action on a line of an order, as the window forwards it.
    const QObject* Act(qint32 line, qint32 order, ChosenActionCode action) {
        const QObject* source = Source();
        actions->StartLineAction({source, line, order}, action);
        return source;
    }
    QByteArray Ticket() const {
        return QFileInfo::exists(work.Path(u"impressora.txt"_qs)) ? work.Read(u"impressora.txt"_qs) : QByteArray();
    }
    std::optional<PendingChoice> pending;
    std::unique_ptr<Pty> printer;
};

// A ticket's status goes only to the lines it was read from: a line the point of sale adds while the order's
// ticket waits on the printer stays new; the lines on the ticket are made ready once the printer takes it.
TEST_F(CookActionsTest, ATicketsStatusGoesOnlyToTheLinesItWasReadFrom) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    const int steak = db->AddLine(7, 10, u"Bitoque"_qs, u"2"_qs, 0, 1);
    StartHeld();
    const QObject* key = Act(soup, 7, OrderComplete);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(actions->Holds(key));
    const int added = db->AddLine(7, 12, u"Salada"_qs, u"1"_qs, 0, 1);
    const QByteArray received = Release({key});
    EXPECT_TRUE(received.contains("Sopa") && received.contains("Bitoque")) << received.toStdString();
    EXPECT_FALSE(received.contains("Salada"));
    EXPECT_EQ(db->Status(soup), 1);
    EXPECT_EQ(db->Status(steak), 1);
    EXPECT_EQ(db->Status(added), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// A refresh acknowledges lines while the order's ticket waits on the printer: a new line (0 -> 10) and a
// cancellation (2 -> 3). The ticket's status still reaches both, so the order leaves the board at once.
TEST_F(CookActionsTest, LinesAcknowledgedWhileTheTicketPrintsAreStillMadeReady) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int fresh = db->AddLine(7, 10, u"Bitoque"_qs, u"1"_qs, 0, 1);
    const int cancelled = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 2, 1);
    StartHeld();
    const QObject* key = Act(fresh, 7, OrderComplete);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(actions->Holds(key));
    db->Exec(QStringLiteral("UPDATE pedidosext SET status=10 WHERE id=%1").arg(fresh));
    db->Exec(QStringLiteral("UPDATE pedidosext SET status=3 WHERE id=%1").arg(cancelled));
    Release({key});
    EXPECT_EQ(db->Status(fresh), 1);
    EXPECT_EQ(db->Status(cancelled), 1) << "a cancellation acknowledged during the print kept the order on the board";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// While an action holds its line and order (its ticket on the printer), a second action on that line, another
// line of the order or the order's close starts nothing; another order goes through. Once the ticket is taken,
// the line is free again.
TEST_F(CookActionsTest, AClaimRefusesASecondActionOnTheSameLineOrOrder) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    const int steak = db->AddLine(7, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    const int other = db->AddLine(8, 12, u"Salada"_qs, u"1"_qs, 10, 1);
    StartHeld();
    const QObject* first = Act(soup, 7, LineReady);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(actions->Holds(first));

    const QObject* sameLine = Act(soup, 7, DeleteLine);
    const QObject* sameOrder = Act(steak, 7, DeleteLine);
    const QObject* close = Source();
    actions->CloseOrder(close, 7);
    const QObject* elsewhere = Act(other, 8, DeleteLine);
    ASSERT_TRUE(Settle());
    for (const QObject* refused : {sameLine, sameOrder, close})
        EXPECT_FALSE(actions->Holds(refused));
    EXPECT_EQ(db->Status(steak), 10);
    EXPECT_EQ(db->Scalar(u"SELECT count(*) FROM pedidos WHERE numero=7"_qs).toInt(), 1);
    EXPECT_EQ(db->Status(other), 5);
    EXPECT_FALSE(actions->Holds(elsewhere));

    Release({first});
    EXPECT_EQ(db->Status(soup), 1);
    Act(steak, 7, DeleteLine);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(db->Status(steak), 5);
}

// A slow ticket for one line, then a quick elimination of another, then a recall: the recall takes back the
// elimination the cook made last, not the ticket that ends last; the next recall waits for the ticket and takes it
// back once it has printed. Nothing prints twice.
TEST_F(CookActionsTest, RecallTakesBackWhatTheCookDidLastNotWhatEndedLast) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int x = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    const int y = db->AddLine(8, 12, u"Salada"_qs, u"1"_qs, 10, 1);
    StartHeld();
    const QObject* slow = Act(x, 7, LineReady);
    ASSERT_TRUE(Settle());
    Act(y, 8, DeleteLine);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(db->Status(y), 5);
    ASSERT_TRUE(actions->Holds(slow));

    const QObject* recall = Source();
    actions->Recall(recall, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->Holds(recall) && Settle(); }));
    EXPECT_EQ(db->Status(y), 10) << "the elimination made last was not taken back";
    EXPECT_EQ(db->Status(x), 10);

    actions->Recall(recall, true); // waits for the ticket
    ASSERT_TRUE(Settle());
    EXPECT_EQ(db->Status(x), 10);
    const QByteArray received = Release({slow, recall});
    EXPECT_EQ(db->Status(x), 10) << "the ticket's ready status was not taken back once it ended";
    EXPECT_EQ(received.count("Sopa"), 1);
    EXPECT_FALSE(actions->CanRecall());
    EXPECT_EQ(nothingNotes, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// The service journal hears each status the actions wrote, how the cook asked for it (a key names its action, a
// touch opens the chooser), each recall with the lines it took back, and each order closed.
TEST_F(CookActionsTest, TheServiceJournalHearsEachChangeAndHowItWasAskedFor) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    const int salad = db->AddLine(8, 12, u"Salada"_qs, u"1"_qs, 10, 1);
    const int bread = db->AddLine(8, 13, u"Pao"_qs, u"1"_qs, 10, 1);
    ServiceJournal journal(JournalOptions{work.Path(u"Servico.db"_qs), 400, u"Grelha"_qs});
    Start();
    actions->SetServiceJournal(&journal);
    Act(soup, 7, LineReady);
    ASSERT_TRUE(Settle());
    const QObject* touch = Source();
    actions->StartLineAction({touch, salad, 8}, NoAction);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(pending);
    actions->Choose(*pending, DeleteOrder);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(db->Status(bread), 5);
    // The point of sale changes one line meanwhile: the recall takes back only the other.
    db->Exec(QStringLiteral("UPDATE pedidosext SET status=3 WHERE id=%1").arg(bread));
    const QObject* recall = Source();
    actions->Recall(recall, true, JournalSource::Key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->Holds(recall) && Settle(); }));
    ASSERT_EQ(db->Status(salad), 10);
    actions->CloseOrder(Source(), 7);
    ASSERT_TRUE(Settle());
    actions.reset();
    ASSERT_TRUE(journal.Flush(std::chrono::seconds(5)));

    KitchenDb file(work.Path(u"Servico.db"_qs), false);
    QStringList events;
    for (const auto& [line, kind, how] : {std::tuple{soup, 1, u"2|0"_qs}, {salad, 2, u"1|1"_qs},
                                          {bread, 2, u"1|1"_qs}, {salad, 4, u"2|0"_qs}})
        events << u"%1|%2|%3"_qs.arg(line).arg(kind).arg(how);
    QStringList stored;
    for (int id = 1; id <= 5; ++id) {
        const QVariant row = file.Scalar(QStringLiteral("SELECT l.pos_id || '|' || kind || '|' || source || '|' || "
                                                        "scope FROM line_event e JOIN line l ON l.id=e.line WHERE "
                                                        "e.id=%1").arg(id));
        if (row.isValid()) stored << row.toString();
    }
    EXPECT_EQ(stored, events);
    EXPECT_EQ(file.Scalar(u"SELECT source || '|' || lines FROM recall"_qs).toString(), u"2|1"_qs);
    EXPECT_EQ(file.Scalar(u"SELECT numero || '|' || closed_source FROM orders WHERE closed IS NOT NULL"_qs).toString(),
              u"7|1"_qs);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// A recall pressed again while the first one's write is on its way waits for it; when the first fails, its action
// is still the newest, and the second recall takes that one, not the older action behind it.
TEST_F(CookActionsTest, ARecallBehindAFailedOneTakesTheFailedOne) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int older = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    const int newer = db->AddLine(8, 12, u"Salada"_qs, u"1"_qs, 10, 1);
    Start();
    Act(older, 7, DeleteLine);
    Act(newer, 8, DeleteLine);
    ASSERT_TRUE(Settle());
    db->Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON pedidosext WHEN OLD.id = %1 "
                            "BEGIN SELECT RAISE(ABORT, 'recusado'); END")
                 .arg(newer));
    const QObject* recall = Source();
    actions->Recall(recall, true);
    actions->Recall(recall, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->Holds(recall) && Settle(); }));
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(db->Status(older), 5) << "the older action was taken back in place of the newer that failed";
    db->Exec(u"DROP TRIGGER refuse"_qs);
    errors.clear();
    actions->Recall(recall, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->Holds(recall) && Settle(); }));
    EXPECT_EQ(db->Status(newer), 10);
    EXPECT_EQ(db->Status(older), 5);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// A recall during a bump waits for that bump and takes back exactly it; when the bump ends having changed nothing
// (its line was ready already, or its ticket failed), nothing older is taken back in its place, whether the recall
// came while the bump was under way or after it had ended.
TEST_F(CookActionsTest, ARecallDuringABumpTakesBackThatBumpOrNothing) {
    struct Case {
        const char* what;
        int statusBefore; // of the bumped line
        bool printerThere;
        int bumpedAfter, olderAfter;
        bool nothing;
    };
    const Case cases[] = {
        {"a bump that changed the line", 10, true, 10, 5, false},
        {"a bump of a line ready already", 1, true, 1, 5, true},
        {"a bump whose ticket failed", 10, false, 10, 5, true},
    };
    for (const bool during : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(during ? "recall during the bump" : "recall after the bump");
            db->Exec(u"DELETE FROM pedidosext"_qs);
            db->Exec(u"DELETE FROM pedidos"_qs);
            db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
            const int older = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
            const int bumped = db->AddLine(7, 10, u"Bitoque"_qs, u"1"_qs, c.statusBefore, 1);
            nothingNotes = printErrors = 0;
            Start(c.printerThere ? u"impressora.txt"_qs : work.Path(u"no-such-folder/impressora.txt"_qs));
            Act(older, 7, DeleteLine);
            ASSERT_TRUE(Settle());
            ASSERT_EQ(db->Status(older), 5);
            const QObject* bump = Act(bumped, 7, LineReady);
            const QObject* recall = Source();
            if (!during) ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->Holds(bump) && Settle(); }, 20000));
            // During the bump its line is being read: touches are not free.
            actions->Recall(recall, !during);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !actions->Holds(bump) && !actions->Holds(recall) && actions->Database().Pending() == 0; },
                20000));
            EXPECT_EQ(db->Status(bumped), c.bumpedAfter);
            EXPECT_EQ(db->Status(older), c.olderAfter);
            EXPECT_EQ(nothingNotes, c.nothing ? 1 : 0);
            EXPECT_EQ(printErrors, c.printerThere ? 0 : 1);
            EXPECT_EQ(Ticket().count("Bitoque"), c.printerThere ? 1 : 0);
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
            actions.reset();
            QFile::remove(work.Path(u"impressora.txt"_qs));
        }
}

// The monitor closes while a ticket waits on the printer: the ticket is given up, nothing is written for it, no
// answer reaches the actions once they are gone, and the printer gets nothing more once it takes data again.
TEST_F(CookActionsTest, ClosingWhileATicketWaitsWritesNothingForIt) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    StartHeld();
    const QObject* waiting = Act(soup, 7, LineReady);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(actions->Holds(waiting));
    actions.reset();
    ASSERT_TRUE(printer->PrinterSends('\x11'));
    QTest::qWait(300);
    printer->Received();
    QTest::qWait(200);
    EXPECT_TRUE(printer->Received().isEmpty());
    EXPECT_EQ(db->Status(soup), 10);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// An orderly stop waits for the ticket on the printer and writes its status; meanwhile nothing new starts (an
// action, a recall, a refresh), and errors go to the log rather than to a box.
TEST_F(CookActionsTest, AStopFinishesTheTicketUnderWayAndStartsNothingNew) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    const int salad = db->AddLine(8, 12, u"Salada"_qs, u"1"_qs, 10, 1);
    StartHeld();
    const QObject* waiting = Act(soup, 7, LineReady);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(actions->Holds(waiting));
    bool finished = false;
    QObject::connect(actions.get(), &CookActions::stopFinished, [&] { finished = true; });
    int cycles = 0;
    QObject::connect(actions.get(), &CookActions::cycleAnswered, [&] { ++cycles; });
    actions->Stop(std::chrono::seconds(20));
    const QObject* late = Act(salad, 8, LineReady);
    EXPECT_FALSE(actions->Holds(late)) << "an action started after the stop";
    actions->Recall(Source(), true);
    actions->CloseOrder(Source(), 8);
    actions->RunCycle(MonitorSettings{}, OrderBoard{});
    QTest::qWait(300);
    EXPECT_FALSE(finished) << "the stop did not wait for the ticket";
    const QByteArray received = Release({waiting});
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_TRUE(received.contains("Sopa")) << received.toStdString();
    EXPECT_EQ(db->Status(soup), 1);
    EXPECT_EQ(db->Status(salad), 10);
    EXPECT_EQ(db->Scalar(u"SELECT count(*) FROM pedidos WHERE numero=8"_qs).toInt(), 1);
    EXPECT_EQ(cycles, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// A key's action asked for just before the stop, its line not read yet: it is carried out, ticket and status, before
// the stop's wait ends.
TEST_F(CookActionsTest, AnActionAskedJustBeforeTheStopIsCarriedOut) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    Start();
    bool finished = false;
    QObject::connect(actions.get(), &CookActions::stopFinished, [&] { finished = true; });
    Act(soup, 7, LineReady);
    actions->Stop(std::chrono::seconds(20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
    EXPECT_TRUE(Ticket().contains("Sopa"));
    EXPECT_EQ(db->Status(soup), 1);
}

// A ticket the printer never takes: the stop ends at its deadline, and the log says in one line what was not made.
TEST_F(CookActionsTest, AStopEndsAtItsDeadlineAndLogsWhatWasNotMade) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int soup = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 10, 1);
    StartHeld();
    const QObject* waiting = Act(soup, 7, OrderComplete);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(actions->Holds(waiting));
    StderrToFile log(work.Path(u"stderr.log"_qs));
    bool finished = false;
    QObject::connect(actions.get(), &CookActions::stopFinished, [&] { finished = true; });
    actions->Stop(std::chrono::milliseconds(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    actions.reset();
    EXPECT_TRUE(
        log.Text().contains(u"1 write not made: order complete on order 7 (the printer had not taken its ticket)"_qs))
        << log.Text().toStdString();
    EXPECT_EQ(db->Status(soup), 10);
}

} // namespace
