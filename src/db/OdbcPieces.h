#pragma once
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sql.h>

// Reading a column of the current row whole, in as many SQLGetData calls as it takes. Each call is given a buffer
// and its size in bytes, fills the indicator and returns SQLGetData's code; the routines call SQLGetData on a
// statement's column, or any other source of pieces that follows its rules.
using OdbcPieceSource = std::function<SQLRETURN(SQLPOINTER buffer, SQLLEN bytes, SQLLEN* indicator)>;

// A text (SQL_C_WCHAR) whole; nothing for a NULL; false when a call fails. A piece whose length the driver does
// not give (SQL_NO_TOTAL) counts up to the terminating null the driver put in the buffer, and the text ends with
// the first piece returned with SQL_SUCCESS (one with SQL_SUCCESS_WITH_INFO was cut: more follows): no byte the
// driver did not write is taken.
bool ReadTextPieces(const OdbcPieceSource& source, std::optional<QString>& text);

// Bytes (SQL_C_BINARY) whole, as ReadTextPieces; bytes carry no terminator, so a last piece of unknown length
// (SQL_NO_TOTAL with SQL_SUCCESS) cannot be read and fails.
bool ReadBinaryPieces(const OdbcPieceSource& source, std::optional<QByteArray>& bytes);

// The two on a statement's column.
bool ReadOdbcText(SQLHSTMT statement, SQLUSMALLINT column, std::optional<QString>& text);
bool ReadOdbcBinary(SQLHSTMT statement, SQLUSMALLINT column, std::optional<QByteArray>& bytes);
