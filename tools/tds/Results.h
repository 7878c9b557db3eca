#pragma once
// Result sets from SQLite rows: COLMETADATA typed from the SQL Server schema and each value in its type's
// wire form.

#include "SqlTypes.h"
#include "Wire.h"

#include <sqlite3.h>

#include <vector>

namespace tds {

// The COLMETADATA of a prepared statement's columns; `types` gets each column's type, in order.
void WriteColumns(Writer& w, sqlite3_stmt* st, std::vector<SqlType>& types);
// One column of the current row, in the form its type takes in a ROW token.
void WriteValue(Writer& w, sqlite3_stmt* st, int col, const SqlType& type);

} // namespace tds
