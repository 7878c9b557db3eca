#include "kitchen/CookActions.h"
#include "kitchen/LineActions.h"
#include "kitchen/TicketPrinter.h"
#include "kitchen/TicketSpooler.h"
#include "platform/LanguageTexts.h"
#include "platform/LocaleFormats.h"
#include "support/BoardFixture.h"
#include "support/ScreenProbes.h"
#include "support/StalledPrinters.h"
#include "support/TestSupport.h"
#include "ui/BoardWidgets.h"
#include "ui/Dialogs.h"
#include "ui/TicketPanel.h"
#include "ui/TouchGuard.h"
#include "ui/_desbloqproduto.h"
#include "ui/_main.h"
#include "ui/_opcoes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <future>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Processes events until the condition holds or the time is up; returns the condition.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    for (int waited = 0; !condition() && waited < ms; waited += 10)
        QTest::qWait(10);
    return condition();
}

// Calls answer on the next modal window (of the given object name, or any) while it is open: QDialog::exec
// and message boxes run their own loop. Done() tells the test that the window really opened.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer, QString name = {})
        : answer_(std::move(answer)), name_(std::move(name)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || done_) return;
            if (!name_.isEmpty() && modal->objectName() != name_) return;
            timer_.stop();
            done_ = true;
            seen_ = modal->objectName();
            answer_(modal);
        });
        timer_.start();
    }
    bool Done() const { return done_; }
    const QString& Seen() const { return seen_; }

private:
    std::function<void(QWidget*)> answer_;
    QString name_;
    QTimer timer_;
    bool done_ = false;
    QString seen_;
};

void Click(QWidget* parent, const QString& name) {
    auto* w = parent->findChild<QWidget*>(name);
    ASSERT_TRUE(w) << "no control " << name.toStdString() << " in " << parent->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
}

// Presses a message box's button of the given role (or, with no role, the default button through Enter).
void Answer(QWidget* modal, QMessageBox::StandardButton button) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_TRUE(box) << "not a message box: " << modal->objectName().toStdString();
    QTest::mouseClick(box->button(button), Qt::LeftButton);
}

// The board's fixture with a kitchen that has an employee and three products, and a watchdog on modal windows.
class KitchenActionsTest : public BoardFixture {
protected:
    KitchenActionsTest() { now = QDateTime(QDate(2026, 3, 10), QTime(13, 20, 40)); }

    // A modal window that no test step answers would hang the suite: it fails the test and is closed.
    QTimer watchdog;
    QPointer<QWidget> lastModal;

    void SetUp() override {
        watchdog.setInterval(3000);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal == lastModal) {
                ADD_FAILURE() << "modal window left open: " << modal->objectName().toStdString();
                modal->close();
            }
            lastModal = modal;
        });
        watchdog.start();
        BoardFixture::SetUp();
        LocaleFormats::SetForTesting(u"."_qs, u"%H:%M:%S"_qs);
        db->Exec(u"INSERT INTO empregados (codigo, nome) VALUES (1, 'Ana')"_qs);
        db->Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES "
                 "(10, 'Bitoque', 1, 0), (11, 'Sopa', 1, 0), (12, 'Salada', 1, 0)"_qs);
    }
    // Shows the window with the given settings and runs one refresh cycle; the timer stays off.
    void Start(const QByteArray& extraIni = {}) {
        work.Write(u"Fornalha.ini"_qs,
                   "[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nEspacos=0\r\n"
                   "Corte=0\r\n" +
                       extraIni);
        ShowWindow();
        Cycle();
    }
    void Cycle() {
        RunOneCycle();
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
    }

    TouchLabel* Line(int panel, int slot) {
        return w->findChild<TouchLabel*>(QStringLiteral("C%1_%2").arg(panel, 2, 10, QLatin1Char('0')).arg(slot));
    }

    // Touches a line and answers the chooser with the named button; returns whether the chooser opened.
    bool Choose(int panel, int slot, const QString& button, const std::function<void()>& whileOpen = {}) {
        QString text;
        ModalAnswer answer(
            [&](QWidget* modal) {
                if (whileOpen) whileOpen();
                if (auto* chooser = qobject_cast<Topcoes*>(modal)) text = chooser->descricao->text();
                Click(modal, button);
            },
            u"opcoes"_qs);
        QTest::mouseClick(Line(panel, slot), Qt::LeftButton);
        // The chooser opens once the line's row has arrived; the action ends when its statements have answered.
        WaitFor([&] { return answer.Done() && !w->ActionWaiting(Line(panel, slot)); });
        lastChooserText = text;
        return answer.Done();
    }
    QString lastChooserText;

    int Count(const QString& table) const { return db->Scalar(u"SELECT count(*) FROM "_qs + table).toInt(); }
    QByteArray Ticket() const {
        return QFileInfo::exists(work.Path(u"impressora.txt"_qs)) ? work.Read(u"impressora.txt"_qs) : QByteArray();
    }
};

// An order at table 12 with three lines of centre 1 and one of centre 2.
struct Order {
    int ready, soup, salad, otherCentre;
};
Order AddOrder12(const KitchenDb& db, const QDateTime& now) {
    db.AddOrder(7, now.addSecs(-18 * 60 - 35), now.addSecs(1800), 12, 2);
    return {db.AddLine(7, 10, u"Bitoque"_qs, u"2"_qs, 0, 1, u"sem ovo"_qs),
            db.AddLine(7, 11, u"Sopa"_qs, u"1.5"_qs, 0, 1), db.AddLine(7, 12, u"Salada"_qs, u"1"_qs, 1, 1),
            db.AddLine(7, 12, u"Salada"_qs, u"1"_qs, 0, 2)};
}

TEST_F(KitchenActionsTest, LineReadyPrintsTheLineTicketThenMarksTheLineReady) {
    const Order o = AddOrder12(*db, now);
    Start();
    ASSERT_TRUE(Choose(1, 1, u"btok"_qs));
    EXPECT_EQ(lastChooserText, u"2 Bitoque"_qs);
    const QByteArray expected = "\x1b\x21\x10MESA 12\r\n\r\nLugar: 2\r\n\x1b@Pedido por: Ana\r\n"
                                "Pedido as: 13:02:05 Servido as: 13:20:40\r\n\x1b\x21\x10\r\n2 Bitoque\r\n\x1b@\r\n"
                                "sem ovo\r\n";
    EXPECT_EQ(Ticket(), expected);
    EXPECT_EQ(db->Status(o.ready), 1);
    EXPECT_EQ(db->Status(o.soup), 10);
    EXPECT_TRUE(errors.isEmpty());
}

// The actions that change statuses or the sold-out list, by their buttons, on a monitor of all centres or of
// centre 1 only: which lines end in which status and whether a ticket was printed.
struct StatusCase {
    const char* button;
    QByteArray ini;
    int ready, soup, salad, otherCentre; // expected statuses
    bool ticket;
    int soldOut; // rows in esgotados afterwards
};

