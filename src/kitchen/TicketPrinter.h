#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <chrono>
#include <vector>

class Tdm;

// How long a printer has to take a whole ticket before it counts as not taken.
inline constexpr std::chrono::milliseconds kTicketDeadline{10000};

// The values of a ticket as the statements return them; a row that is missing reads as these zeros.
struct TicketHeader {
    qint32 mesa = 0;
    qint32 lugar = 0;
    QString nome;
    QTime inicio{0, 0};
};
struct TicketItem {
    qint32 id = 0; // the line's id (0 when its row is missing)
    qint32 status = 0;
    QString quantity; // as the user reads it (QuantityText)
    QString descricao;
    QString comentario;
};

// The ticket's bytes, part by part. Texts go out in Windows-1252 ('?' for what it lacks), with every
// control character other than CR, LF and TAB written as a space, so no text can become a printer command.
namespace TicketBytes {
QByteArray Text(const QString& text);
QByteArray Header(const TicketHeader& header, const QTime& now);
QByteArray LineBody(const TicketItem& item);
QByteArray OrderBody(const std::vector<TicketItem>& items);
QByteArray Trailer(qint32 feedLines, bool cutPaper);
} // namespace TicketBytes

// The rows a ticket prints from: the order's header row and the line (line ticket) or the lines of this
// monitor's centre range (order ticket). Reading them needs only the data module, so it runs on the database
// thread; the bytes are made from them where the language pack is read (the screen's thread).
struct TicketRows {
    TicketHeader header;
    std::vector<TicketItem> items;
    bool orderTicket = false;
};
// The line ticket reads q_onepedido and q_oneext, the order ticket q_onepedido and q_pedidosext (cinicial and
// cfinal as the board bound them). A failing statement raises DatabaseError; the statements are closed
// however the call ends.
TicketRows ReadLineTicketRows(Tdm& dm, qint32 lineId, qint32 numero);
TicketRows ReadOrderTicketRows(Tdm& dm, qint32 numero);
// The whole ticket (header, body, trailer) with `now` as the time of printing.
QByteArray TicketFromRows(const TicketRows& rows, const QDateTime& now, qint32 feedLines, bool cutPaper);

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
