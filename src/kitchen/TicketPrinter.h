#pragma once
#include "platform/PrinterPort.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <vector>

class Tdm;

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
