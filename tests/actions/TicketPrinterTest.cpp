/*
 * Checks tickets byte for byte on files and loopback sockets, and what the printer does when an
 * output or a statement fails. The fixture surrounds one printer with a temporary database and
 * folder, a fixed clock and a counting failure report; tests add orders and lines, print, and read
 * impressora.txt back. Failures take three forms: a failed open returns false and is reported, a
 * failed close is reported though the ticket counts as printed, and an error in between throws.
 */
#include "actions/TicketPrinter.h"
#include "board/_dm.h"
#include "platform/LocaleFormats.h"
#include "support/TestSupport.h"
#include "translation/LanguagePacks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Fixed times keep the ticket's two clock readings constant, so that whole tickets can be
// compared.
const QDateTime kServedAt(QDate(2026, 3, 14), QTime(13, 20, 40));
const QDateTime kRequestedAt(QDate(2026, 3, 14), QTime(13, 2, 5));

// The worked example: table 12, seat 2, Ana, 13:02:05 printed at 13:20:40.
const QByteArray kHead("\x1B\x21\x10"
                       "MESA 12\r\n"
                       "\r\n"
                       "Lugar: 2\r\n"
                       "\x1B\x40"
                       "Pedido por: Ana\r\n"
                       "Pedido as: 13:02:05 Servido as: 13:20:40\r\n"
                       "\x1B\x21\x10\r\n");
// Matches the fixture's Configure call: five feeds of "\n\r\n", then the cut. FeedsAndCut checks
// the two parts separately.
const QByteArray kTrailer("\n\r\n\n\r\n\n\r\n\n\r\n\n\r\n"
                          "\x1B\x69\n\n");

// Accepts one connection on 127.0.0.1 and keeps what arrives until the sender closes.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The zeroed port makes the system pick a free one, and getsockname reads it back.
        // Listening starts before the constructor returns, so a printer that connects right
        // afterwards is not refused, even if the thread has not reached accept() yet.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            ssize_t n;
            // Ends when the sender closes (0) or on an error (-1), so a ticket sent in several
            // pieces is gathered whole.
            while ((n = ::read(c, buf, sizeof buf)) > 0)
                received_.append(buf, n);
            ::close(c);
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR); // wakes accept() when nobody connected
        // Received may have joined the thread already, and joining it again would throw.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    quint16 Port() const { return port_; }
    // Waits until the sender has connected and closed, so call it after printing. The join also
    // puts the thread's last append before this read. It works once per listener, since a second
    // join throws.
    QByteArray Received() {
        thread_.join();
        return received_;
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    QByteArray received_;
};

