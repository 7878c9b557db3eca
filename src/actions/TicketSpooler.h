#pragma once
#include "actions/TicketPrinter.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

// Writes kitchen tickets on a worker thread of its own, one after another in the order they were submitted, each
// within the deadline (WriteTicket), so a printer that stops taking bytes holds up nothing else. Each ticket's done
// runs on the thread that made the spooler (the screen's), through its event loop, in submission order.
// The spooler is destroyed on that same thread: it cancels the ticket under way, drops the queued ones and
// returns at once; no done runs after that.
class TicketSpooler {
public:
    explicit TicketSpooler(std::chrono::milliseconds deadline = kTicketDeadline);
    ~TicketSpooler();
    TicketSpooler(const TicketSpooler&) = delete;
    TicketSpooler& operator=(const TicketSpooler&) = delete;

    // Queues the ticket's bytes for the printer path ("tcp://HOST:PORT" or a file or device path).
    void Submit(QString path, QByteArray bytes, std::function<void(TicketOutcome)> done);

private:
    struct Job {
        QString path;
        QByteArray bytes;
        std::function<void(TicketOutcome)> done;
    };
    void Run();

    // Read and written on the spooler's thread only: whether outcomes may still be handed over, and whether one is
    // being handed over right now (a done may destroy the spooler).
    struct Delivery {
        bool open = true;
        int running = 0;
    };

    const std::chrono::milliseconds deadline_;
    // Lives on the spooler's thread; the outcomes are posted to it, and destroying it drops those not yet run.
    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    int cancelFd_ = -1; // an eventfd, signalled once, by the destructor
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread worker_;
};
