#include "platform/PrinterPort.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qsizetype kBufferSize = 4096;
// How often the last flush looks whether a tty or a socket has passed everything on.
constexpr int kDrainPollMs = 10;
// The longest stretch a name look-up waits before it looks at the cancel fd again.
constexpr int kLookupSliceMs = 50;
// How long a write waits before it tries again when the destination refused bytes that poll said it would take.
constexpr int kRefusedRetryMs = 15;

QString ErrnoText(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

// A reader that went away must fail the write, not end the program.
void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// "tcp://HOST:PORT" or "tcp://[IPv6]:PORT"; false when the address is malformed.
bool ParseTcpAddress(const QString& address, QByteArray& host, QByteArray& port) {
    const QString rest = address.mid(6);
    QString h, p;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || rest.mid(close + 1, 1) != u":"_qs) return false;
        h = rest.mid(1, close - 1);
        p = rest.mid(close + 2);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0) return false;
        h = rest.left(colon);
        p = rest.mid(colon + 1);
        if (h.contains(u':')) return false; // an IPv6 address needs its brackets
    }
    if (h.isEmpty() || p.isEmpty() || p.size() > 5) return false;
    for (QChar c : p)
        if (c < u'0' || c > u'9') return false;
    const int n = p.toInt();
    if (n < 1 || n > 65535) return false;
    host = h.toUtf8();
    port = QByteArray::number(n);
    return true;
}

enum class Step { Done, Failed, TimedOut };

// The time a ticket (or one step of it) has, and the fd that cancels it.
class Limit {
public:
    enum class Wake { Ready, Lapse, Over };

    Limit(std::chrono::milliseconds span, int cancelFd)
        : end_(std::chrono::steady_clock::now() + span), cancelFd_(cancelFd) {}

    // Milliseconds left, rounded up; 0 once the deadline has passed.
    int RemainingMs() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }

    // Waits until fd reports one of events or an error (fd -1: nothing to wait for), for at most capMs when that
    // is not negative. Ready: revents holds what fd reported; Lapse: capMs passed; Over: the deadline passed or
    // the cancel fd became readable.
    Wake Wait(int fd, short events, short* revents = nullptr, int capMs = -1) {
        for (;;) {
            if (cancelled_) return Wake::Over;
            const int left = RemainingMs();
            if (left <= 0) return Wake::Over;
            const int wait = capMs >= 0 ? std::min(left, capMs) : left;
            pollfd fds[2] = {{fd, events, 0}, {cancelFd_, POLLIN, 0}}; // poll skips a negative fd
            const int r = ::poll(fds, 2, wait);
            if (r < 0) {
                if (errno == EINTR) continue;
                return Wake::Over;
            }
            if (fds[1].revents != 0) {
                cancelled_ = true;
                return Wake::Over;
            }
            if (r > 0 && fds[0].revents != 0) {
                if (revents) *revents = fds[0].revents;
                return Wake::Ready;
            }
            if (capMs >= 0 && RemainingMs() > 0) return Wake::Lapse;
        }
    }

    bool Cancelled() const { return cancelled_; }

private:
    std::chrono::steady_clock::time_point end_;
    int cancelFd_;
    bool cancelled_ = false;
};

// One name look-up for getaddrinfo_a, with everything it points to: glibc reads these until the request is done.
struct LookupRequest {
    QByteArray host, port;
    addrinfo hints{};
    gaicb request{};
};

