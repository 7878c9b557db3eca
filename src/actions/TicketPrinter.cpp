/*
 * Builds kitchen tickets as printer bytes from an order's rows and delivers them to a file, a
 * device or a TCP printer. A print opens the output before any statement runs, reads the header
 * row and the body rows, and only then writes header, body and trailer. The parts lean on each
 * other: the header ends with double height switched on, and both kinds of body start in that
 * state and finish by resetting it. Output is buffered, so a short ticket leaves in one piece at
 * the close, and a scope object releases the output and both statements on every way out.
 */
#include "actions/TicketPrinter.h"

#include "board/BoardModel.h"
#include "board/_dm.h"
#include "platform/CodePage.h"
#include "platform/LocaleFormats.h"
#include "translation/LanguagePacks.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes gathered before a write is forced; a ticket up to this size goes out when the output is
// closed.
constexpr qsizetype kBufferSize = 4096;
// Applies to each address of the host separately, so a name with two dead addresses can take twice
// as long.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kSendTimeoutMs = 5000;

// These commands are appended as raw bytes and must not pass through TicketBytes::Text, which
// would replace their escape byte with a space.
const QByteArray kDoubleHeight("\x1B\x21\x10", 3);
const QByteArray kInitialise("\x1B\x40", 2);
const QByteArray kCut("\x1B\x69\x0A\x0A", 4);
const QByteArray kLineEnd("\r\n", 2);
const QByteArray kFeed("\x0A\x0D\x0A", 3);

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A reader that went away must fail the write, not end the program.
void IgnoreSigpipe() {
    // The setting holds for the whole process, so it is made once. Sockets also pass MSG_NOSIGNAL,
    // but a plain write to a FIFO has no such flag and depends on this.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

QByteArray Line(const QByteArray& bytes) {
    return bytes + kLineEnd;
}
QByteArray TextLine(const QString& text) {
    return Line(TicketBytes::Text(text));
}

QString PlaceText(qint32 mesa) {
    // The number's range tells the kind of place, and the higher limit has to be tested first:
    // 2003 gives card 3, 1005 gives counter 5 and 12 gives table 12.
    if (mesa >= 2000) return MainText(Messages::Card) + u' ' + QString::number(mesa - 2000);
    if (mesa >= 1000) return MainText(Messages::Counter) + u' ' + QString::number(mesa - 1000);
    return MainText(Messages::Table) + u' ' + QString::number(mesa);
}

QString TimeText(const QTime& t) {
    return LocaleFormats::LongTime(t.hour(), t.minute(), t.second());
}

// "tcp://HOST:PORT" or "tcp://[IPv6]:PORT"; false when the address is malformed.
bool ParseTcpAddress(const QString& address, QByteArray& host, QByteArray& port) {
    const QString rest = address.mid(6);
    QString h, p;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || rest.mid(close + 1, 1) != u":"_qs) return false;
        // For "[::1]:9100" the bracket closes at index 4, so the host is "::1" and the port text
        // "9100".
        h = rest.mid(1, close - 1);
        p = rest.mid(close + 2);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0) return false;
        h = rest.left(colon);
        p = rest.mid(colon + 1);
        if (h.contains(u':')) return false; // an IPv6 address needs its brackets
    }
    // At most five digits keeps toInt far from overflow; 99999 still converts and is then refused
    // by the range test.
    if (h.isEmpty() || p.isEmpty() || p.size() > 5) return false;
    for (QChar c : p)
        if (c < u'0' || c > u'9') return false;
    const int n = p.toInt();
    if (n < 1 || n > 65535) return false;
    host = h.toUtf8();
    // Written back from the number, so "09100" becomes "9100". Host and port are left untouched on
    // every false return.
    port = QByteArray::number(n);
    return true;
}

// Waits for the socket to take events; false on timeout or a poll error.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        // An error or hang-up on the descriptor also ends the wait with true; the caller finds out
        // from its next call on the socket.
        if (r > 0) return true;
        if (r == 0) {
            // poll leaves errno alone on a timeout, so it is set here for the message built from
            // errno later.
            errno = ETIMEDOUT;
            return false;
        }
        // A signal merely interrupts the wait, which then starts again with the full timeout.
        if (errno != EINTR) return false;
    }
}

