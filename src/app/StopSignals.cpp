#include "app/StopSignals.h"

#include "platform/DataLink.h"
#include "platform/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int gPipe[2] = {-1, -1};
// The private ODBC folder's files and the folder itself, removed by a second signal's sudden end.
constexpr int kRemoved = int(std::size(kPrivateFolderFiles)) + 1;
char gRemoved[kRemoved][PATH_MAX] = {};
std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler counts without a lock");

// Async-signal-safe: a counter, a write to a non-blocking pipe, _exit.
void OnStopSignal(int sig) {
    if (gReceived.fetch_add(1) > 0) {
        for (int i = 0; i + 1 < kRemoved; ++i)
            if (gRemoved[i][0]) unlink(gRemoved[i]);
        if (gRemoved[kRemoved - 1][0]) rmdir(gRemoved[kRemoved - 1]);
        _exit(128 + sig);
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
    errno = saved;
}

QString SignalName(int sig) {
    switch (sig) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(sig);
    }
}
} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogWarning(u"cannot watch for stop signals: the monitor ends at once on SIGTERM"_qs);
        return;
    }
    gReceived.store(0);
    // The folder is made before the window (main prepares it first); its path never changes afterwards.
    const QByteArray folder = PrivateOdbcFolderPath();
    if (!folder.isEmpty() && folder.size() + 32 < PATH_MAX) {
        for (int i = 0; i + 1 < kRemoved; ++i)
            std::snprintf(gRemoved[i], PATH_MAX, "%s%s", folder.constData(), kPrivateFolderFiles[i]);
        std::snprintf(gRemoved[kRemoved - 1], PATH_MAX, "%s", folder.constData());
    }
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        sigaction(sig, &action, nullptr);
}

StopSignals::~StopSignals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &action, nullptr);
    delete notifier_;
    // The pipe stays open until the process ends: a handler still running on another thread may write to it, and
    // a closed descriptor's number could meanwhile name another file.
}

void StopSignals::Read() {
    unsigned char byte = 0;
    while (read(gPipe[0], &byte, 1) == 1)
        emit stopAsked(SignalName(byte));
}