// A loopback port that nothing listens on: bound, read and released.
quint16 ClosedPort() {
    // The socket is never put into listening state; the bind serves just to obtain a port number.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A kitchen database, the working directory in a temporary folder, 24-hour times, a fixed clock and a
// failure report that counts.
class TicketPrinterTest : public ::testing::Test {
protected:
    // The order of these members matters: db lives in the folder of tmp and printer is built from
    // dm, so each comes after what it needs and is destroyed before it.
    TempFolder tmp;
    KitchenDb db{tmp.Path(u"cozinha.db"_qs)};
    Tdm dm;
    TicketPrinter printer{dm, [] { return kServedAt; }};
    int reports = 0;
    QString previousDir;

    void SetUp() override {
        // The working directory belongs to the whole process, so it is kept here for TearDown to
        // put back.
        previousDir = QDir::currentPath();
        // The tests use relative names such as impressora.txt and fila, which resolve in this
        // folder from here on.
        ASSERT_TRUE(QDir::setCurrent(tmp.Path()));
        LocaleFormats::SetForTesting(u"."_qs, u"%H:%M:%S"_qs);
        dm.cn.OpenInitString(db.InitString());
        // Every centre, as the board binds it when it shows them all.
        dm.q_pedidosext.Bind(u"cinicial"_qs, 0);
        dm.q_pedidosext.Bind(u"cfinal"_qs, 999999999);
        db.Exec(u"INSERT INTO empregados (codigo, nome) VALUES (1, 'Ana')"_qs);
        // The default report is a message box that waits for an answer; counting instead lets a
        // failing print go on and shows how often it was reported.
        printer.SetFailureReport([this] { ++reports; });
        printer.Configure(u"impressora.txt"_qs, 5, true);
    }
    void TearDown() override {
        // The formats are shared by the process, so the test values must not stay behind for later
        // tests.
        LocaleFormats::SetForTesting({}, {});
        // Leaves the temporary folder before the fixture's members, tmp among them, are destroyed.
        QDir::setCurrent(previousDir);
    }

    // Order 7 of the worked example; returns its line's id.
    int AddWorkedExample(const QString& comment = u"sem ovo"_qs) {
        // Supplies what kHead expects: table 12, seat 2 and the request time. The name Ana comes
        // from the row that SetUp inserts.
        db.AddOrder(7, kRequestedAt, kRequestedAt.addSecs(1800), 12, 2);
        return db.AddLine(7, 101, u"Bitoque"_qs, u"2"_qs, 0, 1, comment);
    }
    QByteArray Ticket() const { return tmp.Read(u"impressora.txt"_qs); }
    // The printer has to leave all three queries closed, after a success and after an exception
    // alike; one left active makes this false.
    bool StatementsReleased() const {
        return !dm.q_onepedido.Active() && !dm.q_oneext.Active() && !dm.q_pedidosext.Active();
    }
};

// ---- the ticket's bytes ------------------------------------------------------------------------

TEST_F(TicketPrinterTest, WorkedExampleByteForByte) {
    const int id = AddWorkedExample();
    // The longer order ticket first: the file must then hold only the line ticket.
    ASSERT_TRUE(printer.PrintOrderTicket(7));
    ASSERT_TRUE(printer.PrintLineTicket(id, 7));
    // The dish line falls under the command that ends kHead; ESC @ then comes before the comment.
    EXPECT_EQ(Ticket(), kHead +
                            "2 Bitoque\r\n"
                            "\x1B\x40\r\n"
                            "sem ovo\r\n" +
                            kTrailer);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(StatementsReleased());
    EXPECT_FALSE(printer.Output().IsOpen());
}

TEST_F(TicketPrinterTest, PlaceAndSeatLines) {
    struct Case {
        int mesa, lugar;
        const char* lines; // between the opening double height and the switch to normal text
    };
    // The cases sit on the edges of the ranges. Numbers below 1000, negative ones included, print
    // as MESA unchanged; from 1000 to 1999 they print as BALCAO less 1000, and from 2000 as CARTAO
    // less 2000, so 2005 gives CARTAO 5. A seat of 0 prints no seat line, while -1 does.
    const Case cases[] = {
        {999, 0, "MESA 999\r\n\r\n"},           {1000, 0, "BALCAO 0\r\n\r\n"}, {1999, 0, "BALCAO 999\r\n\r\n"},
        {2000, 0, "CARTAO 0\r\n\r\n"},          {2005, 0, "CARTAO 5\r\n\r\n"}, {-3, 0, "MESA -3\r\n\r\n"},
        {5, -1, "MESA 5\r\n\r\nLugar: -1\r\n"},
    };
    int numero = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // A new order number for each case, 101 to 107, keeps the rows of earlier cases out of the
        // ticket.
        db.AddOrder(++numero, kRequestedAt, kRequestedAt, c.mesa, c.lugar);
        const int id = db.AddLine(numero, 1, u"Sopa"_qs, u"1"_qs, 0, 1);
        ASSERT_TRUE(printer.PrintLineTicket(id, numero));
        // Only the start is compared, because the line and trailer do not depend on the place.
        EXPECT_TRUE(
            Ticket().startsWith(QByteArray("\x1B\x21\x10" + QByteArray(c.lines) + "\x1B\x40Pedido por: Ana\r\n")))
            << Ticket().toStdString();
    }
}

TEST_F(TicketPrinterTest, MissingRowsReadAsZerosAndEmptyTexts) {
    const int id = AddWorkedExample();
    const int orphan = db.AddLine(8, 1, u"Sopa"_qs, u"1"_qs, 0, 1); // order 8 has no pedidos row

    // The missing order reads as table 0, seat 0, no name and midnight. Seat 0 drops the seat
    // line, the served time still comes from the clock, and the dish prints because its own row
    // exists.
    ASSERT_TRUE(printer.PrintLineTicket(orphan, 8));
    EXPECT_EQ(Ticket(), QByteArray("\x1B\x21\x10"
                                   "MESA 0\r\n"
                                   "\r\n"
                                   "\x1B\x40"
                                   "Pedido por: \r\n"
                                   "Pedido as: 00:00:00 Servido as: 13:20:40\r\n"
                                   "\x1B\x21\x10\r\n"
                                   "1 Sopa\r\n"
                                   "\x1B\x40\r\n") +
                            kTrailer);

    // Here the order exists but the line does not. Quantity and description are empty, which
    // leaves just the space between them, and the empty comment adds no line.
    ASSERT_TRUE(printer.PrintLineTicket(id + 1000, 7));
    EXPECT_EQ(Ticket(), kHead + " \r\n\x1B\x40\r\n" + kTrailer);
}

