#include "kitchen/TicketPrinter.h"

#include "db/_dm.h"
#include "kitchen/TicketSpooler.h"
#include "platform/LocaleFormats.h"
#include "support/StalledPrinters.h"
#include "support/TestSupport.h"
#include "platform/LanguageTexts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <linux/fuse.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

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
const QByteArray kTrailer("\n\r\n\n\r\n\n\r\n\n\r\n\n\r\n"
                          "\x1B\x69\n\n");
// The worked example's whole line ticket, as the printer must receive it.
const QByteArray kWorkedTicket = kHead + "2 Bitoque\r\n\x1B\x40\r\nsem ovo\r\n" + kTrailer;

// Accepts one connection on 127.0.0.1 and keeps what arrives until the sender closes.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(c, buf, sizeof buf)) > 0)
                received_.append(buf, n);
            ::close(c);
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR); // wakes accept() when nobody connected
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    quint16 Port() const { return port_; }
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


// A network printer on 127.0.0.1 that takes connections and reads nothing until told to; its receive buffer is
// small, so a few KiB of a ticket fit.
class SilentPrinter {
public:
    explicit SilentPrinter(int backlog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
    }
    ~SilentPrinter() {
        for (int c : waiting_)
            ::close(c);
        if (connection_ >= 0) ::close(connection_);
        ::close(fd_);
    }
    SilentPrinter(const SilentPrinter&) = delete;
    SilentPrinter& operator=(const SilentPrinter&) = delete;

    quint16 Port() const { return port_; }
    // Takes the next connection, waiting at most `within`; false when none came.
    bool Accept(Ms within) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return false;
        if (connection_ >= 0) ::close(connection_);
        connection_ = c;
        return true;
    }
    // Reads what has arrived on the connection (taking it first if need be); how much was read in all.
    qsizetype ReadSome() {
        if (connection_ < 0 && !Accept(0ms)) return received_;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(connection_, buffer, sizeof buffer);
            if (n > 0) {
                received_ += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN) error_ = errno;
            return received_;
        }
    }
    // The error the connection ended with, 0 when none.
    int Error() const { return error_; }
    // Connects clients that nobody accepts until one gets no answer: the accept queue is full then, and the
    // kernel drops every further connection request.
    bool FillBacklog() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        for (int i = 0; i < 8; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            waiting_.push_back(c);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int connection_ = -1;
    std::vector<int> waiting_;
    quint16 port_ = 0;
    qsizetype received_ = 0;
    int error_ = 0;
};

// A file system served through /dev/fuse by a child process of the test and mounted on an empty folder, holding one
// file, impressora.txt: a printer's file on a network share. Its writes are taken, refused with EAGAIN, or never
// answered, so the writer stays inside write() as it does on a hard mount whose server has gone. Its poll is not
// implemented, so the kernel reports the file always writable, as it does for a parallel printer port. The server
// is a process of its own because a process that waits on its own file system cannot even be killed; it dies with
// the test, and when the test dies without clean-up it detaches the mount first. Mounting needs root; Mounted() says
// whether it worked.
class ServedShare {
public:
    enum class Writes : int { Taken, Refused, Unanswered };

    explicit ServedShare(const QString& folder) : folder_(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        shared_ = new (shared) Shared;
        const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (dev < 0) return;
        const QByteArray options = "fd=" + QByteArray::number(dev) +
                                   ",rootmode=40000,user_id=" + QByteArray::number(::getuid()) +
                                   ",group_id=" + QByteArray::number(::getgid());
        if (::mount("fornalha-test", folder_.constData(), "fuse", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            ::close(dev);
            return;
        }
        mounted_ = true;
        std::vector<char> buffer((1 << 20) + 4096); // made before the fork: the server allocates nothing
        const pid_t test = ::getpid();
        server_ = ::fork();
        if (server_ == 0) {
            // The test's death sends SIGTERM, whose handler detaches the mount before the server ends.
            gServedFolder = folder_.constData();
            struct sigaction term{};
            term.sa_handler = [](int) {
                ::umount2(gServedFolder, MNT_DETACH);
                ::_exit(0);
            };
            ::sigemptyset(&term.sa_mask);
            ::sigaction(SIGTERM, &term, nullptr);
            sigset_t only;
            ::sigemptyset(&only);
            ::sigaddset(&only, SIGTERM);
            ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() == test) Serve(dev, buffer);
            ::umount2(gServedFolder, MNT_DETACH); // the test was gone already
            ::_exit(0);
        }
        ::close(dev); // the server's copy is the last one: the connection ends with the server
        if (server_ < 0) Release();
    }
    ~ServedShare() {
        Release();
        if (shared_) ::munmap(shared_, sizeof(Shared));
    }
    ServedShare(const ServedShare&) = delete;
    ServedShare& operator=(const ServedShare&) = delete;

