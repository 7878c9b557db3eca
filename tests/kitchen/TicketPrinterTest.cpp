#include "kitchen/TicketPrinter.h"

#include "db/_dm.h"
#include "kitchen/TicketSpooler.h"
#include "platform/LanguageTexts.h"
#include "platform/LocaleFormats.h"
#include "support/StalledPrinters.h"
#include "support/TestPrinters.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const QDateTime kServedAt(QDate(2026, 3, 14), QTime(13, 20, 40));
const QDateTime kRequestedAt(QDate(2026, 3, 14), QTime(13, 2, 5));

// Runs the event loop until `done` holds or `bound` has passed; whether it holds.
bool ProcessEventsUntil(const std::function<bool()>& done, Ms bound) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() >= bound.count()) loop.quit();
    });
    check.start(5);
    loop.exec();
    return done();
}

// Waits, without running the event loop, until `done` holds or `bound` has passed; whether it holds.
bool WaitFor(const std::function<bool()>& done, Ms bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}


// Declared after a spooler: however the test ends, the share is released, so a write stuck on it returns, before
// that spooler is destroyed.
struct ReleasedFirst {
    ServedShare& share;
    ~ReleasedFirst() { share.Release(); }
};

// The spoolers' worker threads ("tickets") by id, each with the number of the system call it is inside, -1 when
// it is in none.
std::map<QString, long> TicketWorkers() {
    std::map<QString, long> workers;
    const QString tasks = u"/proc/self/task/"_qs;
    for (const QString& id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + id + u"/comm"_qs);
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "tickets") continue;
        QFile call(tasks + id + u"/syscall"_qs);
        bool ok = false;
        const long number = call.open(QIODevice::ReadOnly) ? call.readAll().split(' ').value(0).toLong(&ok) : -1;
        workers[id] = ok ? number : -1;
    }
    return workers;
}

// Whether /proc shows which system call a thread of this process is inside: a thread blocked in read() on a pipe
// must show SYS_read. Some sandboxes hide it.
bool SystemCallsVisible() {
    static const bool visible = [] {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
        std::atomic<pid_t> tid{0};
        std::thread reader([&] {
            tid = ::gettid();
            char c;
            [[maybe_unused]] const ssize_t n = ::read(pipe[0], &c, 1);
        });
        bool seen = WaitFor(
            [&] {
                QFile call(u"/proc/self/task/%1/syscall"_qs.arg(tid.load()));
                bool ok = false;
                return tid.load() != 0 && call.open(QIODevice::ReadOnly) &&
                       call.readAll().split(' ').value(0).toLong(&ok) == SYS_read && ok;
            },
            2s);
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], "x", 1);
        reader.join();
        ::close(pipe[0]);
        ::close(pipe[1]);
        return seen;
    }();
    return visible;
}

// The id of the worker thread inside write(), empty when there is none.
QString WorkerInWrite() {
    for (const auto& [id, call] : TicketWorkers())
        if (call == SYS_write) return id;
    return {};
}

// A kitchen database, the working directory in a temporary folder and 24-hour times. Tickets go the program's
// way: the rows read, the bytes made from them with the time of printing, written to the printer path.
class TicketPrinterTest : public ::testing::Test {
protected:
    TempFolder tmp;
    KitchenDb db{tmp.Path(u"cozinha.db"_qs)};
    Tdm dm;
    QString previousDir;
    qint32 feedLines = 5;
    bool cutPaper = true;