// Whether glibc has let go of a look-up, so that its memory may be freed. A request still queued is taken back;
// one that is running cannot be, and then its memory is left to glibc (leaked) rather than freed under it. A
// finished request is dropped from glibc's list a moment after its answer is recorded, so that moment is waited
// for.
bool LetGo(gaicb& request) {
    for (int i = 0; i < 200; ++i) {
        if (::gai_cancel(&request) != EAI_NOTCANCELED) return true;
        if (::gai_error(&request) == EAI_INPROGRESS) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The host's addresses within the limit; the caller frees them with freeaddrinfo.
Step LookUp(const QByteArray& host, const QByteArray& port, Limit& limit, addrinfo*& found, QString& error) {
    auto lookup = std::make_unique<LookupRequest>();
    lookup->host = host;
    lookup->port = port;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.constData();
    lookup->request.ar_service = lookup->port.constData();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (started != 0) {
        error = QString::fromLocal8Bit(::gai_strerror(started));
        return Step::Failed;
    }
    // gai_suspend cannot watch the cancel fd: it waits in short slices and the fd is looked at between them.
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        if (limit.Wait(-1, 0, nullptr, 0) == Limit::Wake::Over) {
            if (!LetGo(lookup->request))
                (void)lookup.release();
            else if (::gai_error(&lookup->request) == 0 && lookup->request.ar_result)
                ::freeaddrinfo(lookup->request.ar_result);
            return Step::TimedOut;
        }
        const int slice = std::min(limit.RemainingMs(), kLookupSliceMs);
        const timespec timeout{slice / 1000, (slice % 1000) * 1000000L};
        const gaicb* waiting[] = {&lookup->request};
        ::gai_suspend(waiting, 1, &timeout);
    }
    if (!LetGo(lookup->request)) {
        (void)lookup.release();
        error = u"the name look-up did not end"_qs;
        return Step::Failed;
    }
    const int result = ::gai_error(&lookup->request);
    if (result != 0) {
        error = QString::fromLocal8Bit(::gai_strerror(result));
        return Step::Failed;
    }
    found = lookup->request.ar_result;
    return Step::Done;
}

// An open destination: a file, a device, a FIFO or a socket, kept non-blocking, with the ticket's buffer.
struct Destination {
    int fd = -1;
    bool socket = false;
    bool tty = false;
    bool device = false; // a character device other than a tty (a USB or parallel printer port)
    QByteArray buffer;
    QString error; // why the last step failed

    ~Destination() { Drop(); }

    Step Open(const QString& path, Limit& limit) {
        IgnoreSigpipe();
        buffer.reserve(kBufferSize);
        if (path.startsWith(u"tcp://"_qs, Qt::CaseInsensitive)) return Connect(path, limit);
        // Non-blocking, and kept so: a FIFO without a reader or a busy device fails at once, and a device that
        // stops taking bytes makes write() return instead of waiting.
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return Fail(errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return Fail(errno);
        if (S_ISREG(st.st_mode)) {
            // Truncate only once no other writer holds the file, so two monitors never mix their tickets.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !WritableWithoutLock(errno)) return Fail(errno);
            if (::ftruncate(fd, 0) != 0) return Fail(errno);
        } else if (S_ISCHR(st.st_mode) && !::isatty(fd)) {
            device = true;
        } else if (S_ISCHR(st.st_mode)) {
            tty = true;
            // Output processing would turn each LF into CR LF; the ticket's bytes go out as they are.
            termios t{};
            if (::tcgetattr(fd, &t) == 0 && (t.c_oflag & OPOST)) {
                t.c_oflag &= ~OPOST;
                ::tcsetattr(fd, TCSANOW, &t);
            }
        }
        return Step::Done;
    }

    // Buffered: the bytes go out once the buffer cannot hold them.
    Step Write(const QByteArray& bytes, Limit& limit) {
        if (buffer.size() + bytes.size() <= kBufferSize) {
            buffer.append(bytes);
            return Step::Done;
        }
        Step step = Flush(limit);
        if (step == Step::Done && bytes.size() > kBufferSize)
            step = Send(bytes.constData(), bytes.size(), limit);
        else if (step == Step::Done)
            buffer.append(bytes);
        return step;
    }

    // Sends the buffer, waits until the destination has passed everything on (Drain) and closes. Anything but
    // Done leaves the destination closed with what was pending dropped.
    Step Finish(Limit& limit) {
        Step step = Flush(limit);
        if (step == Step::Done) step = Drain(limit);
        if (step != Step::Done) {
            Drop();
            return step;
        }
        int failure = 0;
        if (socket) {
            if (::shutdown(fd, SHUT_WR) != 0) failure = errno;
            // Unread bytes from the printer (status replies) would make close() reset the connection.
            char discard[256];
            while (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
            }
        }
        if (::close(std::exchange(fd, -1)) != 0 && failure == 0) failure = errno;
        if (failure == 0) return Step::Done;
        return Fail(failure);
    }

    // Closes at once. A tty's pending output is discarded, so close() does not wait for it to drain, and a
    // socket is reset, so a ticket given up is not printed later after all.
    void Drop() {
        if (fd < 0) return;
        if (tty) ::tcflush(fd, TCOFLUSH);
        if (socket) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(std::exchange(fd, -1));
        buffer.clear();
    }

private:
    // Records why a step failed; the destination is closed by Drop (or its destructor).
    Step Fail(int failure) {
        error = ErrnoText(failure);
        return Step::Failed;
    }

    Step Connect(const QString& path, Limit& limit) {
        QByteArray host, port;
        if (!ParseTcpAddress(path, host, port)) {
            error = u"not an address of the form tcp://HOST:PORT"_qs;
            return Step::Failed;
        }
        addrinfo* found = nullptr;
        const Step looked = LookUp(host, port, limit, found, error);
        if (looked != Step::Done) return looked;
        Step step = Step::Failed;
        int failure = EHOSTUNREACH;
        for (addrinfo* a = found; a && step == Step::Failed; a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0) {
                failure = errno;
                continue;
            }
            int result = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
            if (result == EINPROGRESS) {
                if (limit.Wait(s, POLLOUT) == Limit::Wake::Over) {
                    step = Step::TimedOut;
                } else {
                    socklen_t len = sizeof result;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &result, &len) != 0) result = errno;
                }
            }
            if (step != Step::TimedOut && result == 0) {
                fd = s;
                socket = true;
                step = Step::Done;
            } else {
                ::close(s);
                failure = result;
            }
        }
        ::freeaddrinfo(found);
        if (step == Step::Failed) error = ErrnoText(failure);
        return step;
    }

    Step Flush(Limit& limit) {
        const Step step = Send(buffer.constData(), buffer.size(), limit);
        buffer.clear();
        return step;
    }

    // Writes all of the bytes, waiting within the limit whenever the destination takes no more.
    Step Send(const char* data, qsizetype size, Limit& limit) {
        bool hungUp = false;
        bool saidWritable = false; // the last poll reported the destination writable
        while (size > 0) {
            const ssize_t n = socket ? ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL)
                                     : ::write(fd, data, static_cast<size_t>(size));
            if (n > 0) {
                data += n;
                size -= n;
                hungUp = false;
                saidWritable = false;
                continue;
            }
            if (n == 0) return Fail(EIO);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
            // A device that reported an error or a hang-up and still takes nothing is gone.
            if (hungUp) return Fail(EIO);
            // A driver without a poll of its own (a parallel printer port, some network file systems) is always
            // "writable" while it refuses bytes: poll would return at once, so the retry waits a slice instead.
            if (saidWritable && limit.Wait(-1, 0, nullptr, kRefusedRetryMs) == Limit::Wake::Over) return Step::TimedOut;
            short revents = 0;
            if (limit.Wait(fd, POLLOUT, &revents) == Limit::Wake::Over) return Step::TimedOut;
            hungUp = (revents & POLLOUT) == 0;
            saidWritable = !hungUp;
        }
        return Step::Done;
    }

    // The last flush: a tty's driver, a printer port and a socket's connection still hold bytes after write() has
    // returned; the ticket counts as taken once they have passed them all on (the printer acknowledged them).
    // Closing a non-blocking USB printer port would drop the transfer still under way.
    Step Drain(Limit& limit) {
        if (device) {
            short revents = 0;
            if (limit.Wait(fd, POLLOUT, &revents) == Limit::Wake::Over) return Step::TimedOut;
            return (revents & POLLOUT) ? Step::Done : Fail(EIO);
        }
        if (!tty && !socket) return Step::Done;
        for (;;) {
            int pending = 0;
            if (::ioctl(fd, socket ? SIOCOUTQ : TIOCOUTQ, &pending) != 0 || pending <= 0) return Step::Done;
            short revents = 0;
            const Limit::Wake wake = limit.Wait(fd, 0, &revents, kDrainPollMs); // errors and hang-ups only
            if (wake == Limit::Wake::Over) return Step::TimedOut;
            if (wake == Limit::Wake::Ready) {
                int failure = EIO;
                socklen_t len = sizeof failure;
                if (socket && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0 || failure == 0))
                    failure = EPIPE;
                return Fail(failure);
            }
        }
    }
};

} // namespace

