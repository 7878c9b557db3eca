// The printer port: what each kind of destination makes of a ticket, and a deadline no destination can outwait.
#include "platform/PrinterPort.h"

#include "support/StalledPrinters.h"
#include "support/TestPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// A loopback port that nothing listens on: bound, read and released.
quint16 ClosedPort() {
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

// Reads whatever waits on a non-blocking descriptor; how many bytes that was.
qsizetype Drain(int fd) {
    char buffer[65536];
    qsizetype total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        total += n;
    return total;
}


// A call made on a thread of its own, so a writer that blocks cannot hold up the test: once 5 s have passed the
// call counts as stuck, and `unstick` (the printer side taking bytes again) is called until it returns.
template <typename Value> struct Timed {
    Value value;
    Ms took{};
    bool stuck = false;
};
template <typename Call> auto RunWithin(Call call, const std::function<void()>& unstick) {
    const auto start = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, std::move(call));
    Timed<decltype(running.get())> t;
    if (running.wait_for(5s) != std::future_status::ready) {
        t.stuck = true;
        while (running.wait_for(50ms) != std::future_status::ready)
            unstick();
    }
    t.took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    t.value = running.get();
    return t;
}
Timed<TicketOutcome> WriteWithin(const QString& path, const QByteArray& bytes, Ms deadline,
                                 const std::function<void()>& unstick, int cancelFd = -1) {
    return RunWithin([=] { return WriteTicket(path, bytes, deadline, cancelFd); }, unstick);
}


// ---- a writer with a deadline -------------------------------------------------------------------

TEST(WriteTicketTest, FailuresKeepTheirMeaning) {
    TempFolder tmp;
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.Path(u"fila"_qs)).constData(), 0600), 0);
    tmp.Write(u"ocupada.txt"_qs, "bilhete anterior");
    const int holder = ::open(QFile::encodeName(tmp.Path(u"ocupada.txt"_qs)).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);                                    // another monitor writing its ticket
    tmp.Write(u"impressora.txt"_qs, QByteArray(10000, 'y'));                   // the previous, longer ticket
    const QByteArray big = kHead + QByteArray(10000, 'x') + "\r\n" + kTrailer; // more than one buffer

    struct Case {
        QString path;
        QByteArray bytes;
        TicketResult result;
        QString error; // contained in the outcome's error
    };
    const Case cases[] = {
        {tmp.Path(u"no_such_folder/impressora.txt"_qs), kWorkedTicket, TicketResult::OpenFailed,
         u"No such file or directory"_qs},
        {tmp.Path(u"fila"_qs), kWorkedTicket, TicketResult::OpenFailed, u"No such device or address"_qs},
        {tmp.Path(u"ocupada.txt"_qs), kWorkedTicket, TicketResult::OpenFailed, u"temporarily unavailable"_qs},
        {u"tcp://127.0.0.1"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://127.0.0.1:0"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://127.0.0.1:65536"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://127.0.0.1:91x"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://:9100"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://::1:9100"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://[::1]9100"_qs, kWorkedTicket, TicketResult::OpenFailed, u"tcp://HOST:PORT"_qs},
        {u"tcp://127.0.0.1:%1"_qs.arg(ClosedPort()), kWorkedTicket, TicketResult::OpenFailed, u"Connection refused"_qs},
        {u"/dev/full"_qs, kWorkedTicket, TicketResult::CloseFailed, u"No space left on device"_qs},
        {u"/dev/full"_qs, big, TicketResult::WriteFailed,
         u"Cannot write to the printer /dev/full: No space left on device"_qs},
        {tmp.Path(u"impressora.txt"_qs), kWorkedTicket, TicketResult::Printed, {}},
    };
    const auto entries = [&] {
        return QDir(tmp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    };
    const QStringList before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QElapsedTimer clock;
        clock.start();
        const TicketOutcome outcome = WriteTicket(c.path, c.bytes, kTicketDeadline);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(outcome.error.contains(c.error)) << outcome.error.toStdString();
        EXPECT_EQ(outcome.error.isEmpty(), c.result == TicketResult::Printed);
        EXPECT_LT(clock.elapsed(), 5000); // none of them waits for its deadline
    }
    EXPECT_EQ(entries(), before); // a ticket that could not be opened made no file
    EXPECT_EQ(tmp.Read(u"impressora.txt"_qs), kWorkedTicket);
    EXPECT_EQ(tmp.Read(u"ocupada.txt"_qs), "bilhete anterior");
    EXPECT_FALSE(QFile::exists(tmp.Path(u"no_such_folder"_qs)));
    ::close(holder);
}

