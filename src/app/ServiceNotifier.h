#pragma once
#include <QObject>
#include <QPointer>

class QTimer;
class QWindow;
class Tmain;

// Keeps the service manager that started the monitor informed (systemd's notify protocol, Type=notify): "READY=1"
// once the board is shown and start-up has connected, a STATUS= line when start-up fails, and "WATCHDOG=1" from a
// timer of the screen's thread at half the watchdog's interval, so a screen that stops running its events for
// longer than the watchdog's time is killed and started again. Does nothing when no service manager listens (no
// NOTIFY_SOCKET), and pings only a watchdog meant for this process (WATCHDOG_USEC, and WATCHDOG_PID when set).
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(Tmain& board);

    bool Listening() const { return listening_; }
    // The watchdog pings' interval in milliseconds; 0 when there is no watchdog.
    int PingIntervalMs() const { return pingIntervalMs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartupFinished();
    void ReportReadyOnceShown();
    void Send(const QByteArray& state);

    Tmain& board_;
    bool listening_ = false;
    int pingIntervalMs_ = 0;
    QTimer* ping_ = nullptr;
    QPointer<QWindow> waitingForExpose_;
    bool ready_ = false;
    bool sendFailed_ = false;
};