// ---- writing a ticket ------------------------------------------------------------------------

bool WritableWithoutLock(int flockError) {
    return flockError == ENOLCK || flockError == EOPNOTSUPP;
}

TicketOutcome WriteTicket(const QString& path, const QByteArray& bytes, std::chrono::milliseconds deadline,
                          int cancelFd) {
    Limit limit(deadline, cancelFd);
    Destination destination;
    const auto outcome = [&](Step step, TicketResult failed, const QString& what) {
        if (step == Step::Done) return TicketOutcome{TicketResult::Printed, {}};
        if (step == Step::Failed) return TicketOutcome{failed, what + destination.error};
        if (limit.Cancelled())
            return TicketOutcome{TicketResult::TimedOut,
                                 u"The ticket for the printer "_qs + path + u" was cancelled"_qs};
        return TicketOutcome{TicketResult::TimedOut, u"The printer "_qs + path +
                                                         u" did not take the ticket within "_qs +
                                                         QString::number(deadline.count()) + u" ms"_qs};
    };
    Step step = destination.Open(path, limit);
    if (step != Step::Done)
        return outcome(step, TicketResult::OpenFailed, u"Cannot open the printer "_qs + path + u": "_qs);
    step = destination.Write(bytes, limit);
    if (step != Step::Done) {
        destination.Drop();
        return outcome(step, TicketResult::WriteFailed, u"Cannot write to the printer "_qs + path + u": "_qs);
    }
    step = destination.Finish(limit);
    return outcome(step, TicketResult::CloseFailed, u"Cannot finish the ticket on the printer "_qs + path + u": "_qs);
}