// Of order 7, only the lines of centre 1 with status 0 or 10 are printed; those with status 1, 2,
// 3 or 5 are left out. Order 9 has no line that qualifies.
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
    // Narrows the range from every centre to centre 1, which is what keeps Bolo off both tickets.
    dm.q_pedidosext.Bind(u"cinicial"_qs, 1);
    dm.q_pedidosext.Bind(u"cfinal"_qs, 1);

    ASSERT_TRUE(printer.PrintOrderTicket(7));
    // The double height command is repeated between two lines but not after the last one, where
    // the trailer follows directly.
    EXPECT_EQ(Ticket(), kHead +
                            "1 Sopa\r\n"
                            "\x1B\x40\r\n"
                            "sem sal\r\nbem quente\r\n"
                            "\x1B\x21\x10\r\n"
                            "2 Bitoque\r\n"
                            "\x1B\x40\r\n" +
                            kTrailer);
    // The printer runs the same query object that the board binds, so the board's centre range
    // must survive a print.
    EXPECT_EQ(dm.q_pedidosext.Param(u"cinicial"_qs), 1);
    EXPECT_EQ(dm.q_pedidosext.Param(u"cfinal"_qs), 1);

    // With nothing to list the ticket still goes out and counts as printed: head, ESC @ and
    // trailer.
    ASSERT_TRUE(printer.PrintOrderTicket(9));
    EXPECT_EQ(Ticket(), kHead + "\x1B\x40\r\n" + kTrailer);
    EXPECT_TRUE(StatementsReleased());
}

TEST_F(TicketPrinterTest, FeedsAndCut) {
    struct Case {
        int feedLines;
        bool cut;
        const char* trailer;
    };
    // A negative feed count behaves as zero, and the cut brings its own two line feeds even when
    // no feeds are asked for.
    const Case cases[] = {{0, false, ""}, {-2, false, ""}, {1, false, "\n\r\n"}, {0, true, "\x1B\x69\n\n"}};
    const int id = AddWorkedExample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feedLines);
        printer.Configure(u"impressora.txt"_qs, c.feedLines, c.cut);
        ASSERT_TRUE(printer.PrintLineTicket(id, 7));
        EXPECT_EQ(Ticket(), kHead + "2 Bitoque\r\n\x1B\x40\r\nsem ovo\r\n" + c.trailer);
    }
}

TEST_F(TicketPrinterTest, TextsComeFromTheLanguageFileAtEachTicket) {
    const int id = AddWorkedExample();
    // Only two keys are given, so the other texts stay as they were: the ticket mixes TABLE with
    // "Pedido por". The byte BA is a Windows-1252 character and must come out as the same single
    // byte.
    tmp.Write(u"EN.lng"_qs, "[main]\r\nTable=TABLE\r\nSeat=N\xBA\r\n");
    // The language pack is shared by the process. Loading a file that does not exist brings the
    // built-in texts back, and doing it in a destructor covers the case where an ASSERT leaves the
    // test early.
    struct RestorePack {
        QString none;
        ~RestorePack() { LanguagePack().LoadLanguageFile(none); }
    } restore{tmp.Path(u"none.lng"_qs)};

    // The printer is not configured again after either load, so the new texts show that they are
    // looked up for each ticket.
    LanguagePack().LoadLanguageFile(tmp.Path(u"EN.lng"_qs));
    ASSERT_TRUE(printer.PrintLineTicket(id, 7));
    EXPECT_TRUE(Ticket().startsWith("\x1B\x21\x10TABLE 12\r\n\r\nN\xBA 2\r\n\x1B\x40Pedido por: Ana\r\n"));

    LanguagePack().LoadLanguageFile(restore.none);
    ASSERT_TRUE(printer.PrintLineTicket(id, 7));
    EXPECT_TRUE(Ticket().startsWith(kHead));
}

TEST_F(TicketPrinterTest, TextsGoOutInWindows1252) {
    db.AddOrder(7, kRequestedAt, kRequestedAt, 12, 2);
    const int id = db.AddLine(7, 1, u"Caçoila ã é €"_qs, u"1.5"_qs, 0, 1, u"中 Łódź 🍳"_qs);
    // With a comma as decimal separator the stored 1.5 prints as 1,5.
    LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs);
    ASSERT_TRUE(printer.PrintLineTicket(id, 7));
    // Characters that Windows-1252 lacks become one question mark each, even the emoji, which
    // takes two UTF-16 units; ó exists there and stays as F3. The literal is split after \xF3
    // because the d that follows would be read as another hex digit.
    EXPECT_EQ(Ticket(), kHead +
                            "1,5 Ca\xE7oila \xE3 \xE9 \x80\r\n"
                            "\x1B\x40\r\n"
                            "? ?\xF3"
                            "d? ?\r\n" +
                            kTrailer);
}

