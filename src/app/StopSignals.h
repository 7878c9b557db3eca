#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (systemctl stop, a shutdown, Ctrl+C, a closed terminal) into a call on the
// screen's thread, through a pipe the signal handler writes and a socket notifier reads, so that the monitor stops
// in order. A second such signal, while the first is handled, ends the program at once with status 128 + its
// number. One instance at a time; its destructor gives the signals back their default action.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    // The signal's name ("SIGTERM").
    void stopAsked(const QString& reason);

private:
    void Read();

    QSocketNotifier* notifier_ = nullptr;
};
