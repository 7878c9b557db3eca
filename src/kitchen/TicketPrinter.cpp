/*
 * Builds kitchen tickets in two stages: rows are first read from the database into a TicketRows,
 * then turned into printer bytes without touching the database again. The bytes are a header, a
 * body and a trailer joined in that order. The parts share the printer's mode: the header ends in
 * double height, both bodies start by relying on that and end by resetting it. Reading is guarded
 * so that the shared statements are closed even when one of them raises.
 */
#include "kitchen/TicketPrinter.h"

#include "db/_dm.h"
#include "kitchen/BoardModel.h"
#include "platform/CodePage.h"
#include "platform/LanguageTexts.h"
#include "platform/LocaleFormats.h"

namespace {

// Stays in force until kInitialise is sent, so moving either one changes the size of all the text
// that follows.
const QByteArray kDoubleHeight("\x1B\x21\x10", 3);
const QByteArray kInitialise("\x1B\x40", 2);
const QByteArray kCut("\x1B\x69\x0A\x0A", 4);
const QByteArray kLineEnd("\r\n", 2);
const QByteArray kFeed("\x0A\x0D\x0A", 3);

QByteArray Line(const QByteArray& bytes) {
    return bytes + kLineEnd;
}
QByteArray TextLine(const QString& text) {
    return Line(TicketBytes::Text(text));
}

// The ranges are tested from the top down, since 2005 also passes the test for 1000: 2005 gives
// card 5, 1012 gives counter 12 and 12 gives table 12.
QString PlaceText(qint32 mesa) {
    if (mesa >= 2000) return MainText(Messages::Card) + u' ' + QString::number(mesa - 2000);
    if (mesa >= 1000) return MainText(Messages::Counter) + u' ' + QString::number(mesa - 1000);
    return MainText(Messages::Table) + u' ' + QString::number(mesa);
}

QString TimeText(const QTime& t) {
    return LocaleFormats::LongTime(t.hour(), t.minute(), t.second());
}

} // namespace

// ---- TicketBytes -----------------------------------------------------------------------------

namespace TicketBytes {

// Filters UTF-16 units before the conversion, not bytes after it: in Windows-1252 most bytes from
// 0x80 to 0x9F are printable, the euro sign among them, and would be lost.
QByteArray Text(const QString& text) {
    QString t;
    t.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A typed ESC or GS would otherwise reach the printer as a command (cut, feed, cash drawer).
        const bool control = (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u <= 0x9F);
        if (control) {
            t.append(u' ');
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            t.append(u'?'); // one character beyond the code page prints as one '?'
            // Skips the low half of the pair, which would otherwise add a second character.
            ++i;
        } else {
            t.append(QChar(u));
        }
    }
    return CodePage::ToWindows1252(t);
}

QByteArray Header(const TicketHeader& header, const QTime& now) {
    QByteArray out = kDoubleHeight;
    out += TextLine(PlaceText(header.mesa));
    out += kLineEnd;
    if (header.lugar != 0) out += TextLine(MainText(Messages::Seat) + u' ' + QString::number(header.lugar));
    out += kInitialise;
    out += TextLine(MainText(Messages::RequestBy) + u' ' + header.nome);
    out += TextLine(MainText(Messages::RequestAt) + u' ' + TimeText(header.inicio) + u' ' +
                    MainText(Messages::ServedAt) + u' ' + TimeText(now));
    // Line adds a line end to the command, so switching the mode also moves the paper on by a
    // line.
    out += Line(kDoubleHeight);
    return out;
}

// Unlike OrderBody it doesn't look at the status, so a line already served still prints.
QByteArray LineBody(const TicketItem& item) {
    QByteArray out = TextLine(item.quantity + u' ' + item.descricao);
    out += Line(kInitialise);
    if (!item.comentario.isEmpty()) out += TextLine(item.comentario);
    return out;
}

