#pragma once
#include <QByteArray>
#include <QString>

#include <chrono>

// The printer port: a kitchen ticket's bytes written to a file, a device (a printer port, a serial line), a FIFO
// or a network printer, within a deadline, on any thread. It knows nothing of what the bytes say.

// How long a printer has to take a whole ticket before it counts as not taken.
inline constexpr std::chrono::milliseconds kTicketDeadline{10000};

// What became of a ticket handed to WriteTicket.
enum class TicketResult {
    Printed,     // opened, written and closed: the destination took every byte
    OpenFailed,  // not opened (or refused: a file another writer holds); nothing was written
    CloseFailed, // everything went out but the last buffer, or the closing, failed
    WriteFailed, // a write before the closing failed; error holds the system's reason
    TimedOut,    // not taken before the deadline, or cancelled; what was still pending has been dropped
};
struct TicketOutcome {
    TicketResult result = TicketResult::Printed;
    QString error; // empty when Printed
};

// Writes one ticket to a printer path and closes it: a file or device path (relative to the working directory; a
// missing file is created) or "tcp://HOST:PORT" for a network printer that takes raw ESC/POS. It never waits past
// the deadline: the device is opened without blocking and every wait (the name look-up, the connection, a device,
// pipe or socket that takes no more bytes, the last flush until a tty, a printer port or a socket has passed
// everything on) ends when the deadline does. A cancelFd (an eventfd or a pipe's reading end) that becomes readable
// ends the wait at once, with TimedOut and an error that says the ticket was cancelled. A regular file is truncated
// only while this writer holds its lock; one that another writer locks refuses the ticket, a file system without
// locks is written without. Runs on any thread: it needs no widget and no language pack.
TicketOutcome WriteTicket(const QString& path, const QByteArray& bytes, std::chrono::milliseconds deadline,
                          int cancelFd = -1);

// What a look at a printer path found, without printing anything.
struct PrinterCheck {
    bool ok = false;
    QString what;  // what the path is: "network printer", "printer port", "terminal", "FIFO", "file", ...
    QString error; // the system's reason when a ticket could not go there
};
// Looks at a printer path as WriteTicket opens it, within the deadline, writing nothing: a network printer is
// connected to and closed; a device, FIFO or file that exists is opened for writing (without blocking, creating or
// truncating it) and closed; a file that does not exist yet needs a folder this user may write in.
PrinterCheck CheckPrinter(const QString& path, std::chrono::milliseconds deadline);

// Whether a ticket file whose lock failed with this errno is written all the same: yes only when the file system
// keeps no locks (ENOLCK, EOPNOTSUPP); a lock that another writer holds, or any other failure, refuses it.
bool WritableWithoutLock(int flockError);