    void SetUp() override {
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(tmp.Path()));
        LocaleFormats::SetForTesting(u"."_qs, u"%H:%M:%S"_qs);
        dm.cn.OpenInitString(db.InitString());
        // Every centre, as the board binds it when it shows them all.
        dm.q_pedidosext.Bind(u"cinicial"_qs, 0);
        dm.q_pedidosext.Bind(u"cfinal"_qs, 999999999);
        db.Exec(u"INSERT INTO empregados (codigo, nome) VALUES (1, 'Ana')"_qs);
    }
    void TearDown() override {
        LocaleFormats::SetForTesting({}, {});
        QDir::setCurrent(previousDir);
    }

    // Order 7 of the worked example; returns its line's id.
    int AddWorkedExample(const QString& comment = u"sem ovo"_qs) {
        db.AddOrder(7, kRequestedAt, kRequestedAt.addSecs(1800), 12, 2);
        return db.AddLine(7, 101, u"Bitoque"_qs, u"2"_qs, 0, 1, comment);
    }
    QByteArray Ticket() const { return tmp.Read(u"impressora.txt"_qs); }
    bool StatementsReleased() const {
        return !dm.q_onepedido.Active() && !dm.q_oneext.Active() && !dm.q_pedidosext.Active();
    }

    QByteArray Bytes(const TicketRows& rows) const { return TicketFromRows(rows, kServedAt, feedLines, cutPaper); }
    // Prints the rows to impressora.txt (relative to the working directory, as the program's default printer);
    // the file's content afterwards.
    QByteArray Print(const TicketRows& rows) {
        EXPECT_TRUE(StatementsReleased());
        const TicketOutcome outcome = WriteTicket(u"impressora.txt"_qs, Bytes(rows), kTicketDeadline);
        EXPECT_EQ(outcome.result, TicketResult::Printed) << outcome.error.toStdString();
        return Ticket();
    }
    QByteArray PrintLine(int id, int numero) { return Print(ReadLineTicketRows(dm, id, numero)); }
    QByteArray PrintOrder(int numero) { return Print(ReadOrderTicketRows(dm, numero)); }
};

// ---- the ticket's bytes ------------------------------------------------------------------------

TEST_F(TicketPrinterTest, WorkedExampleByteForByte) {
    const int id = AddWorkedExample();
    // The longer order ticket first: the file must then hold only the line ticket.
    PrintOrder(7);
    EXPECT_EQ(PrintLine(id, 7), kHead +
                                    "2 Bitoque\r\n"
                                    "\x1B\x40\r\n"
                                    "sem ovo\r\n" +
                                    kTrailer);
    EXPECT_EQ(Ticket(), kWorkedTicket);
}

TEST_F(TicketPrinterTest, PlaceAndSeatLines) {
    struct Case {
        int mesa, lugar;
        const char* lines; // between the opening double height and the switch to normal text
    };
    const Case cases[] = {
        {999, 0, "MESA 999\r\n\r\n"},           {1000, 0, "BALCAO 0\r\n\r\n"}, {1999, 0, "BALCAO 999\r\n\r\n"},
        {2000, 0, "CARTAO 0\r\n\r\n"},          {2005, 0, "CARTAO 5\r\n\r\n"}, {-3, 0, "MESA -3\r\n\r\n"},
        {5, -1, "MESA 5\r\n\r\nLugar: -1\r\n"},
    };
    int numero = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        db.AddOrder(++numero, kRequestedAt, kRequestedAt, c.mesa, c.lugar);
        const int id = db.AddLine(numero, 1, u"Sopa"_qs, u"1"_qs, 0, 1);
        const QByteArray ticket = PrintLine(id, numero);
        EXPECT_TRUE(ticket.startsWith(QByteArray("\x1B\x21\x10" + QByteArray(c.lines) + "\x1B\x40Pedido por: Ana\r\n")))
            << ticket.toStdString();
    }
}

TEST_F(TicketPrinterTest, MissingRowsReadAsZerosAndEmptyTexts) {
    const int id = AddWorkedExample();
    const int orphan = db.AddLine(8, 1, u"Sopa"_qs, u"1"_qs, 0, 1); // order 8 has no pedidos row

    EXPECT_EQ(PrintLine(orphan, 8), QByteArray("\x1B\x21\x10"
                                               "MESA 0\r\n"
                                               "\r\n"
                                               "\x1B\x40"
                                               "Pedido por: \r\n"
                                               "Pedido as: 00:00:00 Servido as: 13:20:40\r\n"
                                               "\x1B\x21\x10\r\n"
                                               "1 Sopa\r\n"
                                               "\x1B\x40\r\n") +
                                        kTrailer);

    EXPECT_EQ(PrintLine(id + 1000, 7), kHead + " \r\n\x1B\x40\r\n" + kTrailer);
}