TEST_F(TicketPrinterTest, ControlCharactersInTextsPrintAsSpaces) {
    // ESC p NUL is a cash-drawer kick and GS V NUL a cut; DEL and C1 characters go too, TAB stays.
    db.AddOrder(7, kRequestedAt, kRequestedAt, 12, 2);
    // Each control character becomes one space and the letters between stay: ESC p NUL GS V NUL
    // after Ana prints as " p  V ".
    db.Exec(u"UPDATE empregados SET nome = 'Ana' || char(27, 112, 0) || char(29, 86, 0) WHERE codigo = 1"_qs);
    const int id = db.AddLine(7, 1, u"Bitoque"_qs, u"2"_qs, 0, 1);
    // The description's DEL and C1 character give two spaces before the kept TAB. In the comment
    // CR LF survives as a line break, while the 155 before it becomes a space.
    db.Exec(u"UPDATE pedidosext SET descricao = 'Bitoque' || char(127, 133, 9) || 'x', comentario = 'sem' || "
            "char(27, 112, 0) || 'ovo' || char(29, 86, 0, 155, 13, 10) || 'fim'"_qs);

    ASSERT_TRUE(printer.PrintLineTicket(id, 7));
    const QByteArray ticket = Ticket();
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
    // Three in the head, one after the dish line and one in the cut.
    EXPECT_EQ(ticket.count('\x1B'), 5); // the program's own commands only
    EXPECT_EQ(ticket.count('\x1D'), 0);
    EXPECT_EQ(ticket.count('\0'), 0);
}

// ---- outputs and their failures ----------------------------------------------------------------

