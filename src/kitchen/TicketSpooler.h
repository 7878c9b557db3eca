#pragma once
#include "kitchen/TicketPrinter.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// How long past its deadline a ticket may still be under way before it is given up as not taken: a system call
// that waits on its own (a hung network file system) does not end at the deadline.
inline constexpr std::chrono::milliseconds kTicketGrace{2000};

// Writes kitchen tickets on a worker thread of its own, one after another in the order they were submitted, each
// within the deadline (WriteTicket), so a printer that stops taking bytes holds up nothing else. Each ticket's done
// runs on the thread that made the spooler (the screen's), through its event loop, in submission order, and at the
// latest deadline + grace after the worker started the ticket: a ticket still under way then gets TimedOut, and
// what the worker makes of it later is dropped. The worker, still inside that ticket, counts as wedged until the call
// returns: the tickets queued behind it, and those submitted meanwhile, come back at once (through the event loop)
// with TimedOut and an error saying the printer is not answering. Each outcome other than Printed that reaches a done
// leaves a warning in the log with the printer's path and the error.
// The spooler is destroyed on that same thread: it cancels the ticket under way, drops the queued ones and waits
// at most kStopWait for the worker; no done runs after that. A worker still inside a system call then is left to
// it, with everything it touches, and AnyAbandoned() holds from then on.
class TicketSpooler {
public:
    explicit TicketSpooler(std::chrono::milliseconds deadline = kTicketDeadline,
                           std::chrono::milliseconds grace = kTicketGrace);
    ~TicketSpooler();
    TicketSpooler(const TicketSpooler&) = delete;
    TicketSpooler& operator=(const TicketSpooler&) = delete;

    static constexpr std::chrono::milliseconds kStopWait{500};

    // Queues the ticket's bytes for the printer path ("tcp://HOST:PORT" or a file or device path).
    void Submit(QString path, QByteArray bytes, std::function<void(TicketOutcome)> done);

    // True once a spooler's worker had to be abandoned: the program must then end without the orderly clean-up of
    // the libraries that worker may still be inside.
    static bool AnyAbandoned();

private:
    struct Core;
    class Handover;
    static void Work(const std::shared_ptr<Core>& core);

    // Shared with the worker, which may outlive the spooler.
    std::shared_ptr<Core> core_;
    // Lives on the spooler's thread: the outcomes are posted to it, and the dones wait in it.
    Handover* handover_;
    quint64 lastId_ = 0;
    std::thread worker_;
};
