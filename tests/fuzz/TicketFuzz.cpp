// The ticket writer on any texts a database row can hold: names, descriptions, comments, quantities as the
// server sends them and times as text.
// Properties: the ticket holds no control byte but CR, LF, TAB and the printer commands the monitor writes
// itself, and holds exactly as many commands as its layout asks for; every text goes out one byte per
// character in Windows-1252 (checked against the C library's own conversion), '?' for what the code page
// lacks and a space for a control character; a time read from any text is a valid time of day.
#include "FuzzSupport.h"
#include "kitchen/TicketPrinter.h"
#include "kitchen/BoardModel.h"
#include "db/_dm.h"
#include "platform/LocaleFormats.h"

#include <QRegularExpression>
#include <QVariant>
#include <array>
#include <iconv.h>
#include <vector>

namespace {

// Each UTF-16 code unit as the ticket must print it, from iconv's Windows-1252 table; 0 for a surrogate.
const std::array<char, 0x10000>& PrintedAs() {
    static const std::array<char, 0x10000> table = [] {
        std::array<char, 0x10000> t{};
        iconv_t cd = iconv_open("WINDOWS-1252", "UTF-16LE");
        if (cd == reinterpret_cast<iconv_t>(-1)) fuzz::Fail("no Windows-1252 in iconv");
        for (unsigned u = 0; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || (u >= 0x7F && u <= 0x9F)) {
                t[u] = ' ';
                continue;
            }
            char in[2] = {char(u & 0xFF), char(u >> 8)}, out[4];
            char* ip = in;
            char* op = out;
            size_t il = 2, ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            t[u] = iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || op != out + 1 ? '?' : out[0];
        }
        iconv_close(cd);
        return t;
    }();
    return table;
}

QByteArray Printed(const QString& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        out.append(QChar::isSurrogate(u) ? '?' : PrintedAs()[u]);
    }
    return out;
}

// The commands the monitor writes: double height, initialise, cut.
const QByteArray kCommands[] = {QByteArray("\x1B\x21\x10", 3), QByteArray("\x1B\x40", 2),
                                QByteArray("\x1B\x69\x0A\x0A", 4)};

// Counts the commands; any other control byte breaks the property.
int CountCommands(const QByteArray& ticket) {
    int commands = 0;
    for (qsizetype i = 0; i < ticket.size();) {
        const auto b = static_cast<unsigned char>(ticket[i]);
        if (b == 0x1B) {
            bool known = false;
            for (const QByteArray& c : kCommands)
                if (ticket.mid(i, c.size()) == c) {
                    i += c.size();
                    known = true;
                    break;
                }
            FUZZ_CHECK(known, QString::fromLatin1(ticket.mid(i, 8).toHex(' ')));
            ++commands;
            continue;
        }
        FUZZ_CHECK(!((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F),
                   QString::fromLatin1(ticket.mid(qMax<qsizetype>(0, i - 8), 16).toHex(' ')));
        ++i;
    }
    return commands;
}

QString AnyText(FuzzedDataProvider& in, size_t maxLength = 32) {
    return in.ConsumeBool() ? fuzz::AnyText(in, maxLength) : QString::fromUtf8(fuzz::Bytes(in, maxLength));
}

// A quantity as the server may send it: text, floating point or integer.
QString Quantity(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return QuantityText(ShortestDecimal(QVariant(AnyText(in, 16))));
    case 1:
        return QuantityText(ShortestDecimal(QVariant(in.ConsumeFloatingPoint<double>())));
    default:
        return QuantityText(ShortestDecimal(QVariant(in.ConsumeIntegral<qint64>())));
    }
}