class ActionStatusTest : public KitchenActionsTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ActionStatusTest, WritesTheStatusesOfItsLines) {
    const StatusCase c = GetParam();
    db->AddCentre(1, u"Cozinha"_qs);
    db->AddCentre(2, u"Bar"_qs);
    const Order o = AddOrder12(*db, now);
    Start(c.ini);
    ASSERT_TRUE(Choose(1, 1, QString::fromLatin1(c.button)));
    EXPECT_EQ(db->Status(o.ready), c.ready);
    EXPECT_EQ(db->Status(o.soup), c.soup);
    EXPECT_EQ(db->Status(o.salad), c.salad);
    EXPECT_EQ(db->Status(o.otherCentre), c.otherCentre);
    EXPECT_EQ(!Ticket().isEmpty(), c.ticket);
    EXPECT_EQ(Count(u"esgotados"_qs), c.soldOut);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// Statuses after the first cycle: ready 10, soup 10, salad 1, other centre 10 (or 0 when centre 1 is shown).
INSTANTIATE_TEST_SUITE_P(Actions, ActionStatusTest,
                         ::testing::Values(StatusCase{"btdel", {}, 5, 10, 1, 10, false, 0},
                                           StatusCase{"btdelall", {}, 5, 5, 5, 5, false, 0},
                                           StatusCase{"btdelall", "Centro de producao=1\r\n", 5, 5, 5, 0, false, 0},
                                           StatusCase{"btall", {}, 1, 1, 1, 1, true, 0},
                                           StatusCase{"btall", "Centro de producao=1\r\n", 1, 1, 1, 0, true, 0},
                                           StatusCase{"btoff", {}, 10, 10, 1, 10, false, 1},
                                           StatusCase{"btclose", {}, 10, 10, 1, 10, false, 0}),
                         [](const auto& info) {
                             return std::string(info.param.button) + (info.param.ini.isEmpty() ? "" : "Centre1");
                         });

TEST_F(KitchenActionsTest, OrderCompletePrintsOnlyTheOpenLinesOfTheRange) {
    AddOrder12(*db, now);
    Start("Centro de producao=1\r\n");
    ASSERT_TRUE(Choose(1, 2, u"btall"_qs));
    const QByteArray ticket = Ticket();
    EXPECT_TRUE(ticket.contains("2 Bitoque\r\n\x1b@\r\nsem ovo\r\n\x1b\x21\x10\r\n1.5 Sopa\r\n\x1b@\r\n"))
        << ticket.toStdString();
    EXPECT_FALSE(ticket.contains("Salada"));
}

// An order whose only line in range was cancelled stays on the board: "Linha pronta" prints it and makes it
// ready all the same; "Pedido completo" prints the header and no line, and still makes every line ready.
TEST_F(KitchenActionsTest, ReadyActionsDoNotLookAtTheStatus) {
    struct Case {
        const char* button;
        bool itemPrinted;
    };
    for (const Case& c : {Case{"btok", true}, Case{"btall", false}}) {
        SCOPED_TRACE(c.button);
        db->Exec(u"DELETE FROM pedidos"_qs);
        db->Exec(u"DELETE FROM pedidosext"_qs);
        db->AddOrder(9, now.addSecs(-60), now.addSecs(600), 4, 0);
        const int cancelled = db->AddLine(9, 11, u"Sopa"_qs, u"1"_qs, 2, 1);
        Start();
        ASSERT_EQ(db->Status(cancelled), 3); // acknowledged by the first cycle
        ASSERT_TRUE(Choose(1, 1, QString::fromLatin1(c.button)));
        EXPECT_EQ(db->Status(cancelled), 1);
        const QByteArray ticket = Ticket();
        EXPECT_TRUE(ticket.startsWith("\x1b\x21\x10MESA 4\r\n")) << ticket.toStdString();
        EXPECT_EQ(ticket.contains("1 Sopa\r\n"), c.itemPrinted);
        if (!c.itemPrinted) EXPECT_TRUE(ticket.endsWith("\x1b\x21\x10\r\n\x1b@\r\n")) << ticket.toStdString();
        w.reset();
    }
}

TEST_F(KitchenActionsTest, SoldOutTwiceLeavesOneRowAndTheLineItsStatus) {
    const Order o = AddOrder12(*db, now);
    Start();
    ASSERT_TRUE(Choose(1, 1, u"btoff"_qs));
    ASSERT_TRUE(Choose(1, 1, u"btoff"_qs));
    EXPECT_EQ(db->Scalar(u"SELECT count(*) FROM esgotados WHERE codigo=10"_qs).toInt(), 1);
    EXPECT_EQ(db->Status(o.ready), 10);
    Cycle();
    EXPECT_TRUE(w->btnDesbloquear->isVisible());
}

TEST_F(KitchenActionsTest, AChooserLeftWithoutAChoiceDoesNothing) {
    const Order o = AddOrder12(*db, now);
    Start();
    ASSERT_TRUE(Choose(1, 1, u"btdelall"_qs)); // an earlier chooser's choice
    ASSERT_EQ(db->Status(o.ready), 5);
    db->Exec(u"UPDATE pedidosext SET status=10"_qs);
    Cycle();
    ModalAnswer answer([](QWidget* modal) { modal->close(); }); // the window's own close command
    QTest::mouseClick(Line(1, 1), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return answer.Done() && !w->ActionWaiting(Line(1, 1)); }));
    EXPECT_EQ(db->Status(o.ready), 10);
    EXPECT_EQ(db->Status(o.soup), 10);
}

// Two lines touched while the database thread is busy: only the first touch opens a chooser, and its choice
// reaches its own line only; nothing can reach the second line.
TEST_F(KitchenActionsTest, TouchesWhileALineIsReadOpenOneChooserOnly) {
    const Order o = AddOrder12(*db, now);
    Start();
    // The database thread is held (a cycle waiting on a lock, a slow network) while the cook touches twice.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    w->Database().Post([released](DatabaseSession&) { released.wait(); }, [](Outcome<bool>) {});
    QTest::mouseClick(Line(1, 1), Qt::LeftButton);
    QTest::mouseClick(Line(1, 2), Qt::LeftButton);
    EXPECT_FALSE(w->ActionWaiting(Line(1, 2))) << "the second touch started a read";
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows<Topcoes>() > 0 && w->Database().Pending() == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(VisibleWindows<Topcoes>(), 1);
    auto* chooser = qobject_cast<Topcoes*>(QApplication::activeModalWidget());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->descricao->text(), u"2 Bitoque"_qs);
    // While it is open, a touch on a line starts nothing either.
    w->ShowOpcoes(Line(1, 3));
    EXPECT_FALSE(w->ActionWaiting(Line(1, 3)));
    Click(chooser, u"btdel"_qs);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(Line(1, 1)) && w->Database().Pending() == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(VisibleWindows<Topcoes>(), 0);
    EXPECT_EQ(db->Status(o.ready), 5);
    EXPECT_EQ(db->Status(o.soup), 10);
    EXPECT_EQ(db->Status(o.salad), 1);
    // Once it is closed, lines take touches again.
    ASSERT_TRUE(Choose(1, 2, u"btdel"_qs));
    EXPECT_EQ(db->Status(o.soup), 5);
}

