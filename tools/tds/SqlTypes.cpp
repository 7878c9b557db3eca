/*
 * Turns SQL type declarations into SqlType values, and those into the names, ids and sizes told to
 * clients. Schema runs ParseType over the columns it finds in the built-in schema text, once, and
 * keeps the map for the life of the process. DescribeType formats one type and takes a decimal's
 * byte length from DecimalLength.
 */
#include "SqlTypes.h"

#include "MssqlSchema.h"

#include <QRegularExpression>

namespace tds {

std::optional<SqlType> ParseType(const QString& decl) {
    // The pattern has no end anchor, so whatever follows the type is ignored: "decimal(19,4) NOT
    // NULL" yields decimal, 19 and 4.
    static const QRegularExpression re(uR"(^\s*(\w+)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?)"_qs);
    const auto m = re.match(decl);
    if (!m.hasMatch()) return std::nullopt;
    const QString name = m.captured(1).toLower();
    SqlType t;
    if (name == u"int"_qs || name == u"integer"_qs)
        t.kind = SqlType::Int;
    else if (name == u"decimal"_qs || name == u"numeric"_qs) {
        t.kind = SqlType::Decimal;
        // A bare decimal becomes (18,0), not the struct's own defaults of 19 and 4; decimal(10)
        // becomes (10,0).
        t.precision = m.hasCaptured(2) ? m.captured(2).toInt() : 18;
        t.scale = m.hasCaptured(3) ? m.captured(3).toInt() : 0;
    } else if (name == u"datetime"_qs)
        t.kind = SqlType::DateTime;
    else if (name == u"varchar"_qs || name == u"char"_qs) {
        t.kind = SqlType::Varchar;
        t.size = m.hasCaptured(2) ? m.captured(2).toInt() : 8000;
    } else if (name == u"nvarchar"_qs || name == u"nchar"_qs) {
        t.kind = SqlType::NVarchar;
        t.size = m.hasCaptured(2) ? m.captured(2).toInt() : 4000;
    } else if (name == u"text"_qs)
        t.kind = SqlType::Text;
    else if (name == u"float"_qs || name == u"real"_qs)
        t.kind = SqlType::Float;
    else
        return std::nullopt;
    return t;
}

const SchemaTypes& Schema() {
    // A function-local static is initialised once, even if several threads make the first call
    // together.
    static const SchemaTypes schema = [] {
        SchemaTypes out;
        static const QRegularExpression table(uR"(CREATE TABLE (\w+) \(([^;]*)\);)"_qs);
        static const QRegularExpression column(uR"(^\s+(\w+)\s+(\w+(?:\(\d+(?:,\d+)?\))?))"_qs,
                                               QRegularExpression::MultilineOption);
        const QString text = QString::fromUtf8(kMssqlSchema);
        for (auto t = table.globalMatch(text); t.hasNext();) {
            const auto tm = t.next();
            for (auto c = column.globalMatch(tm.captured(2)); c.hasNext();) {
                const auto cm = c.next();
                // A line such as "PRIMARY KEY (id)" would match the column pattern too, but KEY is
                // no type ParseType knows, so it adds no entry.
                if (auto type = ParseType(cm.captured(2)))
                    out[tm.captured(1).toLower()][cm.captured(1).toLower()] = *type;
            }
        }
        return out;
    }();
    return schema;
}

int DecimalLength(int precision) {
    // Precision 19 takes 8 bytes of digits and the sign byte, 9 in all; precision 20 already takes
    // 13.
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

TypeDescription DescribeType(const SqlType& t) {
    switch (t.kind) {
    case SqlType::Int:
        return {u"int"_qs, 56, 4, 10, 0};
    case SqlType::Decimal:
        return {QStringLiteral("decimal(%1,%2)").arg(t.precision).arg(t.scale), 106, DecimalLength(t.precision),
                t.precision, t.scale};
    case SqlType::DateTime:
        return {u"datetime"_qs, 61, 8, 23, 3};
    case SqlType::Varchar:
        return {QStringLiteral("varchar(%1)").arg(t.size), 167, t.size, 0, 0};
    case SqlType::NVarchar:
        // The length is in bytes, two for each character: nvarchar(50) reports 100.
        return {QStringLiteral("nvarchar(%1)").arg(t.size), 231, t.size * 2, 0, 0};
    case SqlType::Text:
        return {u"text"_qs, 35, 16, 0, 0};
    case SqlType::Float:
        return {u"float"_qs, 62, 8, 53, 0};
    }
    return {u"int"_qs, 56, 4, 10, 0};
}

} // namespace tds
