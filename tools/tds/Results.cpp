/*
 * Writes the column descriptions and values of a SQLite result in TDS wire form. WriteColumns
 * chooses a SqlType for each column and hands the list back; WriteValue must then get that same
 * type, because the client reads length prefixes and null markers by the type announced. Values
 * are converted to the announced type, whatever SQLite stores. A date or decimal that cannot be
 * parsed goes out as null.
 */
#include "Results.h"

#include "platform/CodePage.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>
#include <optional>
#include <utility>

namespace tds {

namespace {

// The type of a result column: the schema's for a table column, else what its declaration or value says.
SqlType ColumnType(sqlite3_stmt* st, int c, const QString& name, const char* table) {
    // SQLite gives no origin or table name for an expression, which is how a computed column is
    // told from a table column.
    const char* origin = sqlite3_column_origin_name(st, c);
    std::optional<SqlType> type;
    if (table && origin) {
        const auto& cols = Schema().value(QString::fromUtf8(table).toLower());
        if (cols.contains(QString::fromUtf8(origin).toLower()))
            type = cols.value(QString::fromUtf8(origin).toLower());
        else if (const char* decl = sqlite3_column_decltype(st, c))
            type = ParseType(QString::fromUtf8(decl));
    } else {
        // A computed column: a sum of a decimal column is decimal(38, s) as SQL Server makes it; the rest
        // takes the type of the column of that name, or of the first value.
        for (const auto& cols : Schema())
            if (cols.contains(name.toLower())) type = cols.value(name.toLower());
        // Only the precision is widened, the scale stays: a column of decimal(10, 2) becomes
        // decimal(38, 2). This applies to any computed column that shares a decimal column's name.
        if (type && type->kind == SqlType::Decimal) type->precision = 38;
        if (!type) {
            // Reads the statement's current row, so the type follows the value found there.
            // Integer, null and blob values keep the default SqlType.
            const int t = sqlite3_column_type(st, c);
            type = SqlType{};
            if (t == SQLITE_FLOAT)
                type->kind = SqlType::Float;
            else if (t == SQLITE_TEXT)
                type->kind = SqlType::NVarchar, type->size = 4000;
        }
    }
    return type ? *type : SqlType{};
}

// A column's TYPE_INFO (a text column also names its table).
void WriteTypeInfo(Writer& w, const SqlType& type, const char* table) {
    switch (type.kind) {
    case SqlType::Int:
        w.U8(0x26), w.U8(4);
        break;
    case SqlType::Float:
        w.U8(0x6D), w.U8(8);
        break;
    case SqlType::DateTime:
        w.U8(0x6F), w.U8(8);
        break;
    case SqlType::Decimal:
        // Length, precision and scale go out in this order; WriteDecimalValue derives its byte
        // count from the same precision, so the two must agree.
        w.U8(0x6A), w.U8(static_cast<std::uint8_t>(DecimalLength(type.precision))),
            w.U8(static_cast<std::uint8_t>(type.precision)), w.U8(static_cast<std::uint8_t>(type.scale));
        break;
    case SqlType::Varchar:
        w.U8(0xA7), w.U16(static_cast<std::uint16_t>(type.size)), w.Raw(kCollation, 5);
        break;
    case SqlType::NVarchar:
        // The size counts UTF-16 code units but the wire wants bytes: 4000 is announced as 8000.
        w.U8(0xE7), w.U16(static_cast<std::uint16_t>(type.size * 2)), w.Raw(kCollation, 5);
        break;
    case SqlType::Text:
        w.U8(0x23), w.U32(0x7FFFFFFF), w.Raw(kCollation, 5);
        w.U8(1); // table name in one part
        w.UsVarchar(table ? QString::fromUtf8(table) : u"t"_qs);
        break;
    }
}

// Days since 1900-01-01 and 1/300 s of the day, from "YYYY-MM-DD[ T]HH:MM[:SS[.fff]]".
std::optional<std::pair<qint32, std::uint32_t>> SqlDateTime(const QString& text) {
    static const QRegularExpression re(
        uR"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?$)"_qs);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    const double fraction = m.hasCaptured(7) ? QString(u"0."_qs + m.captured(7)).toDouble() : 0.0;
    // Groups missing from the text count as zero, so a date alone means midnight.
    const double seconds =
        m.captured(4).toInt() * 3600.0 + m.captured(5).toInt() * 60.0 + m.captured(6).toInt() + fraction;
    // "1900-01-02 00:00:01.5" gives 1 day and 450 ticks. Rounding to the nearest tick turns .003 s
    // (0.9 ticks) into 1. Dates before 1900 give negative days.
    return std::make_pair(static_cast<qint32>(QDate(1900, 1, 1).daysTo(date)),
                          static_cast<std::uint32_t>(std::llround(seconds * 300.0)));
}

// Scaled magnitude and sign of a decimal given as SQLite holds it (integer, real or text).
std::optional<std::pair<bool, unsigned __int128>> ScaledDecimal(sqlite3_stmt* st, int col, int scale) {
    QString text;
    // A real is formatted with exactly scale digits, so it is already rounded and avoids exponent
    // notation, which the pattern below rejects.
    if (sqlite3_column_type(st, col) == SQLITE_FLOAT)
        text = QString::number(sqlite3_column_double(st, col), 'f', scale);
    else
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col))).trimmed();
    static const QRegularExpression re(uR"(^([+-]?)(\d*)(?:\.(\d*))?$)"_qs);
    const auto m = re.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return std::nullopt;
    QString fraction = m.captured(3);
    // The first dropped digit must be looked at before the fraction is cut. With scale 2, "12.345"
    // keeps "34", sees the 5 and gives 1234 + 1 = 1235; "0.5" is padded to "50" and gives 50.
    bool roundUp = fraction.size() > scale && fraction[scale] >= u'5';
    fraction = fraction.left(scale).leftJustified(scale, u'0');
    unsigned __int128 x = 0;
    for (QChar ch : QString(m.captured(2) + fraction))
        x = x * 10 + static_cast<unsigned>(ch.unicode() - u'0');
    if (roundUp) ++x;
    // The flag is true for zero and positive values. Rounding worked on the magnitude, so halves
    // move away from zero for either sign.
    return std::make_pair(m.captured(1) != u"-"_qs, x);
}