// A touch that spans a refresh acts on what was under the finger when it began: when the panel shows another
// order (or the label another line) by the time the finger lifts, nothing happens.
TEST_F(KitchenActionsTest, ATouchSpanningARefreshActsOnlyOnWhatItBeganOn) {
    AddOrder12(*db, now);
    db->AddOrder(8, now.addSecs(-60), now.addSecs(600), 3, 0);
    const int other = db->AddLine(8, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
    Start();
    auto* close = w->findChild<QAbstractButton*>(u"B1"_qs);
    ASSERT_TRUE(close);
    ASSERT_EQ(Tag(close), 7);

    // The close button: order 7 leaves (closed at another station) while the finger is down; order 8 moves in.
    QTest::mousePress(close, Qt::LeftButton);
    db->Exec(u"DELETE FROM pedidos WHERE numero=7"_qs);
    Cycle();
    ASSERT_EQ(Tag(close), 8);
    QTest::mouseRelease(close, Qt::LeftButton);
    ASSERT_TRUE(WaitForDatabase(*w));
    EXPECT_EQ(Count(u"pedidos WHERE numero=8"_qs), 1) << "the order that moved in was deleted";
    EXPECT_EQ(Count(u"pedidosext WHERE numero=8"_qs), 1);

    // A description: an earlier order moves into the panel while the finger is down.
    db->AddOrder(9, now.addSecs(-3600), now.addSecs(600), 4, 0);
    db->AddLine(9, 10, u"Bitoque"_qs, u"1"_qs, 0, 1);
    ModalAnswer none([](QWidget* modal) { modal->close(); });
    QTest::mousePress(Line(1, 1), Qt::LeftButton);
    Cycle();
    ASSERT_EQ(Tag(close), 9);
    QTest::mouseRelease(Line(1, 1), Qt::LeftButton);
    ASSERT_TRUE(WaitForDatabase(*w));
    QTest::qWait(50);
    EXPECT_FALSE(none.Done()) << "a chooser opened for the order that moved in";
    EXPECT_FALSE(w->ActionWaiting(Line(1, 1)));
    EXPECT_EQ(db->Status(other), 10);

    // The same touch with no refresh in between acts as always.
    QTest::mousePress(close, Qt::LeftButton);
    QTest::mouseRelease(close, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(close); }));
    EXPECT_EQ(Count(u"pedidos WHERE numero=9"_qs), 0);
}

TEST_F(KitchenActionsTest, RefreshCyclesRunWhileTheChooserIsOpen) {
    const Order o = AddOrder12(*db, now);
    Start();
    int added = 0;
    ASSERT_TRUE(Choose(1, 1, u"btdel"_qs, [&] {
        w->tupdate->start();
        added = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
        EXPECT_TRUE(WaitFor([&] { return db->Status(added) == 10; }));
        w->tupdate->stop();
    }));
    // The action still works on the line touched, not on what the panel shows now.
    EXPECT_EQ(db->Status(o.ready), 5);
    EXPECT_EQ(db->Status(added), 10);
}

TEST_F(KitchenActionsTest, ALineDeletedWhileTheChooserIsOpen) {
    const Order o = AddOrder12(*db, now);
    Start();
    // The order is closed at another station while the chooser is open.
    ASSERT_TRUE(Choose(1, 1, u"btok"_qs, [&] {
        db->Exec(u"DELETE FROM pedidos"_qs);
        db->Exec(u"DELETE FROM pedidosext"_qs);
    }));
    EXPECT_EQ(db->Scalar(u"SELECT count(*) FROM pedidosext WHERE id="_qs + QString::number(o.ready)).toInt(), 0);
    // The ticket prints from missing rows; no row comes back.
    EXPECT_TRUE(Ticket().startsWith("\x1b\x21\x10MESA 0\r\n\r\n\x1b@Pedido por: \r\nPedido as: 00:00:00 "));
    EXPECT_TRUE(Ticket().contains("\x1b\x21\x10\r\n \r\n\x1b@\r\n"));
    EXPECT_EQ(Count(u"pedidosext"_qs), 0);
    EXPECT_TRUE(errors.isEmpty());
    // A touch on the line's old label opens nothing.
    ModalAnswer none([](QWidget* modal) { modal->close(); });
    QTest::mouseClick(Line(1, 1), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !w->ActionWaiting(Line(1, 1)); }));
    QTest::qWait(50);
    EXPECT_FALSE(none.Done());
}

// A ticket output that cannot be opened: the error box, and the line keeps its status; one that cannot be
// finished (a full device): the error box, and the status is written all the same.
TEST_F(KitchenActionsTest, PrinterFailuresShowTheBoxAndDecideTheStatus) {
    struct Case {
        QByteArray printer;
        int status;
    };
    for (const Case& c : {Case{"no_such_folder/impressora.txt", 10}, Case{"/dev/full", 1}}) {
        SCOPED_TRACE(c.printer.toStdString());
        db->Exec(u"DELETE FROM pedidos; "_qs);
        db->Exec(u"DELETE FROM pedidosext"_qs);
        const Order o = AddOrder12(*db, now);
        Start("Impressora=" + c.printer + "\r\n");
        QString boxText, boxCaption;
        ModalAnswer box(
            [&](QWidget* modal) {
                boxText = static_cast<QMessageBox*>(modal)->text();
                boxCaption = modal->windowTitle();
                Answer(modal, QMessageBox::Ok);
            },
            u"PrintErrorBox"_qs);
        ASSERT_TRUE(Choose(1, 1, u"btok"_qs));
        EXPECT_TRUE(WaitFor([&] { return box.Done(); })); // the box opens without holding up the action
        EXPECT_EQ(boxText, u"Erro de escrita na impressora!"_qs);
        EXPECT_EQ(boxCaption, u"Aviso"_qs);
        EXPECT_EQ(db->Status(o.ready), c.status);
        EXPECT_FALSE(QFileInfo::exists(work.Path(u"no_such_folder"_qs)));
        w.reset();
    }
}

