#pragma once
#include "platform/Clock.h"

#include <QByteArray>
#include <QString>
#include <QTime>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class Tdm;
class TDataSet;

// A failure while the ticket is being written (not at opening or closing); what() says what failed.
class TicketWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a printer has to take a whole ticket before it counts as not taken.
inline constexpr std::chrono::milliseconds kTicketDeadline{10000};

// The destination of kitchen tickets: a file or device path (relative to the working directory), or
// "tcp://HOST:PORT" for a network printer that takes raw ESC/POS. Each ticket opens it for writing only,
// creating or truncating it, writes through a buffer and closes it. Nothing blocks: each step (the opening, a
// write, the closing) gives up once stepLimit has passed, and counts as failed then.
class TicketOutput {
public:
    explicit TicketOutput(std::chrono::milliseconds stepLimit = kTicketDeadline);
    ~TicketOutput();
    TicketOutput(const TicketOutput&) = delete;
    TicketOutput& operator=(const TicketOutput&) = delete;

    void Bind(const QString& printerPath);
    const QString& Path() const { return path_; }

    // False when the destination cannot be opened; nothing has been written then.
    bool Open();
    // Buffered; raises TicketWriteError when bytes that had to go out could not be written.
    void Write(const QByteArray& bytes);
    // Sends what is buffered, waits until the destination has taken it and closes; false when that failed.
    bool Close();
    // Releases an open output after a failure; what has not gone out yet is dropped.
    void Abandon();
    bool IsOpen() const;

    struct Device;

private:
    QString path_;
    std::chrono::milliseconds stepLimit_;
    std::unique_ptr<Device> device_;
};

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

// Both steps at once, on the calling thread: nothing is written anywhere.
QByteArray LineTicketBytes(Tdm& dm, qint32 lineId, qint32 numero, const QDateTime& now, qint32 feedLines,
                           bool cutPaper);
QByteArray OrderTicketBytes(Tdm& dm, qint32 numero, const QDateTime& now, qint32 feedLines, bool cutPaper);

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

// Writes one ticket to a printer path (a file or device path, or "tcp://HOST:PORT") and closes it, never
// waiting past the deadline: the device is opened without blocking and every wait (the name look-up, the
// connection, a device, pipe or socket that takes no more bytes, the last flush until a tty, a printer port
// or a socket has passed everything on) ends when the deadline does. A cancelFd (an eventfd or a pipe's reading end)
// that becomes readable ends the wait at once, with TimedOut and an error that says the ticket was cancelled. A regular
// file is truncated only while this writer holds its lock; one that another writer locks refuses the ticket, a file
// system without locks is written without. Runs on any thread: it needs no widget and no language pack.
TicketOutcome WriteTicket(const QString& path, const QByteArray& bytes, std::chrono::milliseconds deadline,
                          int cancelFd = -1);

// Whether a ticket file whose lock failed with this errno is written all the same: yes only when the file system
// keeps no locks (ENOLCK, EOPNOTSUPP); a lock that another writer holds, or any other failure, refuses it.
bool WritableWithoutLock(int flockError);

// Prints the line ticket and the order ticket of a kitchen action to the ticket output, on the calling thread.
class TicketPrinter {
public:
    TicketPrinter(Tdm& dm, Clock clock = SystemNow);

    // Binds the output to the printer path and takes the paper settings (once, at start-up).
    void Configure(const QString& printerPath, qint32 feedLines, bool cutPaper);
    // How a failed opening or closing is reported (nothing by default).
    void SetFailureReport(std::function<void()> report) { report_ = std::move(report); }
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Each returns whether the output was opened. A failed open has been reported and nothing was written
    // or run; a failed close has been reported and the result is still true. A failed write or statement
    // raises (TicketWriteError, DatabaseError) with the output and the statements released.
    bool PrintLineTicket(qint32 lineId, qint32 numero);
    bool PrintOrderTicket(qint32 numero);

    TicketOutput& Output() { return output_; }

private:
    // Opens the output, builds the ticket with the current time, writes it, closes and reports a failed
    // open or close.
    bool Print(const std::function<QByteArray(const QDateTime&)>& build);

    Tdm& dm_;
    Clock clock_;
    std::function<void()> report_;
    TicketOutput output_;
    qint32 feedLines_ = 5;
    bool cutPaper_ = true;
};
