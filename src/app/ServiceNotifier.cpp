#include "app/ServiceNotifier.h"

#include "platform/Log.h"
#include "ui/_main.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <climits>
#include <cstring>

ServiceNotifier::ServiceNotifier(Tmain& board) : board_(board) {
    listening_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    if (!listening_) return;
    // sd_watchdog_enabled answers 0 when WATCHDOG_PID names another process (cage, say, as the service's main one).
    uint64_t watchdogUsec = 0;
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        pingIntervalMs_ = int(std::clamp<uint64_t>(watchdogUsec / 2000, 1, INT_MAX));
        ping_ = new QTimer(this);
        connect(ping_, &QTimer::timeout, this, [this] { Send("WATCHDOG=1"); });
        ping_->start(pingIntervalMs_);
    }
    connect(&board_, &Tmain::startupFinished, this, &ServiceNotifier::StartupFinished);
    // The watchdog's timer runs on through the stop, which keeps the screen's events running.
    connect(&board_, &Tmain::stopping, this,
            [this] { Send("STOPPING=1\nSTATUS=Stopping: finishing the tickets and writes under way"); });
    LogInfo(pingIntervalMs_ > 0 ? u"service manager: notified when the board is up; watchdog pinged every "_qs +
                                      LogDuration(pingIntervalMs_)
                                : u"service manager: notified when the board is up; no watchdog"_qs);
}

void ServiceNotifier::StartupFinished() {
    if (board_.StartupFailed()) {
        // No READY: the service manager's start timeout, or the cook closing the error box (exit code 1), ends it.
        Send("STATUS=No connection to the kitchen database; the monitor ends when its error box is closed");
        return;
    }
    if (board_.StartupDone()) ReportReadyOnceShown();
}

void ServiceNotifier::ReportReadyOnceShown() {
    if (ready_) return;
    QWindow* window = board_.windowHandle();
    if (!window || !board_.isVisible() || !window->isExposed()) {
        // Under a compositor the board is exposed once it has been configured: ready waits for that.
        if (window && waitingForExpose_ != window) {
            waitingForExpose_ = window;
            window->installEventFilter(this);
        }
        return;
    }
    if (waitingForExpose_) waitingForExpose_->removeEventFilter(this);
    waitingForExpose_ = nullptr;
    ready_ = true;
    Send("READY=1\nSTATUS=Showing the board, connected to the kitchen database");
}

bool ServiceNotifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == waitingForExpose_ && event->type() == QEvent::Expose)
        QTimer::singleShot(0, this, &ServiceNotifier::ReportReadyOnceShown);
    return false;
}

void ServiceNotifier::Send(const QByteArray& state) {
    // One datagram to the service manager's local socket, which it reads as datagrams come.
    const int rc = sd_notify(0, state.constData());
    if (rc < 0 && !sendFailed_) {
        sendFailed_ = true;
        LogWarning(u"service manager: cannot notify it: "_qs + QString::fromLocal8Bit(std::strerror(-rc)));
    }
}