// "Pedido completo" whose ticket waits on the printer while the order changes: once the ticket is taken, only
// the lines it was read from are made ready. A line added meanwhile was not on the ticket and stays open; a
// line eliminated meanwhile at another monitor stays eliminated.
TEST_F(KitchenActionsTest, OrderCompleteMarksOnlyTheLinesItsTicketWasReadFrom) {
    const Order o = AddOrder12(*db, now);
    Pty printer; // a serial printer that has sent XOFF
    ASSERT_TRUE(printer.PrinterSends('\x13'));
    QByteArray received;
    Start("Impressora=" + QFile::encodeName(printer.Path()) + "\r\n");
    // A line that arrives after the last refresh is printed as new (0), and acknowledged while the ticket waits.
    const int arrived = db->AddLine(7, 12, u"Pudim"_qs, u"1"_qs, 0, 1);
    ModalAnswer chooser([&](QWidget* modal) { Click(modal, u"btall"_qs); }, u"opcoes"_qs);
    QTest::mouseClick(Line(1, 1), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return chooser.Done(); }));
    QTest::qWait(300);
    ASSERT_TRUE(w->ActionWaiting(Line(1, 1))) << "the ticket was expected to wait on the printer";
    Cycle();
    ASSERT_EQ(db->Status(arrived), 10);
    const int added = db->AddLine(7, 11, u"Cafe"_qs, u"1"_qs, 0, 1);
    db->Exec(u"UPDATE pedidosext SET status=5 WHERE id=%1"_qs.arg(o.soup));
    ASSERT_TRUE(printer.PrinterSends('\x11'));
    ASSERT_TRUE(WaitFor([&] {
        received += printer.Received();
        return !w->ActionWaiting(Line(1, 1));
    }));
    EXPECT_TRUE(received.contains("1,5 Sopa") || received.contains("1.5 Sopa"));
    EXPECT_FALSE(received.contains("Cafe"));
    EXPECT_EQ(db->Status(o.ready), 1);
    EXPECT_EQ(db->Status(o.salad), 1);
    EXPECT_EQ(db->Status(o.otherCentre), 1);
    EXPECT_EQ(db->Status(o.soup), 5) << "a line eliminated meanwhile was taken back to ready";
    EXPECT_EQ(db->Status(added), 0) << "a line added meanwhile was marked ready without a ticket";
    EXPECT_TRUE(received.contains("Pudim"));
    EXPECT_EQ(db->Status(arrived), 1) << "a printed line acknowledged meanwhile was left open";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// While a line's ticket waits on the printer, the line and its order take no second action wherever the board
// now shows them (no second ticket, no order closed under it), and the label it was touched on takes touches
// for whatever line it shows now.
TEST_F(KitchenActionsTest, AnActionWaitingOnThePrinterHoldsItsLineNotItsLabel) {
    db->AddOrder(6, now.addSecs(-3600), now.addSecs(600), 3, 0);
    db->AddLine(6, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
    const Order o = AddOrder12(*db, now);
    db->AddOrder(9, now.addSecs(-60), now.addSecs(600), 4, 0);
    const int later = db->AddLine(9, 12, u"Salada"_qs, u"1"_qs, 0, 1);
    Pty printer; // a serial printer that has sent XOFF
    ASSERT_TRUE(printer.PrinterSends('\x13'));
    QByteArray received;
    Start("Impressora=" + QFile::encodeName(printer.Path()) + "\r\n");
    ASSERT_EQ(Tag(Line(2, 1)), o.ready);
    ModalAnswer ready([&](QWidget* modal) { Click(modal, u"btok"_qs); }, u"opcoes"_qs);
    QTest::mouseClick(Line(2, 1), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return ready.Done(); }));
    // Order 6 is closed elsewhere: order 7 moves to panel 1 and order 9 to panel 2.
    db->Exec(u"DELETE FROM pedidos WHERE numero=6"_qs);
    Cycle();
    ASSERT_EQ(Tag(Line(1, 1)), o.ready);
    ASSERT_EQ(Tag(Line(2, 1)), later);
    {
        ModalAnswer again([](QWidget* modal) { modal->close(); }, u"opcoes"_qs);
        QTest::mouseClick(Line(1, 1), Qt::LeftButton);
        QTest::qWait(300);
        EXPECT_FALSE(again.Done()) << "the line whose ticket waits opened a second chooser";
        QTest::mouseClick(Line(1, 2), Qt::LeftButton);
        QTest::qWait(300);
        EXPECT_FALSE(again.Done()) << "another line of the order whose ticket waits opened a chooser";
    }
    QTest::mouseClick(w->panels[1]->closeButton, Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_EQ(Count(u"pedidos WHERE numero=7"_qs), 1) << "the order was closed under its waiting ticket";
    ModalAnswer other([&](QWidget* modal) { Click(modal, u"btdel"_qs); }, u"opcoes"_qs);
    QTest::mouseClick(Line(2, 1), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return other.Done() && db->Status(later) == 5; }))
        << "the label the line was touched on took no touch for the line it shows now";
    ASSERT_TRUE(printer.PrinterSends('\x11'));
    ASSERT_TRUE(WaitFor([&] {
        received += printer.Received();
        return !w->ActionWaiting(Line(2, 1)) && db->Status(o.ready) == 1;
    }));
    EXPECT_EQ(received.count("Bitoque"), 1);
}

// A printer that stops taking data: a serial printer that has sent XOFF (a pseudo-terminal's printer side), or
// a FIFO whose reader reads nothing. While the ticket waits, the board keeps refreshing and acknowledging and
// other actions go through; once its deadline passes, the "PrintError" box shows and the line keeps its status.
TEST_F(KitchenActionsTest, AStalledPrinterHoldsUpNothingElse) {
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial printer after XOFF" : "FIFO nobody reads");
        db->Exec(u"DELETE FROM pedidos"_qs);
        db->Exec(u"DELETE FROM pedidosext"_qs);
        const Order o = AddOrder12(*db, now);
        db->AddOrder(8, now, now.addSecs(600), 3, 0);
        const int elsewhere = db->AddLine(8, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
        std::unique_ptr<Pty> port;
        int reader = -1;
        QString printer = work.Path(u"fila"_qs);
        if (serial) {
            port = std::make_unique<Pty>();
            ASSERT_TRUE(port->PrinterSends('\x13'));
            printer = port->Path();
        } else {
            reader = StallFifo(printer);
            ASSERT_GE(reader, 0);
        }
        Start("Impressora=" + QFile::encodeName(printer) + "\r\n");
        // A deadline short for a test, long enough for the steps below on a loaded machine.
        w->SetTicketSpooler(std::make_unique<TicketSpooler>(std::chrono::milliseconds(4000)));
        ModalAnswer box([&](QWidget* modal) { Answer(modal, QMessageBox::Ok); }, u"PrintErrorBox"_qs);
        ModalAnswer chooser([&](QWidget* modal) { Click(modal, u"btok"_qs); }, u"opcoes"_qs);
        QTest::mouseClick(Line(1, 1), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return chooser.Done(); }));
        // The ticket waits on the printer; meanwhile a new line arrives and a line of another order is eliminated.
        const int fresh = db->AddLine(7, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
        Cycle();
        EXPECT_FALSE(w->BoardIsStale());
        EXPECT_EQ(db->Status(fresh), 10);
        EXPECT_TRUE(w->ActionWaiting(Line(1, 1))) << "the ticket was expected to be still waiting";
        EXPECT_FALSE(box.Done());
        ASSERT_TRUE(Choose(2, 1, u"btdel"_qs));
        EXPECT_EQ(db->Status(elsewhere), 5);
        // The deadline passes: the box, and no status.
        ASSERT_TRUE(WaitFor([&] { return box.Done() && !w->ActionWaiting(Line(1, 1)); }, 10000));
        EXPECT_EQ(db->Status(o.ready), 10);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
        w.reset();
        if (reader >= 0) ::close(reader);
    }
}

