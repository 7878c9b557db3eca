#pragma once
// Printers made of real kernel objects for the printer port's and the spooler's tests: a network printer on the
// loopback that keeps what it gets, one that reads nothing, and a printer's file on a share served through FUSE
// whose writes can be refused or left unanswered. With the worked example's ticket as a printer receives it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


// The worked example: table 12, seat 2, Ana, 13:02:05 printed at 13:20:40.
inline const QByteArray kHead("\x1B\x21\x10"
                       "MESA 12\r\n"
                       "\r\n"
                       "Lugar: 2\r\n"
                       "\x1B\x40"
                       "Pedido por: Ana\r\n"
                       "Pedido as: 13:02:05 Servido as: 13:20:40\r\n"
                       "\x1B\x21\x10\r\n");
inline const QByteArray kTrailer("\n\r\n\n\r\n\n\r\n\n\r\n\n\r\n"
                          "\x1B\x69\n\n");
// The worked example's whole line ticket, as the printer must receive it.
inline const QByteArray kWorkedTicket = kHead + "2 Bitoque\r\n\x1B\x40\r\nsem ovo\r\n" + kTrailer;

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
    bool Accept(std::chrono::milliseconds within) {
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
        if (connection_ < 0 && !Accept(std::chrono::milliseconds(0))) return received_;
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