TEST_F(TicketPrinterTest, OrderTicketHoldsTheOpenLinesOfTheCentre) {
    db.AddOrder(7, kRequestedAt, kRequestedAt, 12, 2);
    db.AddLine(7, 1, u"Sopa"_qs, u"1"_qs, 0, 1, u"sem sal\r\nbem quente"_qs);
    db.AddLine(7, 2, u"Bitoque"_qs, u"2"_qs, 10, 1);
    db.AddLine(7, 3, u"Prego"_qs, u"1"_qs, 1, 1, u"mal passado"_qs);
    db.AddLine(7, 4, u"Salada"_qs, u"1"_qs, 2, 1);
    db.AddLine(7, 5, u"Arroz"_qs, u"1"_qs, 3, 1);
    db.AddLine(7, 6, u"Bolo"_qs, u"1"_qs, 0, 2);  // another centre
    db.AddLine(7, 7, u"Vinho"_qs, u"1"_qs, 5, 1); // deleted
    db.AddLine(8, 8, u"Cafe"_qs, u"1"_qs, 0, 1);  // another order
    db.AddOrder(9, kRequestedAt, kRequestedAt, 12, 2);
    db.AddLine(9, 1, u"Sopa"_qs, u"1"_qs, 1, 1);
    db.AddLine(9, 6, u"Bolo"_qs, u"1"_qs, 0, 2);
    dm.q_pedidosext.Bind(u"cinicial"_qs, 1);
    dm.q_pedidosext.Bind(u"cfinal"_qs, 1);

    EXPECT_EQ(PrintOrder(7), kHead +
                                 "1 Sopa\r\n"
                                 "\x1B\x40\r\n"
                                 "sem sal\r\nbem quente\r\n"
                                 "\x1B\x21\x10\r\n"
                                 "2 Bitoque\r\n"
                                 "\x1B\x40\r\n" +
                                 kTrailer);
    EXPECT_EQ(dm.q_pedidosext.Param(u"cinicial"_qs), 1);
    EXPECT_EQ(dm.q_pedidosext.Param(u"cfinal"_qs), 1);

    EXPECT_EQ(PrintOrder(9), kHead + "\x1B\x40\r\n" + kTrailer);
}

TEST_F(TicketPrinterTest, FeedsAndCut) {
    struct Case {
        int feedLines;
        bool cut;
        const char* trailer;
    };
    const Case cases[] = {{0, false, ""}, {-2, false, ""}, {1, false, "\n\r\n"}, {0, true, "\x1B\x69\n\n"}};
    const int id = AddWorkedExample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feedLines);
        feedLines = c.feedLines;
        cutPaper = c.cut;
        EXPECT_EQ(PrintLine(id, 7), kHead + "2 Bitoque\r\n\x1B\x40\r\nsem ovo\r\n" + c.trailer);
    }
}

TEST_F(TicketPrinterTest, TextsComeFromTheLanguageFileAtEachTicket) {
    const int id = AddWorkedExample();
    tmp.Write(u"EN.lng"_qs, "[main]\r\nTable=TABLE\r\nSeat=N\xBA\r\n");
    struct RestorePack {
        QString none;
        ~RestorePack() { LanguagePack().LoadLanguageFile(none); }
    } restore{tmp.Path(u"none.lng"_qs)};

    // The same rows make the bytes in the language loaded when the ticket is made.
    const TicketRows rows = ReadLineTicketRows(dm, id, 7);
    LanguagePack().LoadLanguageFile(tmp.Path(u"EN.lng"_qs));
    EXPECT_TRUE(Print(rows).startsWith("\x1B\x21\x10TABLE 12\r\n\r\nN\xBA 2\r\n\x1B\x40Pedido por: Ana\r\n"));

    LanguagePack().LoadLanguageFile(restore.none);
    EXPECT_TRUE(Print(rows).startsWith(kHead));
}