TEST_F(KitchenActionsTest, CloseNoteDeletesTheOrderOfEveryCentre) {
    db->AddCentre(1, u"Cozinha"_qs);
    AddOrder12(*db, now);
    db->AddOrder(8, now, now.addSecs(600), 3, 0);
    db->AddLine(8, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
    db->Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (7), (8)"_qs);
    Start("Centro de producao=1\r\n");
    auto* close = w->findChild<QAbstractButton*>(u"B1"_qs);
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    // A second touch while the first one waits for the database starts nothing.
    EXPECT_TRUE(w->ActionWaiting(close));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(close); }));
    EXPECT_EQ(Count(u"pedidos WHERE numero=7"_qs), 0);
    EXPECT_EQ(Count(u"pedidosext WHERE numero=7"_qs), 0);
    EXPECT_EQ(Count(u"pedidosbloqueados WHERE numero=7"_qs), 0);
    EXPECT_EQ(Count(u"pedidosext WHERE numero=8"_qs), 1);
    // A second touch before the next cycle deletes nothing and shows nothing.
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(close); }));
    EXPECT_EQ(Count(u"pedidosbloqueados"_qs), 1);
    EXPECT_TRUE(Ticket().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    Cycle();
    EXPECT_EQ(Tag(close), 8);
}

// At 1024 x 768 the chooser's "Pedido completo" lies over panel 7's close button. A double tap on it completes the
// touched order only: the second tap, just after the chooser closed, is ignored; a tap a moment later acts.
TEST_F(KitchenActionsTest, ADoubleTapDoesNotPassThroughAClosingChooser) {
    for (int n = 1; n <= 7; ++n) {
        db->AddOrder(n, now.addSecs(-3600 + 60 * n), now.addSecs(1800), n, 1);
        db->AddLine(n, 10, u"Bitoque"_qs, u"1"_qs, 10, 1);
    }
    Start();
    w->SetTouchQuiet(TouchGuard::kDefaultQuiet);
    auto* close7 = w->findChild<QAbstractButton*>(u"B7"_qs);
    ASSERT_TRUE(close7);
    ASSERT_EQ(Tag(close7), 7);
    QPoint tap;
    bool overClose7 = false;
    bool secondTapSent = false;
    ModalAnswer answer(
        [&](QWidget* modal) {
            auto* all = modal->findChild<QAbstractButton*>(u"btall"_qs);
            ASSERT_TRUE(all);
            // Where the button and the close button under it overlap.
            const QRect both = QRect(all->mapToGlobal(QPoint(0, 0)), all->size())
                                   .intersected(QRect(close7->mapToGlobal(QPoint(0, 0)), close7->size()));
            overClose7 = !both.isEmpty();
            if (!overClose7) return;
            tap = both.center();
            QTest::mouseClick(all, Qt::LeftButton, {}, all->mapFromGlobal(tap));
            ASSERT_FALSE(modal->isVisible());
            // The second tap of the double tap, where the finger still is: on the board now.
            const QPoint onBoard = w->mapFromGlobal(tap);
            ASSERT_EQ(w->childAt(onBoard), close7);
            // It reaches the board as the window system's next event, once the chooser's own loop has ended.
            QMetaObject::invokeMethod(
                w.get(), [this, onBoard] { QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, onBoard); },
                Qt::QueuedConnection);
            secondTapSent = true;
        },
        u"opcoes"_qs);
    QTest::mouseClick(Line(1, 1), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return answer.Done() && !w->ActionWaiting(Line(1, 1)) && !w->ActionWaiting(close7); }));
    QTest::qWait(50);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(close7); }));
    ASSERT_TRUE(overClose7) << "the chooser's button no longer lies over panel 7's close button";
    ASSERT_TRUE(secondTapSent);
    EXPECT_EQ(Count(u"pedidosext WHERE numero=1 AND status=1"_qs), 1);
    EXPECT_EQ(Count(u"pedidos WHERE numero=7"_qs), 1) << "the second tap closed another order";
    // Once the moment has passed, a touch on the close button acts.
    QTest::qWait(400);
    QTest::mouseClick(close7, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(close7); }));
    EXPECT_EQ(Count(u"pedidos WHERE numero=7"_qs), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// The stop closes the chooser as if left without a choice, says on the board that the monitor is closing, opens no
// box from then on, and closes the window once nothing is under way.
TEST_F(KitchenActionsTest, AStopClosesTheChooserAndSaysSoOnTheBoard) {
    AddOrder12(*db, now);
    Start();
    QTest::mouseClick(Line(1, 1), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && modal->objectName() == u"opcoes"_qs && modal->isVisible();
    }));
    QPointer<QWidget> chooser = QApplication::activeModalWidget();
    w->BeginStop(u"a test"_qs);
    EXPECT_TRUE(!chooser || !chooser->isVisible());
    EXPECT_TRUE(w->lbstale->isVisible());
    EXPECT_EQ(w->lbstale->text(), MainText(Messages::Closing));
    EXPECT_EQ(ShowMessageBox(QMessageBox::Critical, u"Aviso"_qs, u"x"_qs, u"LateBox"_qs), nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->Stopped(); }));
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Ticket().isEmpty());
    EXPECT_EQ(Count(u"pedidosext WHERE numero=7 AND status=1"_qs), 1) << "only the line that was ready already";
}

TEST_F(KitchenActionsTest, AFailingStatementReachesTheErrorReport) {
    AddOrder12(*db, now);
    Start();
    db->Exec(u"DROP TABLE esgotados"_qs);
    ASSERT_TRUE(Choose(1, 1, u"btoff"_qs));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"esgotados"_qs)) << errors[0].toStdString();
}

// ---- keys and recall -----------------------------------------------------------------------------

class BoardKeysTest : public KitchenActionsTest {
protected:
    void Key(Qt::Key key) { QTest::keyClick(w.get(), key); }
    // Waits for the actions under way (a line's read, a ticket, the writes) to end.
    // A recall that waited for an action starts once it has ended: the second wait sees it through.
    void Settle() {
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(WaitFor([&] {
                for (int n = 1; n <= 2; ++n)
                    for (int j = 1; j <= LinesPerPanel; ++j)
                        if (w->ActionWaiting(Line(n, j))) return false;
                return !w->ActionWaiting(w->btrecuperar);
            }));
            QTest::qWait(50);
        }
    }
};

