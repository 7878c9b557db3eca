#include "Values.h"

#include "platform/CodePage.h"

#include <QDate>

#include <cmath>
#include <cstring>
#include <string>

namespace tds {

namespace {

// "yyyy-MM-dd HH:mm:ss.zzz" from days since 1900-01-01 and 1/300 s of the day.
QString DateTimeText(qint32 days, std::uint32_t ticks) {
    const QDate date = QDate(1900, 1, 1).addDays(days);
    const qint64 ms = static_cast<qint64>(std::llround(ticks * 10.0 / 3.0));
    return QStringLiteral("%1 %2").arg(date.toString(u"yyyy-MM-dd"_qs),
                                       QTime(0, 0).addMSecs(static_cast<int>(ms)).toString(u"HH:mm:ss.zzz"_qs));
}

// A little-endian integer of n bytes, signed except for tinyint.
Value FixedInt(Reader& r, size_t n) {
    const auto bytes = r.Bytes(n);
    qint64 x = 0;
    for (size_t k = 0; k < n; ++k)
        x |= static_cast<qint64>(bytes[k]) << (8 * k);
    if (n < 8 && (bytes[n - 1] & 0x80) && n != 1) x -= qint64(1) << (8 * n); // sign-extend (tinyint is unsigned)
    Value v;
    v.kind = Value::Integer;
    v.i = x;
    return v;
}

// A real (4 bytes) or float (8 bytes).
Value FixedReal(Reader& r, size_t n) {
    const auto bytes = r.Bytes(n);
    Value v;
    v.kind = Value::Real;
    if (n == 4) {
        float f;
        std::memcpy(&f, bytes.data(), 4);
        v.d = f;
    } else {
        std::memcpy(&v.d, bytes.data(), 8);
    }
    return v;
}

// A datetime (8 bytes) or smalldatetime (4 bytes), as text.
Value FixedDateTime(Reader& r, size_t n) {
    Reader d{r.b, r.at};
    Value v;
    v.kind = Value::Text;
    if (n == 8) {
        const qint32 days = static_cast<qint32>(d.U32());
        v.s = DateTimeText(days, d.U32());
    } else {
        const std::uint16_t days = d.U16();
        v.s = DateTimeText(days, static_cast<std::uint32_t>(d.U16()) * 60 * 300);
    }
    r.Skip(n);
    return v;
}

// A fixed-length value; kind is i (integer), r (real) or d (date-time).
Value Fixed(Reader& r, char kind, size_t n) {
    if (kind == 'i') return FixedInt(r, n);
    if (kind == 'r') return FixedReal(r, n);
    return FixedDateTime(r, n);
}

Value TextValue(const std::vector<std::uint8_t>& bytes, bool wide) {
    Value v;
    v.kind = Value::Text;
    v.s = wide ? FromUtf16Bytes(bytes)
               : CodePage::FromWindows1252(
                     QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    return v;
}

Value BlobValue(const std::vector<std::uint8_t>& bytes) {
    Value v;
    v.kind = Value::Blob;
    v.blob = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return v;
}

// decimal, numeric: as text with the scale's digits after the point.
Value Decimal(Reader& r) {
    r.U8();
    r.U8(); // precision
    const int scale = r.U8();
    const std::uint8_t len = r.U8();
    if (len == 0) return {};
    const bool positive = r.U8() == 1;
    const auto mag = r.Bytes(len - 1u);
    unsigned __int128 x = 0;
    for (size_t k = mag.size(); k-- > 0;)
        x = x << 8 | mag[k];
    QString digits = QString::number(static_cast<qulonglong>(x)); // kitchen quantities fit in 64 bits
    while (digits.size() <= scale)
        digits.prepend(u'0');
    if (scale > 0) digits.insert(digits.size() - scale, u'.');
    Value v;
    v.kind = Value::Text;
    v.s = positive ? digits : u'-' + digits;
    return v;
}

// (n)(var)char and (var)binary, of a length or partially length-prefixed (the max types).
Value VariableLength(Reader& r, std::uint8_t type) {
    const std::uint16_t max = r.U16();
    const bool binary = type == 0xA5 || type == 0xAD;
    if (!binary) r.Skip(5); // collation
    std::vector<std::uint8_t> data;
    if (max == 0xFFFF) { // partially length-prefixed (max types)
        if (r.U64() == ~0ull) return {};
        for (std::uint32_t chunk; (chunk = r.U32()) != 0;) {
            const auto part = r.Bytes(chunk);
            data.insert(data.end(), part.begin(), part.end());
        }
    } else {
        const std::uint16_t len = r.U16();
        if (len == 0xFFFF) return {};
        data = r.Bytes(len);
    }
    return binary ? BlobValue(data) : TextValue(data, type == 0xE7 || type == 0xEF);
}

// text, ntext, image.
Value LongValue(Reader& r, std::uint8_t type) {
    r.U32();
    if (type != 0x22) r.Skip(5);
    const std::uint32_t len = r.U32();
    if (len == 0xFFFFFFFF) return {};
    const auto data = r.Bytes(len);
    return type == 0x22 ? BlobValue(data) : TextValue(data, type == 0x63);
}

} // namespace

Value ReadTypedValue(Reader& r) {
    const std::uint8_t type = r.U8();
    // Fixed-length types: tinyint, bit, smallint, int, bigint, real, float, datetime, smalldatetime.
    struct FixedType {
        std::uint8_t type;
        char kind; // i: integer, r: real, d: date-time
        size_t size;
    };
    static constexpr FixedType kFixed[] = {{0x30, 'i', 1}, {0x32, 'i', 1}, {0x34, 'i', 2},
                                           {0x38, 'i', 4}, {0x7F, 'i', 8}, {0x3B, 'r', 4},
                                           {0x3E, 'r', 8}, {0x3D, 'd', 8}, {0x3A, 'd', 4}};
    if (type == 0x1F) return {}; // the NULL type
    for (const FixedType& f : kFixed)
        if (f.type == type) return Fixed(r, f.kind, f.size);
    switch (type) {
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6F: { // intn, bitn, floatn, datetimen
        r.U8();  // maximum length
        const std::uint8_t len = r.U8();
        if (len == 0) return {};
        return Fixed(r, type == 0x6D ? 'r' : type == 0x6F ? 'd' : 'i', len);
    }
    case 0x6A:
    case 0x6C: // decimal, numeric
        return Decimal(r);
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
    case 0xA5:
    case 0xAD: // (n)(var)char, (var)binary
        return VariableLength(r, type);
    case 0x23:
    case 0x63:
    case 0x22: // text, ntext, image
        return LongValue(r, type);
    default:
        throw ProtocolError("parameter of type " + std::to_string(type) + " not supported");
    }
}

} // namespace tds