TEST_F(TicketPrinterTest, TextsGoOutInWindows1252) {
    db.AddOrder(7, kRequestedAt, kRequestedAt, 12, 2);
    const int id = db.AddLine(7, 1, u"Caçoila ã é €"_qs, u"1.5"_qs, 0, 1, u"中 Łódź 🍳"_qs);
    LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs);
    EXPECT_EQ(PrintLine(id, 7), kHead +
                                    "1,5 Ca\xE7oila \xE3 \xE9 \x80\r\n"
                                    "\x1B\x40\r\n"
                                    "? ?\xF3"
                                    "d? ?\r\n" +
                                    kTrailer);
}

TEST_F(TicketPrinterTest, ControlCharactersInTextsPrintAsSpaces) {
    // ESC p NUL is a cash-drawer kick and GS V NUL a cut; DEL and C1 characters go too, TAB stays.
    db.AddOrder(7, kRequestedAt, kRequestedAt, 12, 2);
    db.Exec(u"UPDATE empregados SET nome = 'Ana' || char(27, 112, 0) || char(29, 86, 0) WHERE codigo = 1"_qs);
    const int id = db.AddLine(7, 1, u"Bitoque"_qs, u"2"_qs, 0, 1);
    db.Exec(u"UPDATE pedidosext SET descricao = 'Bitoque' || char(127, 133, 9) || 'x', comentario = 'sem' || "
            "char(27, 112, 0) || 'ovo' || char(29, 86, 0, 155, 13, 10) || 'fim'"_qs);

    const QByteArray ticket = PrintLine(id, 7);
    EXPECT_EQ(ticket, QByteArray("\x1B\x21\x10"
                                 "MESA 12\r\n"
                                 "\r\n"
                                 "Lugar: 2\r\n"
                                 "\x1B\x40"
                                 "Pedido por: Ana p  V \r\n"
                                 "Pedido as: 13:02:05 Servido as: 13:20:40\r\n"
                                 "\x1B\x21\x10\r\n"
                                 "2 Bitoque  \tx\r\n"
                                 "\x1B\x40\r\n"
                                 "sem p ovo V  \r\nfim\r\n") +
                          kTrailer);
    EXPECT_EQ(ticket.count('\x1B'), 5); // the program's own commands only
    EXPECT_EQ(ticket.count('\x1D'), 0);
    EXPECT_EQ(ticket.count('\0'), 0);
}

TEST_F(TicketPrinterTest, ReadingTheRowsTouchesNoOutputAndReleasesTheStatementsOnEveryWayOut) {
    const int id = AddWorkedExample();
    EXPECT_EQ(Bytes(ReadLineTicketRows(dm, id, 7)), kWorkedTicket);
    EXPECT_TRUE(Bytes(ReadOrderTicketRows(dm, 7)).startsWith(QByteArray(kHead + "2 Bitoque\r\n")));
    EXPECT_FALSE(QFile::exists(u"impressora.txt"_qs));
    EXPECT_TRUE(StatementsReleased());

    // The body's statement fails after the header's has run, then the header's fails first.
    const char* drops[] = {"DROP TABLE pedidosext", "DROP TABLE empregados"};
    for (const char* drop : drops) {
        SCOPED_TRACE(drop);
        db.Exec(QString::fromLatin1(drop));
        EXPECT_THROW(ReadLineTicketRows(dm, id, 7), DatabaseError);
        EXPECT_TRUE(StatementsReleased());
        EXPECT_THROW(ReadOrderTicketRows(dm, 7), DatabaseError);
        EXPECT_TRUE(StatementsReleased());
    }
}