// A socket connected to one of the host's addresses within the connect timeout, or -1.
int ConnectTcp(const QByteArray& host, const QByteArray& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is already a checked number, so no service name lookup is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return -1;
    int connected = -1;
    // Tries the addresses in the order the resolver gave them and stops at the first that
    // connects; a refused or silent one is closed and the next is tried.
    for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        // A non-blocking connect normally reports EINPROGRESS, and the socket becomes writable
        // when the attempt ends, whether it worked or not. SO_ERROR tells the two apart.
        if (!ok && errno == EINPROGRESS && WaitFor(fd, POLLOUT, kConnectTimeoutMs)) {
            int error = 0;
            socklen_t len = sizeof error;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        if (ok)
            connected = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

} // namespace

// ---- TicketOutput ----------------------------------------------------------------------------

struct TicketOutput::Device {
    int fd = -1;
    // Chooses between the two ways of writing: the socket stays non-blocking and is polled before
    // each send, while a file or device is switched back to blocking writes.
    bool socket = false;
    QByteArray buffer;

    // Writes all of the bytes out; false with errno set when that failed.
    bool Send(const char* data, qsizetype size) {
        while (size > 0) {
            ssize_t n;
            if (socket) {
                if (!WaitFor(fd, POLLOUT, kSendTimeoutMs)) return false;
                n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
                // Writable a moment ago but full now: go back and wait again.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            } else {
                n = ::write(fd, data, static_cast<size_t>(size));
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // A write that takes nothing would make this loop run forever, so it counts as an
            // input/output error.
            if (n == 0) {
                errno = EIO;
                return false;
            }
            // A call may accept only part of the data: if 1000 of 4096 bytes are taken, the next
            // round sends the remaining 3096.
            data += n;
            size -= n;
        }
        return true;
    }
    bool Flush() {
        const bool ok = Send(buffer.constData(), buffer.size());
        // Emptied even after a failure, so the same bytes are not sent a second time.
        buffer.clear();
        return ok;
    }
};

TicketOutput::TicketOutput() = default;
TicketOutput::~TicketOutput() {
    // An output still open here drops its buffered bytes; only Close sends them.
    Abandon();
}

void TicketOutput::Bind(const QString& printerPath) {
    // Takes effect at the next Open; an output that is already open keeps its destination.
    path_ = printerPath;
}

bool TicketOutput::IsOpen() const {
    return device_ != nullptr;
}

bool TicketOutput::Open() {
    // Drops a ticket that was left open, with its unsent bytes, before starting a new one.
    Abandon();
    IgnoreSigpipe();
    // Kept local until everything has worked, so a failed Open leaves IsOpen false.
    auto device = std::make_unique<Device>();
    if (path_.startsWith(u"tcp://"_qs, Qt::CaseInsensitive)) {
        QByteArray host, port;
        if (!ParseTcpAddress(path_, host, port)) return false;
        device->fd = ConnectTcp(host, port);
        if (device->fd < 0) return false;
        device->socket = true;
    } else {
        // Non-blocking so that a FIFO without a reader or a busy device fails at once.
        const int fd =
            ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        device->fd = fd;
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat st {};
        // Non-blocking mode was needed for the opening alone. It is cleared so that a slow device
        // makes write wait instead of failing with EAGAIN.
        bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && ::fstat(fd, &st) == 0;
        // Truncate only once no other writer holds the file, so two monitors never mix their tickets.
        if (ok && S_ISREG(st.st_mode)) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) == 0;
        if (!ok) {
            ::close(fd);
            return false;
        }
    }
    device->buffer.reserve(kBufferSize);
    device_ = std::move(device);
    return true;
}

void TicketOutput::Write(const QByteArray& bytes) {
    if (!device_) throw TicketWriteError("The ticket output is not open");
    Device& d = *device_;
    // With 4000 bytes buffered, 96 more still fit exactly; 97 more send the 4000 first and then
    // start the buffer again with the 97. A piece larger than the whole buffer is sent directly
    // after the flush, which keeps the byte order.
    if (d.buffer.size() + bytes.size() > kBufferSize) {
        bool ok = d.Flush();
        if (ok && bytes.size() > kBufferSize)
            ok = d.Send(bytes.constData(), bytes.size());
        else if (ok)
            d.buffer.append(bytes);
        if (!ok) {
            const QString what = u"Cannot write to the printer "_qs + path_ + u": "_qs + ErrnoText(errno);
            throw TicketWriteError(what.toStdString());
        }
        return;
    }
    d.buffer.append(bytes);
}

bool TicketOutput::Close() {
    if (!device_) return false;
    // Taking the device out first means the output counts as closed whatever fails below, and a
    // later Abandon does nothing.
    std::unique_ptr<Device> d = std::move(device_);
    bool ok = d->Flush();
    if (d->socket) {
        // The call stands before "&& ok" so that it is made even when the flush failed; the same
        // goes for close below. Ending the sending side tells the printer that the ticket is
        // complete.
        ok = ::shutdown(d->fd, SHUT_WR) == 0 && ok;
        // Unread bytes from the printer (status replies) would make close() reset the connection.
        char discard[256];
        // Takes only what has already arrived and does not wait for more.
        while (::recv(d->fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
    }
    ok = ::close(d->fd) == 0 && ok;
    return ok;
}

void TicketOutput::Abandon() {
    if (!device_) return;
    ::close(device_->fd);
    device_.reset();
}

// ---- TicketBytes -----------------------------------------------------------------------------

namespace TicketBytes {

QByteArray Text(const QString& text) {
    QString t;
    t.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A typed ESC or GS would otherwise reach the printer as a command (cut, feed, cash drawer).
        const bool control = (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u <= 0x9F);
        // Replaced rather than removed, so the words on either side stay apart.
        if (control) {
            t.append(u' ');
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            t.append(u'?'); // one character beyond the code page prints as one '?'
            // Steps over the low half of the pair, which would otherwise be handled as a character
            // of its own.
            ++i;
        } else {
            t.append(QChar(u));
        }
    }
    return CodePage::ToWindows1252(t);
}

QByteArray Header(const TicketHeader& header, const QTime& now) {
    // Place and seat are printed in double height, then the reset returns to normal size for the
    // name and the times.
    QByteArray out = kDoubleHeight;
    out += TextLine(PlaceText(header.mesa));
    out += kLineEnd;
    // Seat 0 means no seat line.
    if (header.lugar != 0) out += TextLine(MainText(Messages::Seat) + u' ' + QString::number(header.lugar));
    out += kInitialise;
    out += TextLine(MainText(Messages::RequestBy) + u' ' + header.nome);
    out += TextLine(MainText(Messages::RequestAt) + u' ' + TimeText(header.inicio) + u' ' +
                    MainText(Messages::ServedAt) + u' ' + TimeText(now));
    // Switches double height back on for the body that follows; the bodies rely on it and do not
    // set it for their first line.
    out += Line(kDoubleHeight);
    return out;
}

QByteArray LineBody(const TicketItem& item) {
    QByteArray out = TextLine(item.quantity + u' ' + item.descricao);
    // The description uses the size left on by the header; the comment below it prints in normal
    // size.
    out += Line(kInitialise);
    if (!item.comentario.isEmpty()) out += TextLine(item.comentario);
    return out;
}

QByteArray OrderBody(const std::vector<TicketItem>& items) {
    QByteArray out;
    for (const TicketItem& item : items) {
        // Of three items with status 0, 1 and 10, the first and the third are printed. The line
        // ticket has no such filter.
        if (item.status != 0 && item.status != 10) continue; // only what is still to be served
        out += TextLine(item.quantity + u' ' + item.descricao);
        if (!item.comentario.isEmpty()) {
            // The comment prints in normal size, and double height must come back afterwards or
            // the next item would be small.
            out += Line(kInitialise);
            out += TextLine(item.comentario);
            out += Line(kDoubleHeight);
        }
    }
    // Written even when no item was printed, since the header left double height on.
    out += Line(kInitialise);
    return out;
}

QByteArray Trailer(qint32 feedLines, bool cutPaper) {
    QByteArray out;
    // Zero or a negative count adds no feed. The feed comes before the cut, so the last printed
    // lines move on before the paper is cut.
    for (qint32 i = 0; i < feedLines; ++i)
        out += kFeed;
    if (cutPaper) out += kCut;
    return out;
}

} // namespace TicketBytes

// ---- TicketPrinter ---------------------------------------------------------------------------

namespace {

// Reads the current row, so the caller must first make sure that the query is not at its end.
TicketItem ReadItem(const TDataSet& q) {
    TicketItem item;
    item.status = q.AsInteger(u"status"_qs);
    item.quantity = QuantityText(q.AsDecimal(u"qtd"_qs));
    item.descricao = q.AsString(u"descricao"_qs);
    item.comentario = q.AsMemo(u"comentario"_qs);
    return item;
}

// Releases the statements of a ticket, and the output when the ticket did not reach its close.
class TicketScope {
public:
    TicketScope(TicketOutput& output, TDataSet& header, TDataSet& body)
        : output_(output), header_(header), body_(body) {}
    ~TicketScope() {
        // Does nothing after a completed Close. After an exception it closes the output without
        // sending the bytes still buffered.
        output_.Abandon();
        header_.Close();
        body_.Close();
    }
    TicketScope(const TicketScope&) = delete;
    TicketScope& operator=(const TicketScope&) = delete;

private:
    TicketOutput& output_;
    TDataSet& header_;
    TDataSet& body_;
};

} // namespace

TicketPrinter::TicketPrinter(Tdm& dm, Clock clock) : dm_(dm), clock_(std::move(clock)), report_(ShowPrintError) {
    // Destination until Configure binds another one; being relative, it lies in the working
    // directory.
    output_.Bind(u"impressora.txt"_qs);
}

void TicketPrinter::Configure(const QString& printerPath, qint32 feedLines, bool cutPaper) {
    output_.Bind(printerPath);
    feedLines_ = feedLines;
    cutPaper_ = cutPaper;
}

TicketHeader TicketPrinter::ReadHeader(qint32 numero) {
    TDataSet& q = dm_.q_onepedido;
    q.Bind(u"numero"_qs, numero);
    q.Open();
    TicketHeader header;
    // An order without a row keeps the zeros: the ticket then shows table 0, no seat line, an
    // empty name and midnight. The statement stays open here and is closed by the scope in Print.
    if (!q.Eof()) {
        header.mesa = q.AsInteger(u"mesa"_qs);
        header.lugar = q.AsInteger(u"lugar"_qs);
        header.nome = q.AsString(u"nome"_qs);
        header.inicio = q.AsDateTime(u"inicio"_qs).time();
    }
    return header;
}

bool TicketPrinter::Print(qint32 numero, TDataSet& bodyQuery, const std::function<QByteArray()>& body) {
    // Tried before any statement runs, so an unreachable printer costs no query and needs no
    // clean-up.
    if (!output_.Open()) {
        if (report_) report_();
        return false;
    }
    bool closed = false;
    {
        // From here on, an exception from a statement, the body callback or a write releases the
        // output and both queries.
        TicketScope scope(output_, dm_.q_onepedido, bodyQuery);
        const TicketHeader header = ReadHeader(numero);
        const QDateTime now = clock_();
        // The body is fetched before the first write, so a statement that raises leaves nothing of
        // this ticket in the buffer.
        const QByteArray bodyBytes = body();
        output_.Write(TicketBytes::Header(header, now.time()));
        output_.Write(bodyBytes);
        output_.Write(TicketBytes::Trailer(feedLines_, cutPaper_));
        closed = output_.Close();
    }
    // Reported after the inner block has ended, so the queries are already closed while an error
    // box waits for the user.
    if (!closed && report_) report_();
    return true;
}

bool TicketPrinter::PrintLineTicket(qint32 lineId, qint32 numero) {
    TDataSet& q = dm_.q_oneext;
    // The callback may capture by reference because Print runs it before returning. It binds and
    // opens the query, and Print's scope closes it.
    return Print(numero, q, [&] {
        q.Bind(u"id"_qs, lineId);
        q.Open();
        // A line that no longer exists prints as an empty item instead of stopping the ticket.
        return TicketBytes::LineBody(q.Eof() ? TicketItem{} : ReadItem(q));
    });
}

bool TicketPrinter::PrintOrderTicket(qint32 numero) {
    // cinicial and cfinal stay as the board bound them: the ticket holds this monitor's centre range.
    TDataSet& q = dm_.q_pedidosext;
    return Print(numero, q, [&] {
        q.Bind(u"numero"_qs, numero);
        q.Open();
        // The rows are copied out first, so the layout code works on plain values without a query.
        std::vector<TicketItem> items;
        for (q.First(); !q.Eof(); q.Next())
            items.push_back(ReadItem(q));
        return TicketBytes::OrderBody(items);
    });
}

void ShowPrintError() {
    QMessageBox box(QMessageBox::Critical, MainText(Messages::Warning),
                    MainText(Messages::PrintError), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(u"PrintErrorBox"_qs);
    // Blocks the caller until the box is dismissed, so a print that failed to open returns only
    // after that.
    box.exec();
}
