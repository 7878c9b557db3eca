#pragma once
#include "platform/Clock.h"

#include <QByteArray>
#include <QString>
#include <QTime>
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

// The destination of kitchen tickets: a file or device path (relative to the working directory), or
// "tcp://HOST:PORT" for a network printer that takes raw ESC/POS. Each ticket opens it for writing only,
// creating or truncating it, writes through a buffer and closes it.
class TicketOutput {
public:
    TicketOutput();
    ~TicketOutput();
    TicketOutput(const TicketOutput&) = delete;
    TicketOutput& operator=(const TicketOutput&) = delete;

    void Bind(const QString& printerPath);
    const QString& Path() const { return path_; }

    // False when the destination cannot be opened; nothing has been written then.
    bool Open();
    // Buffered; raises TicketWriteError when bytes that had to go out could not be written.
    void Write(const QByteArray& bytes);
    // Sends what is buffered and closes; false when that failed.
    bool Close();
    // Releases an open output after a failure without sending what is buffered.
    void Abandon();
    bool IsOpen() const;

    struct Device;

private:
    QString path_;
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

// Prints the line ticket and the order ticket of a kitchen action to the ticket output.
class TicketPrinter {
public:
    TicketPrinter(Tdm& dm, Clock clock = SystemNow);

    // Binds the output to the printer path and takes the paper settings (once, at start-up).
    void Configure(const QString& printerPath, qint32 feedLines, bool cutPaper);
    // How a failed opening or closing is reported; the default shows the "PrintError" box.
    void SetFailureReport(std::function<void()> report) { report_ = std::move(report); }
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Each returns whether the output was opened. A failed open has been reported and nothing was written
    // or run; a failed close has been reported and the result is still true. A failed write or statement
    // raises (TicketWriteError, DatabaseError) with the output released.
    bool PrintLineTicket(qint32 lineId, qint32 numero);
    bool PrintOrderTicket(qint32 numero);

    TicketOutput& Output() { return output_; }

private:
    // Opens the output, reads the header row of the order, runs the body (which executes bodyQuery and returns
    // the body's bytes), writes the ticket, closes, releases the statements and reports a failed open or close.
    bool Print(qint32 numero, TDataSet& bodyQuery, const std::function<QByteArray()>& body);
    TicketHeader ReadHeader(qint32 numero);

    Tdm& dm_;
    Clock clock_;
    std::function<void()> report_;
    TicketOutput output_;
    qint32 feedLines_ = 5;
    bool cutPaper_ = true;
};

// The error box of a failed ticket output: caption "Warning", text "PrintError" of section main.
void ShowPrintError();