TEST_F(TicketPrinterTest, NetworkPrinterGetsTheFileTicketsBytes) {
    const int shortLine = AddWorkedExample();
    const int longLine = db.AddLine(7, 102, u"Prego"_qs, u"1"_qs, 0, 1, QString(10000, u'x')); // several buffers
    struct Case {
        QString address;
        int line;
    };
    const Case cases[] = {{u"tcp://127.0.0.1:%1"_qs, shortLine}, {u"tcp://localhost:%1"_qs, longLine}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const TicketRows rows = ReadLineTicketRows(dm, c.line, 7);
        const QByteArray fileTicket = Print(rows);
        Listener listener;
        const TicketOutcome outcome = WriteTicket(c.address.arg(listener.Port()), Bytes(rows), kTicketDeadline);
        ASSERT_EQ(outcome.result, TicketResult::Printed) << outcome.error.toStdString();
        EXPECT_EQ(listener.Received(), fileTicket);
    }
}


// ---- the printer's own thread -------------------------------------------------------------------

TEST(TicketSpoolerTest, TicketsComeBackOneAfterAnotherInOrderOnTheSpoolersThread) {
    TempFolder tmp;
    const int reader = StallFifo(tmp.Path(u"fila"_qs));
    ASSERT_GE(reader, 0);
    struct Back {
        int index;
        TicketResult result;
        QThread* thread;
        qint64 at;
        int ticks; // of the screen's timer, when it came back
    };
    std::vector<Back> back;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    {
        // A short grace: a ticket's time counts from its start, not from its submission, or the second one would
        // be given up 100 ms after the first.
        TicketSpooler spooler(300ms, 100ms);
        const QString paths[] = {tmp.Path(u"fila"_qs), tmp.Path(u"fila"_qs), tmp.Path(u"impressora.txt"_qs)};
        for (int i = 0; i < 3; ++i)
            spooler.Submit(paths[i], kWorkedTicket, [&, i](TicketOutcome outcome) {
                back.push_back({i, outcome.result, QThread::currentThread(), clock.elapsed(), ticks});
            });
        EXPECT_TRUE(back.empty()); // nothing comes back but through the event loop
        timer.start(20);
        EXPECT_TRUE(ProcessEventsUntil([&] { return back.size() == 3; }, 10s));
    }
    ASSERT_EQ(back.size(), 3u);
    const TicketResult results[] = {TicketResult::TimedOut, TicketResult::TimedOut, TicketResult::Printed};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].index, i);
        EXPECT_EQ(back[i].result, results[i]);
        EXPECT_EQ(back[i].thread, QThread::currentThread());
    }
    EXPECT_GE(back[1].at - back[0].at, 250); // the second waited its own deadline after the first
    EXPECT_GE(back[0].ticks, 3);             // the screen's thread went on while the printer stalled
    EXPECT_EQ(tmp.Read(u"impressora.txt"_qs), kWorkedTicket);
    ::close(reader);
}

TEST(TicketSpoolerTest, DestroyingTheSpoolerCancelsTheStuckTicketAndDropsTheRest) {
    SilentPrinter silent(4);
    const QString address = u"tcp://127.0.0.1:%1"_qs.arg(silent.Port());
    int done = 0;
    auto spooler = std::make_unique<TicketSpooler>(60s);
    spooler->Submit(address, QByteArray(1 << 20, 'x'), [&](TicketOutcome) { ++done; });
    spooler->Submit(address, kWorkedTicket, [&](TicketOutcome) { ++done; });
    ASSERT_TRUE(silent.Accept(5s)); // the first ticket is under way
    ProcessEventsUntil([] { return false; }, 200ms);

    QElapsedTimer clock;
    clock.start();
    const bool abandonedBefore = TicketSpooler::AnyAbandoned();
    spooler.reset();
    EXPECT_LT(clock.elapsed(), 5000); // its deadline was a minute away
    EXPECT_EQ(TicketSpooler::AnyAbandoned(), abandonedBefore); // the worker ended: nothing was left behind

    ProcessEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(silent.Accept(300ms)); // the second ticket never started
}