// Statuses 0, 1 and 10 print the first and third items; 10 is what the refresh cycle writes once a
// new line has been shown. With nothing left to serve, only the final reset goes out.
QByteArray OrderBody(const std::vector<TicketItem>& items) {
    QByteArray out;
    for (const TicketItem& item : items) {
        if (item.status != 0 && item.status != 10) continue; // only what is still to be served
        out += TextLine(item.quantity + u' ' + item.descricao);
        if (!item.comentario.isEmpty()) {
            out += Line(kInitialise);
            out += TextLine(item.comentario);
            // Back to double height for the next item, as the comment was printed after a reset.
            out += Line(kDoubleHeight);
        }
    }
    out += Line(kInitialise);
    return out;
}

// Zero or negative feedLines adds no feed. The feed precedes the cut, so the blank paper stays on
// this ticket.
QByteArray Trailer(qint32 feedLines, bool cutPaper) {
    QByteArray out;
    for (qint32 i = 0; i < feedLines; ++i)
        out += kFeed;
    if (cutPaper) out += kCut;
    return out;
}

} // namespace TicketBytes

// ---- the tickets from the database ---------------------------------------------------------

namespace {

TicketItem ReadItem(const TDataSet& q) {
    TicketItem item;
    item.id = q.AsInteger(u"id"_qs);
    item.status = q.AsInteger(u"status"_qs);
    item.quantity = QuantityText(q.AsDecimal(u"qtd"_qs));
    item.descricao = q.AsString(u"descricao"_qs);
    item.comentario = q.AsMemo(u"comentario"_qs);
    return item;
}

// Closes a ticket's statements however reading its rows ends.
class StatementsClosed {
public:
    // Must be constructed before the first Open, or a failure there would leave the statement
    // open.
    StatementsClosed(TDataSet& header, TDataSet& body) : header_(header), body_(body) {}
    ~StatementsClosed() {
        header_.Close();
        body_.Close();
    }
    StatementsClosed(const StatementsClosed&) = delete;
    StatementsClosed& operator=(const StatementsClosed&) = delete;

private:
    TDataSet& header_;
    TDataSet& body_;
};

// Leaves q_onepedido open for the caller's StatementsClosed to close. A missing order keeps the
// defaults, which print as table 0 and midnight.
TicketHeader ReadHeader(Tdm& dm, qint32 numero) {
    TDataSet& q = dm.q_onepedido;
    q.Bind(u"numero"_qs, numero);
    q.Open();
    TicketHeader header;
    if (!q.Eof()) {
        header.mesa = q.AsInteger(u"mesa"_qs);
        header.lugar = q.AsInteger(u"lugar"_qs);
        header.nome = q.AsString(u"nome"_qs);
        header.inicio = q.AsDateTime(u"inicio"_qs).time();
    }
    return header;
}

} // namespace

TicketRows ReadLineTicketRows(Tdm& dm, qint32 lineId, qint32 numero) {
    StatementsClosed closed(dm.q_onepedido, dm.q_oneext);
    TicketRows rows;
    rows.header = ReadHeader(dm, numero);
    TDataSet& q = dm.q_oneext;
    q.Bind(u"id"_qs, lineId);
    q.Open();
    // A missing row still adds one empty item, so a line ticket has exactly one.
    rows.items.push_back(q.Eof() ? TicketItem{} : ReadItem(q));
    return rows;
}

// Uses the same q_pedidosext as the refresh cycle's per-order reads, so on one data module the two
// must not overlap.
TicketRows ReadOrderTicketRows(Tdm& dm, qint32 numero) {
    // cinicial and cfinal stay as the board bound them: the ticket holds this monitor's centre range.
    StatementsClosed closed(dm.q_onepedido, dm.q_pedidosext);
    TicketRows rows;
    rows.orderTicket = true;
    rows.header = ReadHeader(dm, numero);
    TDataSet& q = dm.q_pedidosext;
    q.Bind(u"numero"_qs, numero);
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
        rows.items.push_back(ReadItem(q));
    return rows;
}

QByteArray TicketFromRows(const TicketRows& rows, const QDateTime& now, qint32 feedLines, bool cutPaper) {
    const QByteArray body = rows.orderTicket ? TicketBytes::OrderBody(rows.items)
                                             : TicketBytes::LineBody(rows.items.empty() ? TicketItem{} : rows.items[0]);
    return TicketBytes::Header(rows.header, now.time()) + body + TicketBytes::Trailer(feedLines, cutPaper);
}