// A look at each kind of printer path opens or connects as a ticket would and writes nothing: no file made or
// changed, no byte sent to a network printer or a terminal.
TEST(CheckPrinterTest, OpensAsATicketWouldAndWritesNothing) {
    TempFolder tmp;
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.Path(u"fila"_qs)).constData(), 0600), 0);
    tmp.Write(u"impressora.txt"_qs, "bilhete anterior");
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(u"pasta"_qs));
    const QFileInfo before(tmp.Path(u"impressora.txt"_qs));
    Listener listener;
    Pty pty;
    struct Case {
        QString path;
        bool ok;
        QString what;
        QString error; // contained in the check's error
    };
    const Case cases[] = {
        {tmp.Path(u"impressora.txt"_qs), true, u"file"_qs, {}},
        {tmp.Path(u"nova.txt"_qs), true, u"file to be made"_qs, {}},
        {tmp.Path(u"no_such_folder/impressora.txt"_qs), false, u"file to be made"_qs, u"No such file or directory"_qs},
        {tmp.Path(u"impressora.txt/x"_qs), false, {}, u"Not a directory"_qs},
        {tmp.Path(u"fila"_qs), false, u"FIFO"_qs, u"No such device or address"_qs},
        {tmp.Path(u"pasta"_qs), false, u"folder"_qs, u"Is a directory"_qs},
        {u"/dev/null"_qs, true, u"printer port"_qs, {}},
        {pty.Path(), true, u"terminal"_qs, {}},
        {u"tcp://127.0.0.1:%1"_qs.arg(listener.Port()), true, u"network printer"_qs, {}},
        {u"tcp://127.0.0.1:%1"_qs.arg(ClosedPort()), false, u"network printer"_qs, u"Connection refused"_qs},
        {u"tcp://127.0.0.1"_qs, false, u"network printer"_qs, u"tcp://HOST:PORT"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const PrinterCheck check = CheckPrinter(c.path, kTicketDeadline);
        EXPECT_EQ(check.ok, c.ok);
        EXPECT_EQ(check.what, c.what);
        EXPECT_TRUE(check.error.contains(c.error)) << check.error.toStdString();
        EXPECT_EQ(check.error.isEmpty(), c.ok);
    }
    EXPECT_EQ(listener.Received(), QByteArray()); // connected, and closed with nothing sent
    EXPECT_EQ(pty.Received(), QByteArray());
    EXPECT_FALSE(QFile::exists(tmp.Path(u"nova.txt"_qs)));
    EXPECT_FALSE(QFile::exists(tmp.Path(u"no_such_folder"_qs)));
    EXPECT_EQ(tmp.Read(u"impressora.txt"_qs), "bilhete anterior");
    EXPECT_EQ(QFileInfo(tmp.Path(u"impressora.txt"_qs)).lastModified(), before.lastModified());
}

// A reader that goes away in the middle of a ticket fails the write; the broken pipe must not end the program.
TEST(WriteTicketTest, AFifoWhoseReaderLeftFailsTheWrite) {
    TempFolder tmp;
    const QByteArray fifo = QFile::encodeName(tmp.Path(u"fila"_qs));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The printer side leaves once the first bytes have come; more than a pipe holds is still to go.
    std::thread leaving([reader] {
        pollfd p{reader, POLLIN, 0};
        ::poll(&p, 1, 5000);
        ::close(reader);
    });
    const QByteArray ticket = kHead + QByteArray(1 << 20, 'x') + "\r\n" + kTrailer;
    const Timed t = WriteWithin(tmp.Path(u"fila"_qs), ticket, 10s, [] {});
    leaving.join();
    EXPECT_FALSE(t.stuck);
    EXPECT_EQ(t.value.result, TicketResult::WriteFailed);
    EXPECT_TRUE(t.value.error.contains(u"Broken pipe"_qs)) << t.value.error.toStdString();
}