TEST(TicketSpoolerTest, AnOutcomeNotYetHandedOverIsDroppedWithTheSpooler) {
    TempFolder tmp;
    int done = 0;
    auto spooler = std::make_unique<TicketSpooler>();
    spooler->Submit(tmp.Path(u"impressora.txt"_qs), kWorkedTicket, [&](TicketOutcome) { ++done; });
    // The ticket is written and its outcome posted, but the event loop has not run.
    ASSERT_TRUE(WaitFor([&] { return tmp.Read(u"impressora.txt"_qs) == kWorkedTicket; }, 5s));
    std::this_thread::sleep_for(100ms);
    spooler.reset();
    ProcessEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(done, 0);
}

TEST(TicketSpoolerTest, ADoneMayDestroyTheSpooler) {
    TempFolder tmp;
    int done = 0;
    auto spooler = std::make_unique<TicketSpooler>();
    for (const QString& name : {u"a.txt"_qs, u"b.txt"_qs})
        spooler->Submit(tmp.Path(name), kWorkedTicket, [&](TicketOutcome) {
            ++done;
            spooler.reset(); // the window closes from inside the error box's event loop
        });
    ASSERT_TRUE(WaitFor([&] { return tmp.Read(u"b.txt"_qs) == kWorkedTicket; }, 5s));
    std::this_thread::sleep_for(100ms); // both outcomes posted
    ProcessEventsUntil([&] { return !spooler; }, 5s);
    ProcessEventsUntil([] { return false; }, 200ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(done, 1);
}

// A write that the file system never answers ignores the deadline and the cancel fd; the ticket is given up on the
// spooler's thread once its deadline and grace have passed, and what the worker makes of it later is dropped. The
// worker counts as wedged then: the ticket queued behind it and one submitted meanwhile come back at once as not
// answered, without waiting for the stuck write; once that write returns, tickets print again.
TEST(TicketSpoolerTest, ATicketStuckInASystemCallIsGivenUpAndTheTicketsBehindItAreNotHeld) {
    TempFolder tmp;
    ServedShare share(tmp.Path(u"rede"_qs));
    if (!share.Mounted()) GTEST_SKIP() << "mounting the served file system needs root and /dev/fuse";
    share.SetWrites(ServedShare::Writes::Unanswered);
    struct Back {
        int index;
        TicketOutcome outcome;
        qint64 at;
    };
    std::vector<Back> back;
    QElapsedTimer clock;
    clock.start();
    constexpr Ms deadline = 1000ms;
    constexpr Ms grace = 200ms;
    constexpr qint64 atOnce = 400; // well under the deadline
    TicketSpooler spooler(deadline, grace);
    ReleasedFirst releasedFirst{share};
    const auto submit = [&](int index, const QString& path) {
        spooler.Submit(path, kWorkedTicket, [&, index](TicketOutcome outcome) {
            back.push_back({index, std::move(outcome), clock.elapsed()});
        });
    };
    submit(0, share.File());
    submit(1, tmp.Path(u"behind.txt"_qs));

    ASSERT_TRUE(ProcessEventsUntil([&] { return back.size() >= 2; }, 10s));
    if (SystemCallsVisible()) {
        EXPECT_FALSE(WorkerInWrite().isEmpty()); // the worker is still inside write()
    }
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].index, 0);
    EXPECT_EQ(back[0].outcome.result, TicketResult::TimedOut);
    EXPECT_TRUE(back[0].outcome.error.contains(share.File() + u" did not take the ticket within 1000 ms"_qs))
        << back[0].outcome.error.toStdString();
    EXPECT_GE(back[0].at, (deadline + grace).count() - 50);
    EXPECT_LT(back[0].at, 5000);
    // The ticket queued behind it is answered with it, not held until the write returns.
    EXPECT_EQ(back[1].index, 1);
    EXPECT_EQ(back[1].outcome.result, TicketResult::TimedOut);
    EXPECT_TRUE(back[1].outcome.error.contains(tmp.Path(u"behind.txt"_qs) + u" is not answering"_qs))
        << back[1].outcome.error.toStdString();
    EXPECT_LT(back[1].at - back[0].at, atOnce);

    // Submitted while the worker is still stuck: answered through the event loop, not inside Submit, at once.
    const qint64 submittedAt = clock.elapsed();
    submit(2, tmp.Path(u"meanwhile.txt"_qs));
    EXPECT_EQ(back.size(), 2u);
    ASSERT_TRUE(ProcessEventsUntil([&] { return back.size() >= 3; }, 5s));
    EXPECT_EQ(back[2].index, 2);
    EXPECT_EQ(back[2].outcome.result, TicketResult::TimedOut);
    EXPECT_TRUE(back[2].outcome.error.contains(u"is not answering"_qs)) << back[2].outcome.error.toStdString();
    EXPECT_LT(back[2].at - submittedAt, atOnce);
    EXPECT_GT(share.WriteRequests(), 0);
    EXPECT_FALSE(QFile::exists(tmp.Path(u"behind.txt"_qs)));
    EXPECT_FALSE(QFile::exists(tmp.Path(u"meanwhile.txt"_qs)));

    // The write fails once the file system is gone; that outcome of the first ticket is dropped, and the worker
    // takes tickets again.
    share.Release();
    if (SystemCallsVisible()) {
        EXPECT_TRUE(WaitFor([] { return WorkerInWrite().isEmpty(); }, 5s));
    }
    ProcessEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(back.size(), 3u);
    submit(3, tmp.Path(u"impressora.txt"_qs));
    ASSERT_TRUE(ProcessEventsUntil([&] { return back.size() >= 4; }, 10s));
    ProcessEventsUntil([] { return false; }, 200ms);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3].index, 3);
    EXPECT_EQ(back[3].outcome.result, TicketResult::Printed) << back[3].outcome.error.toStdString();
    EXPECT_EQ(tmp.Read(u"impressora.txt"_qs), kWorkedTicket);
}