TEST_F(TicketPrinterTest, AFailedOpenIsReportedAndRunsNoStatement) {
    const int id = AddWorkedExample();
    db.Exec(u"DROP TABLE empregados"_qs); // q_onepedido would now fail if it ran
    ASSERT_EQ(::mkfifo("fila", 0600), 0);
    tmp.Write(u"ocupada.txt"_qs, "bilhete anterior");
    const int holder = ::open("ocupada.txt", O_WRONLY | O_CLOEXEC);
    // flock locks belong to the open file, not to the process, so the printer's own open of
    // ocupada.txt meets this lock even within one program.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0); // another monitor writing its ticket
    // Taken after fila and ocupada.txt exist, to show later that no failed open created or removed
    // a file. QDir::System is needed for the FIFO to be listed.
    const QStringList before = QDir(tmp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    // Three paths that cannot be opened come first, then addresses with a missing, zero, too large
    // or malformed port, an empty host, and IPv6 forms without brackets or without the colon
    // before the port. The last address is well formed, but nothing listens there.
    const QString paths[] = {
        u"no_such_folder/impressora.txt"_qs,
        u"fila"_qs, // a FIFO nobody reads
        u"ocupada.txt"_qs,
        u"tcp://127.0.0.1"_qs,
        u"tcp://127.0.0.1:0"_qs,
        u"tcp://127.0.0.1:65536"_qs,
        u"tcp://127.0.0.1:91x"_qs,
        u"tcp://:9100"_qs,
        u"tcp://::1:9100"_qs,
        u"tcp://[::1]9100"_qs,
        u"tcp://127.0.0.1:%1"_qs.arg(ClosedPort()),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        reports = 0;
        printer.Configure(path, 5, true);
        // The dropped table would make a statement throw, so a plain false shows that the output
        // is opened before any query runs.
        EXPECT_NO_THROW(EXPECT_FALSE(printer.PrintLineTicket(id, 7)));
        EXPECT_NO_THROW(EXPECT_FALSE(printer.PrintOrderTicket(7)));
        // One report for each of the two tickets.
        EXPECT_EQ(reports, 2);
        EXPECT_FALSE(printer.Output().IsOpen());
    }
    EXPECT_EQ(QDir(tmp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    // The locked file keeps its content, so it must not be emptied before the lock is held.
    EXPECT_EQ(tmp.Read(u"ocupada.txt"_qs), "bilhete anterior");
    ::close(holder);
}

TEST_F(TicketPrinterTest, AFailedCloseIsReportedAndTheTicketCounts) {
    const int id = AddWorkedExample();
    // /dev/full can be opened but refuses every write for lack of space. This short ticket is
    // still buffered when it ends, so the error appears only at the close.
    printer.Configure(u"/dev/full"_qs, 5, true);
    EXPECT_TRUE(printer.PrintLineTicket(id, 7));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(printer.PrintOrderTicket(7));
    EXPECT_EQ(reports, 2);
    EXPECT_TRUE(StatementsReleased());
}

TEST_F(TicketPrinterTest, FailuresWhileWritingRaiseWithEverythingReleased) {
    // A comment of 10000 characters is more than the output buffers, so the write fails in the
    // middle of the ticket and not at the close.
    const int id = AddWorkedExample(QString(10000, u'x'));
    printer.Configure(u"/dev/full"_qs, 5, true);
    EXPECT_THROW(printer.PrintLineTicket(id, 7), TicketWriteError);
    EXPECT_THROW(printer.PrintOrderTicket(7), TicketWriteError);
    EXPECT_FALSE(printer.Output().IsOpen());
    EXPECT_TRUE(StatementsReleased());

    printer.Configure(u"impressora.txt"_qs, 5, true);
    // Now the output works and the query fails, which tests the release from the other side.
    db.Exec(u"DROP TABLE empregados"_qs);
    EXPECT_THROW(printer.PrintLineTicket(id, 7), DatabaseError);
    EXPECT_FALSE(printer.Output().IsOpen());
    EXPECT_TRUE(StatementsReleased());
    EXPECT_EQ(Ticket(), QByteArray()); // opened, but nothing went out
    // Errors that throw are left to the caller and do not go through the failure report as well.
    EXPECT_EQ(reports, 0);
}

TEST_F(TicketPrinterTest, NetworkPrinterGetsTheFileTicketsBytes) {
    const int shortLine = AddWorkedExample();
    const int longLine = db.AddLine(7, 102, u"Prego"_qs, u"1"_qs, 0, 1, QString(10000, u'x')); // several buffers
    struct Case {
        QString address;
        int line;
    };
    // One numeric address with a short ticket, one host name with a long one; the %1 takes the
    // listener's port.
    const Case cases[] = {{u"tcp://127.0.0.1:%1"_qs, shortLine}, {u"tcp://localhost:%1"_qs, longLine}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        printer.Configure(u"impressora.txt"_qs, 5, true);
        ASSERT_TRUE(printer.PrintLineTicket(c.line, 7));
        // The file ticket is the reference and has to be read before the printer is pointed at the
        // socket.
        const QByteArray fileTicket = Ticket();
        // A new listener for each case, since it accepts a single connection.
        Listener listener;
        printer.Configure(c.address.arg(listener.Port()), 5, true);
        ASSERT_TRUE(printer.PrintLineTicket(c.line, 7));
        EXPECT_EQ(listener.Received(), fileTicket);
    }
    EXPECT_EQ(reports, 0);
}

TEST(TicketOutputTest, AFifoWhoseReaderLeftFailsAtClose) {
    TempFolder tmp;
    const QByteArray fifo = QFile::encodeName(tmp.Path(u"fila"_qs));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer. The reader must exist before
    // out.Open(), which is expected to succeed.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TicketOutput out;
    out.Bind(tmp.Path(u"fila"_qs));
    ASSERT_TRUE(out.Open());
    ::close(reader);
    // Does not fail yet: two bytes fit in the buffer and meet the broken pipe at Close.
    out.Write("\x1B\x40");
    EXPECT_FALSE(out.Close()); // a broken pipe, and the process is still here
    EXPECT_FALSE(out.IsOpen());
}

TEST_F(TicketPrinterTest, TheDefaultReportIsTheWarningBox) {
    // A separate printer, because the fixture's has had its default report replaced.
    TicketPrinter plain(dm, [] { return kServedAt; });
    plain.Configure(u"no_such_folder/impressora.txt"_qs, 5, true);
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int shown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // The poll runs every 10 ms and may see other windows, so the box is picked by its
            // object name and only while visible.
            if (!box || !box->isVisible() || box->objectName() != u"PrintErrorBox"_qs) continue;
            ++shown;
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Must be running before the print, which does not return until the box is answered; the timer
    // fires inside the box's own event loop.
    poll.start(10);
    EXPECT_FALSE(plain.PrintLineTicket(1, 7));
    poll.stop();
    // One failure puts up one box, and a single click on Ok ends it.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(caption, u"Aviso"_qs);
    EXPECT_EQ(text, u"Erro de escrita na impressora!"_qs);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

} // namespace