PrinterCheck CheckPrinter(const QString& path, std::chrono::milliseconds deadline) {
    PrinterCheck check;
    if (path.startsWith(u"tcp://"_qs, Qt::CaseInsensitive)) {
        check.what = u"network printer"_qs;
        Limit limit(deadline, -1);
        Destination destination;
        const Step step = destination.Open(path, limit);
        if (step == Step::Done) {
            // Nothing was sent: an orderly close, so the printer sees an empty job at most.
            ::close(std::exchange(destination.fd, -1));
            check.ok = true;
        } else {
            check.error = step == Step::TimedOut
                              ? u"no connection within "_qs + QString::number(deadline.count()) + u" ms"_qs
                              : destination.error;
        }
        return check;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            check.error = ErrnoText(errno);
            return check;
        }
        // The ticket would create the file: its folder must be there and take new files.
        check.what = u"file to be made"_qs;
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        struct stat dir {};
        const int failure = ::stat(folder.constData(), &dir) != 0    ? errno
                            : !S_ISDIR(dir.st_mode)                  ? ENOTDIR
                            : ::access(folder.constData(), W_OK | X_OK) != 0 ? errno
                                                                     : 0;
        if (failure != 0)
            check.error = ErrnoText(failure) + u" (folder "_qs + QFile::decodeName(folder) + u')';
        check.ok = failure == 0;
        return check;
    }
    check.what = S_ISREG(st.st_mode)  ? u"file"_qs
                 : S_ISFIFO(st.st_mode) ? u"FIFO"_qs
                 : S_ISDIR(st.st_mode)  ? u"folder"_qs
                 : S_ISCHR(st.st_mode)  ? u"character device"_qs
                                        : u"special file"_qs;
    // As WriteTicket opens it, less O_CREAT and anything that changes the file: a FIFO without a reader, a busy
    // device or a folder fails here as the ticket would.
    const int fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        check.error = ErrnoText(errno);
        return check;
    }
    if (S_ISCHR(st.st_mode)) check.what = ::isatty(fd) ? u"terminal"_qs : u"printer port"_qs;
    ::close(fd);
    check.ok = true;
    return check;
}