// Closing while the worker is inside a write that nothing cancels returns within the stop wait: the worker is left
// to its write with what it touches, runs no done, starts nothing more and ends cleanly once the write returns.
TEST(TicketSpoolerTest, DestroyingTheSpoolerLeavesAWorkerStuckInASystemCallBehind) {
    if (!SystemCallsVisible()) GTEST_SKIP() << "this system does not show which system call a thread is inside";
    TempFolder tmp;
    ServedShare share(tmp.Path(u"rede"_qs));
    if (!share.Mounted()) GTEST_SKIP() << "mounting the served file system needs root and /dev/fuse";
    share.SetWrites(ServedShare::Writes::Unanswered);
    int done = 0;
    auto spooler = std::make_unique<TicketSpooler>(60s);
    ReleasedFirst releasedFirst{share};
    spooler->Submit(share.File(), kWorkedTicket, [&](TicketOutcome) { ++done; });
    spooler->Submit(tmp.Path(u"impressora.txt"_qs), kWorkedTicket, [&](TicketOutcome) { ++done; });
    QString worker;
    ASSERT_TRUE(WaitFor([&] { return !(worker = WorkerInWrite()).isEmpty(); }, 5s));

    // Should the spooler wait for its worker after all, the write is ended after 5 s: the test fails, not hangs.
    std::atomic<bool> destroyed{false};
    std::thread watchdog([&] {
        if (!WaitFor([&] { return destroyed.load(); }, 5s)) share.Release();
    });
    QElapsedTimer clock;
    clock.start();
    spooler.reset();
    const qint64 took = clock.elapsed();
    destroyed = true;
    watchdog.join();
    EXPECT_GE(took, TicketSpooler::kStopWait.count() - 50);
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(TicketSpooler::AnyAbandoned());
    EXPECT_EQ(TicketWorkers()[worker], SYS_write); // still inside the same write

    share.Release();
    EXPECT_TRUE(WaitFor([&] { return !TicketWorkers().contains(worker); }, 5s)); // it has ended
    ProcessEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(QFile::exists(tmp.Path(u"impressora.txt"_qs)));
}

} // namespace