// The first key only shows the selection; the selection follows its order when the board shifts under it, so
// a bump lands on the line outlined and never on the order that took the panel's place.
TEST_F(BoardKeysTest, TheSelectionFollowsItsOrderAndAFirstKeyDoesNothingElse) {
    db->AddOrder(7, now.addSecs(-600), now.addSecs(1800), 12, 2);
    const int first = db->AddLine(7, 10, u"Bitoque"_qs, u"1"_qs, 0, 1);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    const int second = db->AddLine(8, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
    const int secondOther = db->AddLine(8, 12, u"Salada"_qs, u"1"_qs, 0, 1);
    Start();
    EXPECT_EQ(w->SelectedPanel(), 0);
    Key(Qt::Key_Return); // shows the selection on panel 1 and bumps nothing
    Settle();
    EXPECT_EQ(w->SelectedPanel(), 1);
    EXPECT_TRUE(Ticket().isEmpty());
    EXPECT_EQ(db->Status(first), 10);
    Key(Qt::Key_Right);
    Key(Qt::Key_Down);
    EXPECT_EQ(w->SelectedPanel(), 2);
    EXPECT_EQ(w->SelectedRow(), 1);
    // Order 7 goes (another monitor closed it): order 8 moves to panel 1, and the selection with it.
    db->Exec(u"DELETE FROM pedidosext WHERE numero=7"_qs);
    db->Exec(u"DELETE FROM pedidos WHERE numero=7"_qs);
    Cycle();
    EXPECT_EQ(w->SelectedPanel(), 1);
    EXPECT_EQ(w->SelectedRow(), 1);
    Key(Qt::Key_Return);
    Settle();
    EXPECT_EQ(db->Status(secondOther), 1);
    EXPECT_EQ(db->Status(second), 10);
    EXPECT_TRUE(Ticket().contains("1 Salada")) << Ticket().toStdString();
    // A touch hides the selection; the next key shows it again and does nothing else.
    QTest::mouseClick(w->numpagina, Qt::LeftButton);
    EXPECT_EQ(w->SelectedPanel(), 0);
    Key(Qt::Key_Space);
    Settle();
    EXPECT_EQ(db->Status(second), 10);
    EXPECT_EQ(w->SelectedPanel(), 1);
    // When the page no longer shows the selected line, the selection goes rather than move to another order.
    db->AddOrder(9, now.addSecs(-200), now.addSecs(1800), 15, 1);
    const int third = db->AddLine(9, 10, u"Bitoque"_qs, u"1"_qs, 0, 1);
    db->Exec(u"DELETE FROM pedidosext WHERE numero=8"_qs);
    db->Exec(u"DELETE FROM pedidos WHERE numero=8"_qs);
    Cycle();
    EXPECT_EQ(w->SelectedPanel(), 0);
    Key(Qt::Key_Space);
    Settle();
    EXPECT_EQ(db->Status(third), 10);
}

// The recall key names no line: it acts at once, with or without a selection shown. An order completed by Space
// leaves the board and takes the selection with it; the Backspace that follows brings it back.
TEST_F(BoardKeysTest, TheRecallKeyActsWithoutASelection) {
    const Order o = AddOrder12(*db, now);
    db->AddOrder(8, now.addSecs(-300), now.addSecs(1800), 14, 1);
    db->AddLine(8, 11, u"Sopa"_qs, u"1"_qs, 0, 1);
    Start();
    Key(Qt::Key_1);
    Key(Qt::Key_Space);
    Settle();
    ASSERT_EQ(db->Status(o.ready), 1);
    Cycle();
    ASSERT_EQ(w->SelectedPanel(), 0);
    Key(Qt::Key_Backspace);
    Settle();
    EXPECT_EQ(db->Status(o.ready), 10);
    EXPECT_EQ(db->Status(o.soup), 10);
    EXPECT_EQ(db->Status(o.salad), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// Paging and recall keys still work on an empty page, where there is no line to select.
TEST_F(BoardKeysTest, AnEmptyPageStillPagesAndRecalls) {
    for (int n = 1; n <= 13; ++n) {
        db->AddOrder(n, now.addSecs(-600 + n), now.addSecs(1800), n, 1);
        db->AddLine(n, 10, u"Bitoque"_qs, u"1"_qs, 0, 1);
    }
    Start();
    Key(Qt::Key_PageDown); // shows the selection only
    Key(Qt::Key_PageDown);
    Cycle();
    EXPECT_EQ(w->board.CurrentPage, 1);
    EXPECT_EQ(w->SelectedPanel(), 1);
    Key(Qt::Key_Return); // the 13th order: ready, and off the board
    Settle();
    EXPECT_EQ(db->Scalar(u"SELECT status FROM pedidosext WHERE numero=13"_qs).toInt(), 1);
    Cycle();
    EXPECT_FALSE(w->board.Panels[1].Occupied);
    Key(Qt::Key_Backspace);
    Settle();
    EXPECT_EQ(db->Scalar(u"SELECT status FROM pedidosext WHERE numero=13"_qs).toInt(), 10);
    Key(Qt::Key_PageUp);
    Cycle();
    EXPECT_EQ(w->board.CurrentPage, 0);
    EXPECT_EQ(w->SelectedPanel(), 1);
}

// The chooser by keys, sent where a keyboard sends them (the control with the focus): Insert opens it for the
// selected line, Escape and Space leave it with nothing done, Down moves the mark top to bottom and Return
// chooses the marked action, 3 chooses "Eliminar linha".
TEST_F(BoardKeysTest, TheChooserTakesItsKeys) {
    struct Case {
        std::vector<Qt::Key> keys;
        int ready, soup; // statuses after
    };
    const Case cases[] = {
        {{Qt::Key_Space, Qt::Key_Escape}, 10, 10},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 5, 10},
        {{Qt::Key_3}, 5, 10},
    };
    for (const Case& c : cases) {
        const Order o = AddOrder12(*db, now);
        Start();
        Key(Qt::Key_1);
        ModalAnswer answer(
            [keys = c.keys](QWidget*) {
                // Under load the chooser may be shown a moment before it has the focus.
                ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }));
                for (Qt::Key key : keys)
                    QTest::keyClick(QApplication::focusWidget(), key);
            },
            u"opcoes"_qs);
        Key(Qt::Key_Insert);
        ASSERT_TRUE(WaitFor([&] { return answer.Done() && !QApplication::activeModalWidget(); }));
        Settle();
        EXPECT_EQ(db->Status(o.ready), c.ready) << c.keys.size() << " keys";
        EXPECT_EQ(db->Status(o.soup), c.soup);
        EXPECT_TRUE(Ticket().isEmpty());
        w.reset();
        db->Exec(u"DELETE FROM pedidosext"_qs);
        db->Exec(u"DELETE FROM pedidos"_qs);
    }
}

