#pragma once
// The column types of the kitchen's SQL Server tables, read from the SQL Server schema built into the program,
// and the names and sizes SQL Server gives them.

#include <QMap>
#include <QString>

#include <optional>

namespace tds {

struct SqlType {
    enum Kind { Int, Decimal, DateTime, Varchar, NVarchar, Text, Float } kind = Int;
    int size = 0; // characters of varchar / nvarchar
    int precision = 19, scale = 4;
};

// Reads a type as written in a CREATE TABLE ("int", "decimal(19,4)", "varchar(50)", "DATETIME", ...).
std::optional<SqlType> ParseType(const QString& decl);

// table -> column -> type, both in lower case.
using SchemaTypes = QMap<QString, QMap<QString, SqlType>>;
const SchemaTypes& Schema();

// The bytes a decimal of this precision takes on the wire, its sign byte included.
int DecimalLength(int precision);

// The name SQL Server gives a column's type, its type id and its length, precision and scale, as
// sp_describe_first_result_set reports them.
struct TypeDescription {
    QString name;
    int id, maxLength, precision, scale;
};
TypeDescription DescribeType(const SqlType& t);

} // namespace tds