TEST(WriteTicketTest, OnlyAFileSystemWithoutLocksIsWrittenUnlocked) {
    // A file system that keeps no locks cannot be made here; the decision on flock's errno is what is checked.
    const struct {
        int error;
        bool written;
    } cases[] = {{EWOULDBLOCK, false}, {ENOLCK, true},  {EOPNOTSUPP, true},
                 {EBADF, false},       {EINVAL, false}, {EINTR, false}};
    for (const auto& c : cases)
        EXPECT_EQ(WritableWithoutLock(c.error), c.written) << std::strerror(c.error);
}

TEST(WriteTicketTest, APrinterThatSentXoffHoldsTheTicketUntilTheDeadlineAndXonLetsItThrough) {
    Pty pty;
    ASSERT_TRUE(pty.Ixon());
    ASSERT_TRUE(pty.PrinterSends('\x13')); // XOFF: out of paper
    const Timed stopped = WriteWithin(pty.Path(), kWorkedTicket, 300ms, [&] { pty.PrinterSends('\x11'); });
    EXPECT_FALSE(stopped.stuck);
    EXPECT_EQ(stopped.value.result, TicketResult::TimedOut);
    EXPECT_GE(stopped.took, 300ms);
    EXPECT_LT(stopped.took, 5s);
    EXPECT_EQ(pty.Received(), QByteArray());

    ASSERT_TRUE(pty.PrinterSends('\x11')); // XON: paper loaded
    const Timed resumed = WriteWithin(pty.Path(), kWorkedTicket, 300ms, [] {});
    EXPECT_EQ(resumed.value.result, TicketResult::Printed) << resumed.value.error.toStdString();
    EXPECT_EQ(pty.Received(), kWorkedTicket); // byte for byte: no LF turned into CR LF on the way
}

TEST(WriteTicketTest, WhatATtyStillHoldsOfATicketGivenUpIsDropped) {
    Pty pty;
    // What the pty holds for a printer side that reads nothing (12 KiB with Linux 6), read out again.
    const qsizetype held = pty.Fill();
    ASSERT_GT(held, 0);
    ASSERT_EQ(pty.Received().size(), held);

    const Timed given = WriteWithin(pty.Path(), QByteArray(4 * held, 'x'), 300ms, [&] { pty.Received(); });
    EXPECT_FALSE(given.stuck);
    EXPECT_EQ(given.value.result, TicketResult::TimedOut);
    EXPECT_LT(pty.Received().size(), held); // only what the printer side had already taken in
}

TEST(WriteTicketTest, AFifoThatIsNotReadTimesOut) {
    TempFolder tmp;
    const int reader = StallFifo(tmp.Path(u"fila"_qs));
    ASSERT_GE(reader, 0);
    const Timed t = WriteWithin(tmp.Path(u"fila"_qs), kWorkedTicket, 300ms, [&] { Drain(reader); });
    EXPECT_FALSE(t.stuck);
    EXPECT_EQ(t.value.result, TicketResult::TimedOut);
    EXPECT_TRUE(t.value.error.contains(u"did not take the ticket within 300 ms"_qs)) << t.value.error.toStdString();
    EXPECT_GE(t.took, 300ms);
    EXPECT_LT(t.took, 5s);
    ::close(reader);
}

TEST(WriteTicketTest, ACancelFdEndsTheWaitAtOnce) {
    TempFolder tmp;
    const int reader = StallFifo(tmp.Path(u"fila"_qs));
    ASSERT_GE(reader, 0);
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(200ms);
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(cancel, &one, sizeof one), ssize_t(sizeof one));
    });
    const Timed t = WriteWithin(
        tmp.Path(u"fila"_qs), kWorkedTicket, 60s, [&] { Drain(reader); }, cancel);
    canceller.join();
    EXPECT_FALSE(t.stuck);
    EXPECT_EQ(t.value.result, TicketResult::TimedOut);
    EXPECT_TRUE(t.value.error.contains(u"cancelled"_qs)) << t.value.error.toStdString();
    ::close(cancel);
    ::close(reader);
}