// Recall takes back the newest action first, each line to its status before; an action older than fifteen
// minutes is not taken back; a recall that fails stays in the journal and is reported.
TEST_F(BoardKeysTest, RecallTakesBackTheNewestActionUntilItExpires) {
    const Order o = AddOrder12(*db, now);
    qint64 steady = 1000;
    Start();
    w->SetSteadyClock([&steady] { return steady; });
    EXPECT_FALSE(w->btrecuperar->isVisible());
    ASSERT_TRUE(Choose(1, 2, u"btdel"_qs));    // soup: 10 -> 5
    ASSERT_TRUE(Choose(1, 1, u"btdelall"_qs)); // every line of the order: 5
    EXPECT_TRUE(w->btrecuperar->isVisible());
    for (int id : {o.ready, o.soup, o.salad, o.otherCentre})
        EXPECT_EQ(db->Status(id), 5);

    // A recall the database refuses is reported and kept.
    db->Exec(u"CREATE TRIGGER refuse BEFORE UPDATE ON pedidosext BEGIN SELECT RAISE(ABORT, 'recusado'); END"_qs);
    QTest::mouseClick(w->btrecuperar, Qt::LeftButton);
    Settle();
    ASSERT_EQ(errors.size(), 1);
    errors.clear();
    EXPECT_EQ(db->Status(o.ready), 5);
    db->Exec(u"DROP TRIGGER refuse"_qs);

    QTest::mouseClick(w->btrecuperar, Qt::LeftButton); // the whole order back as it was
    Settle();
    EXPECT_EQ(db->Status(o.ready), 10);
    EXPECT_EQ(db->Status(o.soup), 5);
    EXPECT_EQ(db->Status(o.salad), 1);
    EXPECT_EQ(db->Status(o.otherCentre), 10);
    EXPECT_TRUE(w->btrecuperar->isVisible());

    // The soup's elimination is now the newest, but past fifteen minutes it is not taken back, whatever the wall
    // clock says.
    now = now.addSecs(-3600);
    steady += (15 * 60 + 1) * 1000;
    QTest::mouseClick(w->btrecuperar, Qt::LeftButton);
    Settle();
    EXPECT_EQ(db->Status(o.soup), 5);
    EXPECT_FALSE(w->btrecuperar->isVisible());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// A recall asked for while a bump is still under way waits for it, and takes back that bump, not the older one.
TEST_F(BoardKeysTest, ARecallDuringABumpTakesBackThatBump) {
    const Order o = AddOrder12(*db, now);
    Start();
    ASSERT_TRUE(Choose(1, 2, u"btdel"_qs)); // the soup, older
    Cycle();
    Key(Qt::Key_1); // the selection on Bitoque
    Key(Qt::Key_Return);
    ASSERT_TRUE(w->ActionWaiting(Line(1, 1)));
    Key(Qt::Key_Backspace);
    Settle();
    EXPECT_FALSE(Ticket().isEmpty());
    EXPECT_EQ(db->Status(o.ready), 10);
    EXPECT_EQ(db->Status(o.soup), 5);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
}

// ---- sold-out dialog -----------------------------------------------------------------------------

class SoldOutDialogTest : public KitchenActionsTest {
protected:
    // Opens the dialog through the main window's button and runs steps inside it.
    void WithDialog(const std::function<void(Tdesbloqproduto*)>& steps) {
        ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<Tdesbloqproduto*>(modal);
            ASSERT_TRUE(dialog);
            QPointer<Tdesbloqproduto> guard(dialog);
            ASSERT_TRUE(Settled(dialog));
            steps(dialog);
            if (guard && guard->isVisible()) guard->close();
        });
        QTest::mouseClick(w->btnDesbloquear, Qt::LeftButton);
        // The dialog opens without a loop of its own: the steps run once it is up, and it closes.
        ASSERT_TRUE(WaitFor([&] { return answer.Done() && !QApplication::activeModalWidget(); }));
    }
    // Waits until the dialog's list has been read (again); false when it never was.
    static bool Settled(Tdesbloqproduto* d) {
        QPointer<Tdesbloqproduto> guard(d);
        return WaitFor([&] { return !guard || !guard->Waiting(); });
    }
    static QStringList Rows(Tdesbloqproduto* d) {
        QStringList rows;
        for (int r = 0; r < d->DBGrid1->model()->rowCount(); ++r)
            rows << d->DBGrid1->model()->index(r, 0).data().toString();
        return rows;
    }
};

TEST_F(SoldOutDialogTest, MovesTheSelectionAndLiftsUntilTheListIsEmpty) {
    // Product 99 has no row in produtos: it is not listed and cannot be lifted here.
    Start();
    db->Exec(u"INSERT INTO esgotados (codigo) VALUES (10), (11), (12), (99)"_qs);
    bool closedByItself = false;
    WithDialog([&](Tdesbloqproduto* d) {
        EXPECT_EQ(Rows(d), (QStringList{u"Bitoque"_qs, u"Sopa"_qs, u"Salada"_qs}));
        EXPECT_EQ(d->SelectedRow(), 0);
        QTest::mouseClick(d->SpeedButton2, Qt::LeftButton); // up at the first row
        EXPECT_EQ(d->SelectedRow(), 0);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(d->SpeedButton1, Qt::LeftButton);
        EXPECT_EQ(d->SelectedRow(), 2); // down at the last row stays
        QTest::mouseClick(d->SpeedButton2, Qt::LeftButton);
        EXPECT_EQ(d->SelectedRow(), 1);
        // Lifting the middle row re-reads the list and selects the first row; a second touch while the lift
        // waits for the database lifts nothing more.
        QTest::mouseClick(d->btnDesbloquear, Qt::LeftButton);
        EXPECT_TRUE(d->Waiting());
        QTest::mouseClick(d->btnDesbloquear, Qt::LeftButton);
        ASSERT_TRUE(Settled(d));
        EXPECT_EQ(Rows(d), (QStringList{u"Bitoque"_qs, u"Salada"_qs}));
        EXPECT_EQ(d->SelectedRow(), 0);
        // A double touch on a row lifts it too.
        const QRect second = d->DBGrid1->visualRect(d->DBGrid1->model()->index(1, 0));
        QTest::mouseClick(d->DBGrid1->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(d->DBGrid1->viewport(), Qt::LeftButton, {}, second.center());
        ASSERT_TRUE(Settled(d));
        EXPECT_EQ(Rows(d), (QStringList{u"Bitoque"_qs}));
        QPointer<Tdesbloqproduto> guard(d);
        QTest::mouseClick(d->btnDesbloquear, Qt::LeftButton);
        ASSERT_TRUE(Settled(d));
        closedByItself = !guard || !guard->isVisible();
    });
    EXPECT_TRUE(closedByItself);
    EXPECT_EQ(db->Scalar(u"SELECT group_concat(codigo) FROM esgotados"_qs).toString(), u"99"_qs);
    Cycle();
    EXPECT_FALSE(w->btnDesbloquear->isVisible());
}

// The selected row is drawn in the same marked colour while another window is active.
TEST_F(SoldOutDialogTest, TheSelectedRowStaysMarkedWithoutTheFocus) {
    PaleInactiveSelection theme;
    Start();
    db->Exec(u"INSERT INTO esgotados (codigo) VALUES (10), (11)"_qs);
    WithDialog([&](Tdesbloqproduto* d) {
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(d->isActiveWindow());
        QTableView* grid = d->DBGrid1;
        ASSERT_EQ(d->SelectedRow(), 0);
        const QImage image = grid->viewport()->grab().toImage();
        const QColor marked = grid->palette().color(QPalette::Active, QPalette::Highlight);
        ASSERT_NE(marked, grid->palette().color(QPalette::Active, QPalette::Base));
        // The left end of each row holds no text (the descriptions are centred).
        EXPECT_EQ(image.pixelColor(4, grid->rowViewportPosition(0) + 2).name(), marked.name());
        EXPECT_NE(image.pixelColor(4, grid->rowViewportPosition(1) + 2).name(), marked.name());
    });
}

TEST_F(SoldOutDialogTest, AnEmptyListStaysOpenAndLiftsNothing) {
    Start(); // the list was emptied at another station since the last refresh
    WithDialog([&](Tdesbloqproduto* d) {
        EXPECT_TRUE(Rows(d).isEmpty());
        EXPECT_EQ(d->SelectedRow(), -1);
        QTest::mouseClick(d->btnDesbloquear, Qt::LeftButton);
        EXPECT_FALSE(d->Waiting());
        QTest::mouseClick(d->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
    });
    EXPECT_TRUE(errors.isEmpty());
}

// ---- maintenance commands ------------------------------------------------------------------------

TEST_F(KitchenActionsTest, SoldOutResetAsksOnlyWhenAListedProductExists) {
    db->Exec(u"INSERT INTO esgotados (codigo) VALUES (99)"_qs); // not in produtos
    ModalAnswer none([](QWidget* modal) { modal->close(); });
    Start();
    QTest::qWait(50);
    EXPECT_FALSE(none.Done());
    EXPECT_EQ(Count(u"esgotados"_qs), 1);
}

TEST_F(KitchenActionsTest, SoldOutResetOnYesEmptiesTheListAndTheMessages) {
    struct Case {
        QMessageBox::StandardButton answer;
        int rowsLeft;
    };
    for (const Case& c : {Case{QMessageBox::No, 2}, Case{QMessageBox::Yes, 0}}) {
        db->Exec(u"DELETE FROM esgotados"_qs);
        db->Exec(u"DELETE FROM mensagens"_qs);
        db->Exec(u"INSERT INTO esgotados (codigo) VALUES (10)"_qs);
        db->Exec(u"INSERT INTO mensagens (texto) VALUES ('ola')"_qs);
        QString caption, text;
        QMessageBox::StandardButton preselected = QMessageBox::NoButton;
        ModalAnswer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            caption = box->windowTitle();
            text = box->text();
            preselected = box->standardButton(box->defaultButton());
            Answer(modal, c.answer);
        });
        Start();
        ASSERT_TRUE(answer.Done());
        EXPECT_EQ(answer.Seen(), u"SoldOutResetBox"_qs);
        EXPECT_EQ(caption, u"Confirmação"_qs);
        EXPECT_EQ(text, u"Desejar reiniciar a lista de produtos esgotados?"_qs);
        EXPECT_EQ(preselected, QMessageBox::No);
        EXPECT_EQ(Count(u"esgotados"_qs) + Count(u"mensagens"_qs), c.rowsLeft);
        w.reset();
    }
}