QString ColumnText(sqlite3_stmt* st, int col) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
}

// An unparsable value is written like a null, as a zero length.
void WriteDecimalValue(Writer& w, sqlite3_stmt* st, int col, const SqlType& type, bool null) {
    const auto dec = null ? std::nullopt : ScaledDecimal(st, col, type.scale);
    if (!dec) return w.U8(0);
    const int len = DecimalLength(type.precision);
    w.U8(static_cast<std::uint8_t>(len)), w.U8(dec->first ? 1 : 0);
    unsigned __int128 x = dec->second;
    // The length includes the sign byte, hence the start at 1: a length of 17 leaves 16 magnitude
    // bytes. They go lowest first, so 1235 (0x04D3) is sent as D3 04 and then zeros.
    for (int k = 1; k < len; ++k, x >>= 8)
        w.U8(static_cast<std::uint8_t>(x & 0xFF));
}

// A text value has its own layout: pointer length, pointer, timestamp, then a four-byte data
// length. Null is a pointer length of 0 with nothing after it, and the data is not cut to
// type.size.
void WriteTextValue(Writer& w, sqlite3_stmt* st, int col, bool null) {
    if (null) return w.U8(0);
    const QByteArray bytes = CodePage::ToWindows1252(ColumnText(st, col));
    w.U8(16);
    for (int k = 0; k < 16; ++k)
        w.U8(0xFF); // text pointer
    for (int k = 0; k < 8; ++k)
        w.U8(0); // timestamp
    w.U32(static_cast<std::uint32_t>(bytes.size())), w.Raw(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

// Appends to types without clearing it, so the caller passes an empty vector if types[c] is to
// belong to column c.
void WriteColumns(Writer& w, sqlite3_stmt* st, std::vector<SqlType>& types) {
    const int n = sqlite3_column_count(st);
    w.U8(0x81);
    w.U16(static_cast<std::uint16_t>(n));
    for (int c = 0; c < n; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(st, c));
        const char* table = sqlite3_column_table_name(st, c);
        const SqlType type = ColumnType(st, c, name, table);
        types.push_back(type);
        w.U32(0);      // user type
        w.U16(0x0001); // nullable
        WriteTypeInfo(w, type, table);
        w.BVarchar(name);
    }
}

void WriteValue(Writer& w, sqlite3_stmt* st, int col, const SqlType& type) {
    // Read before any text is fetched, since SQLite leaves the reported type undefined after a
    // conversion.
    const bool null = sqlite3_column_type(st, col) == SQLITE_NULL;
    switch (type.kind) {
    case SqlType::Int:
        if (null) return w.U8(0);
        w.U8(4), w.U32(static_cast<std::uint32_t>(sqlite3_column_int64(st, col)));
        return;
    case SqlType::Float: {
        if (null) return w.U8(0);
        const double d = sqlite3_column_double(st, col);
        w.U8(8), w.Raw(&d, 8);
        return;
    }
    case SqlType::DateTime: {
        const auto dt = null ? std::nullopt : SqlDateTime(ColumnText(st, col));
        if (!dt) return w.U8(0);
        w.U8(8), w.U32(static_cast<std::uint32_t>(dt->first)), w.U32(dt->second);
        return;
    }
    case SqlType::Decimal:
        return WriteDecimalValue(w, st, col, type, null);
    case SqlType::Varchar: {
        // Types with a two-byte length mark null with 0xFFFF, because length 0 is an empty string
        // here. Types with a one-byte length use 0 for null.
        if (null) return w.U16(0xFFFF);
        // Converted before it is cut, so the limit counts Windows-1252 bytes rather than UTF-16
        // units.
        const QByteArray bytes = CodePage::ToWindows1252(ColumnText(st, col)).left(type.size);
        w.U16(static_cast<std::uint16_t>(bytes.size())), w.Raw(bytes.constData(), static_cast<size_t>(bytes.size()));
        return;
    }
    case SqlType::NVarchar: {
        if (null) return w.U16(0xFFFF);
        // Cut in UTF-16 code units, the unit of type.size; the length written next is twice that,
        // in bytes.
        const QString s = ColumnText(st, col).left(type.size);
        w.U16(static_cast<std::uint16_t>(s.size() * 2)), w.Utf16(s);
        return;
    }
    case SqlType::Text:
        return WriteTextValue(w, st, col, null);
    }
}

} // namespace tds