TEST(WriteTicketTest, ANetworkPrinterGetsTheWholeTicketOrTimesOutWhenItReadsNothing) {
    const QByteArray ticket = kHead + QByteArray(256 * 1024, 'x') + "\r\n" + kTrailer;
    {
        Listener reading;
        const TicketOutcome outcome = WriteTicket(u"tcp://127.0.0.1:%1"_qs.arg(reading.Port()), ticket, 10s);
        EXPECT_EQ(outcome.result, TicketResult::Printed) << outcome.error.toStdString();
        EXPECT_EQ(reading.Received(), ticket);
    }
    // Accepts and reads nothing: a few KiB fit in its window, and the rest is never acknowledged.
    SilentPrinter silent(1);
    const Timed t = WriteWithin(u"tcp://127.0.0.1:%1"_qs.arg(silent.Port()), ticket, 300ms, [&] { silent.ReadSome(); });
    EXPECT_FALSE(t.stuck);
    EXPECT_EQ(t.value.result, TicketResult::TimedOut);
    EXPECT_LT(t.took, 5s);
    // The ticket given up is reset, not left to reach the printer once it reads again.
    EXPECT_LT(silent.ReadSome(), ticket.size());
    EXPECT_EQ(silent.Error(), ECONNRESET);
}

TEST(WriteTicketTest, APrinterThatDoesNotAnswerTheConnectionTimesOut) {
    SilentPrinter full(0);
    ASSERT_TRUE(full.FillBacklog()); // further connections wait in SYN-SENT
    const Timed t = WriteWithin(u"tcp://127.0.0.1:%1"_qs.arg(full.Port()), kWorkedTicket, 300ms, [] {});
    EXPECT_FALSE(t.stuck);
    EXPECT_EQ(t.value.result, TicketResult::TimedOut);
    EXPECT_GE(t.took, 300ms);
    EXPECT_LT(t.took, 5s);
}

TEST(WriteTicketTest, ADestinationThatIsAlwaysWritableButRefusesBytesIsRetriedInSlices) {
    TempFolder tmp;
    ServedShare share(tmp.Path(u"rede"_qs));
    if (!share.Mounted()) GTEST_SKIP() << "mounting the served file system needs root and /dev/fuse";
    enum class Then { Nothing, Cancel, Take };
    struct Case {
        const char* name;
        Ms deadline;
        Then then; // what happens 200 ms after the ticket started
        TicketResult result;
        QString error;
    };
    const Case cases[] = {
        {"refused until the deadline", 300ms, Then::Nothing, TicketResult::TimedOut,
         u"did not take the ticket within 300 ms"_qs},
        {"cancelled while refused", 60s, Then::Cancel, TicketResult::TimedOut, u"cancelled"_qs},
        {"taken again before the deadline (paper loaded)", 10s, Then::Take, TicketResult::Printed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        share.SetWrites(ServedShare::Writes::Refused);
        const int before = share.WriteRequests();
        const int cancel = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(cancel, 0);
        std::thread printer([&] {
            std::this_thread::sleep_for(200ms);
            const std::uint64_t one = 1;
            if (c.then == Then::Cancel) {
                EXPECT_EQ(::write(cancel, &one, sizeof one), ssize_t(sizeof one));
            }
            if (c.then == Then::Take) share.SetWrites(ServedShare::Writes::Taken);
        });
        // On a thread of its own: should the server stop answering, the share is released and the test fails.
        const Timed t = WriteWithin(share.File(), kWorkedTicket, c.deadline, [&] { share.Release(); }, cancel);
        const TicketOutcome& outcome = t.value;
        const qint64 took = t.took.count();
        printer.join();
        ::close(cancel);
        ASSERT_FALSE(t.stuck);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(outcome.error.contains(c.error)) << outcome.error.toStdString();
        EXPECT_GE(took, 200);
        EXPECT_LT(took, 3000);
        // The write is tried again every few milliseconds: poll returns at once here, and a write after each poll
        // would have made thousands of attempts in this time.
        const int attempts = share.WriteRequests() - before;
        EXPECT_GE(attempts, 3);
        EXPECT_LE(attempts, took / 5 + 2);
    }
    EXPECT_EQ(share.Content(), kWorkedTicket);
}

} // namespace