TEST_F(KitchenActionsTest, DatabaseResetEmptiesEveryTableOnlyOnOk) {
    AddOrder12(*db, now);
    db->Exec(u"INSERT INTO esgotados (codigo) VALUES (99)"_qs);
    db->Exec(u"INSERT INTO mensagens (texto) VALUES ('ola')"_qs);
    db->Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (7)"_qs);
    // The language file holds only the first part of the question: the second keeps its default.
    Start();
    work.Write(u"lang.lng"_qs, "[main]\r\nCleanAllRequests=Reset the database?\r\n");
    LanguagePack().LoadLanguageFile(work.Path(u"lang.lng"_qs));
    const auto total = [&] {
        return Count(u"pedidos"_qs) + Count(u"pedidosext"_qs) + Count(u"esgotados"_qs) + Count(u"mensagens"_qs) +
               Count(u"pedidosbloqueados"_qs);
    };
    const int before = total();
    QString text;
    // Enter at once answers Cancel, the preselected button.
    ModalAnswer enter([&](QWidget* modal) {
        text = qobject_cast<QMessageBox*>(modal)->text();
        QTest::keyClick(modal, Qt::Key_Return);
    });
    QTest::mouseClick(w->Image2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return enter.Done() && !w->ActionWaiting(w->Image2); }));
    LanguagePack().LoadLanguageFile(work.Path(u"none.lng"_qs));
    EXPECT_EQ(text, u"Reset the database?\nEsta opção irá eliminar todos os pedidos e informações até ao momento!"_qs);
    EXPECT_EQ(total(), before);
    ModalAnswer ok([](QWidget* modal) { Answer(modal, QMessageBox::Ok); });
    QTest::mouseClick(w->Image2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->ActionWaiting(w->Image2); }));
    ASSERT_TRUE(ok.Done());
    EXPECT_EQ(ok.Seen(), u"DatabaseResetBox"_qs);
    EXPECT_EQ(total(), 0);
    Cycle();
    EXPECT_FALSE(w->panels[1]->isVisible());
    EXPECT_FALSE(w->btnDesbloquear->isVisible());
}

// ---- the two dialogs as designed -------------------------------------------------------------------

TEST(KitchenDialogsTest, ControlsStandInTheirDesignedPlacesWithTheirTexts) {
    struct Control {
        const char* name;
        QRect rect;
        const char* text; // nullptr: a picture only
    };
    Topcoes chooser;
    EXPECT_EQ(chooser.size(), QSize(407, 568));
    EXPECT_EQ(chooser.windowTitle(), u"Seleccione a opção"_qs);
    for (const Control& c :
         {Control{"btok", {16, 65, 373, 81}, "Linha pronta"}, Control{"btall", {16, 152, 373, 81}, "Pedido completo"},
          Control{"btdel", {16, 239, 373, 81}, "Eliminar linha"},
          Control{"btdelall", {16, 327, 373, 81}, "Eliminar todo o pedido"},
          Control{"btoff", {16, 414, 373, 81}, "Produto esgotado"}, Control{"btclose", {304, 507, 95, 53}, ""}}) {
        auto* b = chooser.findChild<QAbstractButton*>(QString::fromLatin1(c.name));
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(b->geometry(), c.rect) << c.name;
        EXPECT_EQ(b->text(), QString::fromUtf8(c.text)) << c.name;
        if (*c.text) EXPECT_EQ(b->font().pixelSize(), 16) << c.name;
    }
    EXPECT_EQ(chooser.descricao->pos(), QPoint(24, 8));
    EXPECT_EQ(chooser.descricao->font().pixelSize(), 27);
    // Keyboard order: ready, eliminate line, eliminate order, sold out, order complete.
    QStringList order;
    for (QWidget* w = chooser.btok; order.size() < 5; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
    EXPECT_EQ(order, (QStringList{u"btok"_qs, u"btdel"_qs, u"btdelall"_qs, u"btoff"_qs, u"btall"_qs}));
    // A long line text shrinks to stay inside the dialog.
    chooser.SetLineText(u"12 Bacalhau à Brás com batata palha e salada de alface"_qs);
    EXPECT_LE(chooser.descricao->geometry().right(), chooser.width() - 8);

    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    CookActions actions;
    Tdesbloqproduto soldOut(actions);
    EXPECT_EQ(soldOut.size(), QSize(599, 409));
    EXPECT_EQ(soldOut.windowTitle(), u"Desbloquear Produtos"_qs);
    EXPECT_EQ(soldOut.DBGrid1->geometry(), QRect(8, 57, 583, 287));
    for (const Control& c :
         {Control{"SpeedButton1", {8, 350, 95, 53}, ""}, Control{"SpeedButton2", {109, 350, 95, 53}, ""},
          Control{"btnDesbloquear", {232, 350, 95, 53}, ""}, Control{"btclose", {496, 350, 95, 53}, ""}}) {
        auto* b = soldOut.findChild<QAbstractButton*>(QString::fromLatin1(c.name));
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(b->geometry(), c.rect) << c.name;
    }
}

} // namespace