QTime TimeFromText(FuzzedDataProvider& in) {
    const QString text = in.ConsumeBool() ? AnyText(in, 32)
                                          : QStringLiteral("2024-%1-%2 %3:%4:%5")
                                                .arg(in.ConsumeIntegralInRange(0, 13), 2, 10, QChar(u'0'))
                                                .arg(in.ConsumeIntegralInRange(0, 32), 2, 10, QChar(u'0'))
                                                .arg(in.ConsumeIntegralInRange(0, 25))
                                                .arg(in.ConsumeIntegralInRange(0, 61), 2, 10, QChar(u'0'))
                                                .arg(in.ConsumeIntegralInRange(0, 61), 2, 10, QChar(u'0'));
    const QTime t = ParseSqliteDateTime(text).time();
    FUZZ_CHECK(t.isValid(), text);
    return t;
}

void CheckLine(const QByteArray& ticket, const QString& text) {
    FUZZ_CHECK(ticket.contains(QByteArray(Printed(text) + "\r\n")), text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartApplication();
    LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs);
    PrintedAs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TicketHeader header;
    header.mesa = in.ConsumeIntegral<qint32>();
    header.lugar = in.ConsumeIntegral<qint32>();
    header.nome = AnyText(in);
    header.inicio = TimeFromText(in);
    const QTime now(in.ConsumeIntegralInRange(0, 23), in.ConsumeIntegralInRange(0, 59),
                    in.ConsumeIntegralInRange(0, 59));
    const qint32 feedLines = in.ConsumeIntegralInRange(-3, 40);
    const bool cut = in.ConsumeBool();
    std::vector<TicketItem> items(in.ConsumeIntegralInRange<size_t>(0, 4));
    for (TicketItem& item : items) {
        const qint32 statuses[] = {0, 10, 20, 30, in.ConsumeIntegral<qint32>()};
        item.status = statuses[in.ConsumeIntegralInRange(0, 4)];
        item.quantity = Quantity(in);
        item.descricao = AnyText(in);
        item.comentario = in.ConsumeBool() ? QString() : AnyText(in);
    }

    const QByteArray head = TicketBytes::Header(header, now);
    const QByteArray tail = TicketBytes::Trailer(feedLines, cut);
    const QByteArray lineTicket = head + TicketBytes::LineBody(items.empty() ? TicketItem{} : items[0]) + tail;
    const QByteArray orderTicket = head + TicketBytes::OrderBody(items) + tail;

    // Header: double height, initialise, double height; a line body one initialise; an order body one
    // initialise at its end and two more commands per item with a comment; the cut.
    const int fixed = 3 + (cut ? 1 : 0);
    FUZZ_CHECK(CountCommands(lineTicket) == fixed + 1, QString::fromLatin1(lineTicket.toHex(' ')));
    int orderCommands = fixed + 1;
    for (const TicketItem& item : items)
        if ((item.status == 0 || item.status == 10) && !item.comentario.isEmpty()) orderCommands += 2;
    FUZZ_CHECK(CountCommands(orderTicket) == orderCommands, QString::fromLatin1(orderTicket.toHex(' ')));

    static const QRegularExpression clock(u"^\\d\\d:\\d\\d:\\d\\d$"_qs);
    const QString started =
        LocaleFormats::LongTime(header.inicio.hour(), header.inicio.minute(), header.inicio.second());
    FUZZ_CHECK(clock.match(started).hasMatch(), started);
    CheckLine(head, u"Pedido por: "_qs + header.nome);
    CheckLine(head, u"Pedido as: "_qs + started + u" Servido as: "_qs + now.toString(u"HH:mm:ss"_qs));
    if (!items.empty()) {
        CheckLine(lineTicket, items[0].quantity + u' ' + items[0].descricao);
        if (!items[0].comentario.isEmpty()) CheckLine(lineTicket, items[0].comentario);
    }
    for (const TicketItem& item : items) {
        FUZZ_CHECK(TicketBytes::Text(item.descricao) == Printed(item.descricao), item.descricao);
        if (item.status != 0 && item.status != 10) continue;
        CheckLine(orderTicket, item.quantity + u' ' + item.descricao);
        if (!item.comentario.isEmpty()) CheckLine(orderTicket, item.comentario);
    }
    return 0;
}
