#pragma once
// Printers that stop taking data, made of real kernel objects: a FIFO whose reader reads nothing, and a
// pseudo-terminal standing for a serial printer whose side of the line can send XOFF and XON.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace StalledPrinters {
// Waits, without running the event loop, until `done` holds or `bound` has passed; whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace StalledPrinters

// A FIFO whose reader holds it open and reads nothing, its pipe shrunk to one page and full. Returns the
// reader's descriptor, or -1.
inline int StallFifo(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0) return -1;
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0 || writer < 0) return -1;
    ::fcntl(writer, F_SETPIPE_SZ, 4096);
    const QByteArray page(4096, 'z');
    while (::write(writer, page.constData(), page.size()) > 0) {
    }
    ::close(writer);
    return reader;
}

// A pseudo-terminal standing for a serial printer: the test is the printer's side (the master) and tickets go
// to the slave's path, with its default termios (IXON, OPOST and ONLCR on). The computer's side stays open
// between tickets, as a printer port does.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = QString::fromLocal8Bit(name);
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
    }
    ~Pty() {
        ::close(slave_);
        ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const QString& Path() const { return path_; }
    bool Ixon() const {
        termios t{};
        return ::tcgetattr(slave_, &t) == 0 && (t.c_iflag & IXON);
    }
    // The printer side sends XOFF (0x13) or XON (0x11); true once the computer's side has stopped or resumed.
    bool PrinterSends(char flow) {
        if (::write(master_, &flow, 1) != 1) return false;
        const bool stopped = flow == '\x13';
        return StalledPrinters::WaitUntil(
            [&] {
                pollfd p{slave_, POLLOUT, 0};
                ::poll(&p, 1, 0);
                return ((p.revents & POLLOUT) == 0) == stopped;
            },
            std::chrono::seconds(2));
    }
    // What has reached the printer side since the last call.
    QByteArray Received() {
        QByteArray got;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, n);
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) return got;
        }
    }
    // Writes from the computer's side until the pty takes no more (the printer side reading nothing); how much
    // it took.
    qsizetype Fill() {
        const QByteArray chunk(4096, 'x');
        qsizetype total = 0;
        ssize_t n;
        while ((n = ::write(slave_, chunk.constData(), chunk.size())) > 0)
            total += n;
        return total;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};