    bool Mounted() const { return mounted_; }
    QString File() const { return QFile::decodeName(folder_) + u"/impressora.txt"_qs; }
    void SetWrites(Writes writes) { shared_->writes.store(static_cast<int>(writes)); }
    // The write requests that reached the file system so far, answered or not.
    int WriteRequests() const { return shared_->writeRequests.load(); }
    QByteArray Content() const { return QByteArray(shared_->content, shared_->size.load()); }
    // Ends the server and with it the connection, so a call still waiting for an answer fails; unmounts the folder.
    void Release() {
        std::lock_guard lock(releasing_);
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
        }
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
        mounted_ = false;
    }

private:
    // The mounted folder, in the server process: read by its SIGTERM handler.
    static inline const char* gServedFolder = nullptr;
    static constexpr std::uint64_t kFile = 2;
    static constexpr qsizetype kCapacity = 1 << 16;
    struct Shared {
        std::atomic<int> writes{static_cast<int>(Writes::Taken)};
        std::atomic<int> writeRequests{0};
        std::atomic<qsizetype> size{0};
        char content[kCapacity];
    };

    static void Reply(int dev, std::uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
        if (error != 0) size = 0;
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + size);
        header.error = error;
        header.unique = unique;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(body), size}};
        ::writev(dev, parts, size > 0 ? 2 : 1);
    }
    fuse_attr Attributes(std::uint64_t node) const {
        fuse_attr a{};
        a.ino = node;
        a.mode = node == kFile ? (S_IFREG | 0666) : (S_IFDIR | 0755);
        a.nlink = node == kFile ? 1 : 2;
        a.uid = ::getuid();
        a.gid = ::getgid();
        a.blksize = 4096;
        if (node == kFile) a.size = static_cast<std::uint64_t>(shared_->size.load());
        return a;
    }
    // The server's loop, in the child: system calls and the shared page only.
    [[noreturn]] void Serve(int dev, std::vector<char>& buffer) {
        for (;;) {
            if (::read(dev, buffer.data(), buffer.size()) < 0) {
                if (errno == EINTR || errno == ENOENT) continue; // ENOENT: a request taken back meanwhile
                ::_exit(0);
            }
            const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
            const char* arg = buffer.data() + sizeof *in;
            switch (in->opcode) {
            case FUSE_INIT: {
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = reinterpret_cast<const fuse_init_in*>(arg)->max_readahead;
                out.max_write = 1 << 20;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.time_gran = 1;
                Reply(dev, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                if (in->nodeid != FUSE_ROOT_ID || std::strcmp(arg, "impressora.txt") != 0) {
                    Reply(dev, in->unique, -ENOENT);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = kFile;
                out.entry_valid = out.attr_valid = 60;
                out.attr = Attributes(kFile);
                Reply(dev, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_SETATTR: { // the truncation
                const auto* set = reinterpret_cast<const fuse_setattr_in*>(arg);
                if (set->valid & FATTR_SIZE)
                    shared_->size.store(std::min<qsizetype>(static_cast<qsizetype>(set->size), kCapacity));
                [[fallthrough]];
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr_valid = 60;
                out.attr = Attributes(in->nodeid);
                Reply(dev, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.fh = 1;
                out.open_flags = FOPEN_DIRECT_IO; // every write() reaches the server
                Reply(dev, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_WRITE: {
                ++shared_->writeRequests;
                const auto* w = reinterpret_cast<const fuse_write_in*>(arg);
                const auto writes = static_cast<Writes>(shared_->writes.load());
                if (writes == Writes::Unanswered) break;
                if (writes == Writes::Refused || w->offset + w->size > kCapacity) {
                    Reply(dev, in->unique, writes == Writes::Refused ? -EAGAIN : -EFBIG);
                    break;
                }
                std::memcpy(shared_->content + w->offset, arg + sizeof *w, w->size);
                const auto end = static_cast<qsizetype>(w->offset + w->size);
                if (shared_->size.load() < end) shared_->size.store(end);
                fuse_write_out out{};
                out.size = w->size;
                Reply(dev, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                Reply(dev, in->unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break; // answered by nobody
            default: // FUSE_POLL among them: the kernel then reports the file always ready
                Reply(dev, in->unique, -ENOSYS);
            }
        }
    }

    QByteArray folder_;
    Shared* shared_ = nullptr;
    bool mounted_ = false;
    pid_t server_ = -1;
    std::mutex releasing_;
};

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
