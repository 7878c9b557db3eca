/*
 * Collects a column's value piece by piece into a local buffer and hands it over only once it is
 * whole. The two loops do the work on whatever source they are given; the statement versions at
 * the end wrap SQLGetData as that source. The caller's value changes only on success, so after a
 * false return it still holds what it held before.
 */
#include "db/OdbcPieces.h"

#include <sqlext.h>

#include <algorithm>
#include <array>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16");

bool ReadTextPieces(const OdbcPieceSource& source, std::optional<QString>& text) {
    // Empty but not null, so a column holding an empty text stays distinct from a NULL, which
    // resets the optional.
    QString out(u""_qs);
    std::array<SQLWCHAR, 1024> buffer;
    constexpr qsizetype kChars = qsizetype(buffer.size()) - 1; // one kept for the terminator
    for (;;) {
        // Cleared, so that a piece of unknown length can never run into bytes of the one before.
        buffer.fill(0);
        SQLLEN indicator = 0;
        const SQLRETURN rc = source(buffer.data(), SQLLEN(sizeof buffer), &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (indicator == SQL_NULL_DATA) {
            text.reset();
            return true;
        }
        qsizetype chars;
        bool last;
        if (indicator == SQL_NO_TOTAL) {
            chars = std::find(buffer.begin(), buffer.begin() + kChars, SQLWCHAR(0)) - buffer.begin();
            last = rc == SQL_SUCCESS;
        } else {
            if (indicator < 0) return false;
            // The indicator counts the bytes left before this call, not those delivered. For 5000
            // bytes (2500 characters) the passes take 1023, 1023 and 454, the last with an
            // indicator of 908.
            chars = std::min<qsizetype>(indicator / qsizetype(sizeof(SQLWCHAR)), kChars);
            last = indicator / qsizetype(sizeof(SQLWCHAR)) <= kChars;
        }
        out.append(reinterpret_cast<const QChar*>(buffer.data()), chars);
        if (last) break;
    }
    text = std::move(out);
    return true;
}

bool ReadBinaryPieces(const OdbcPieceSource& source, std::optional<QByteArray>& bytes) {
    QByteArray out("");
    std::array<char, 4096> buffer;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = source(buffer.data(), SQLLEN(buffer.size()), &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (indicator == SQL_NULL_DATA) {
            bytes.reset();
            return true;
        }
        if (indicator == SQL_NO_TOTAL) {
            // Cut (more follows): the buffer is full. A last piece of unknown length is no length at all.
            if (rc != SQL_SUCCESS_WITH_INFO) return false;
            out.append(buffer.data(), qsizetype(buffer.size()));
            continue;
        }
        if (indicator < 0) return false;
        // With no terminator to make room for, exactly 4096 bytes still fit and end the loop;
        // 10000 bytes come as 4096, 4096 and 1808.
        const bool last = indicator <= SQLLEN(buffer.size());
        out.append(buffer.data(), last ? qsizetype(indicator) : qsizetype(buffer.size()));
        if (last) break;
    }
    bytes = std::move(out);
    return true;
}

bool ReadOdbcText(SQLHSTMT statement, SQLUSMALLINT column, std::optional<QString>& text) {
    return ReadTextPieces(
        [&](SQLPOINTER buffer, SQLLEN size, SQLLEN* indicator) {
            // Repeated calls for the same column each continue where the previous one stopped,
            // which is what lets the loop advance.
            return SQLGetData(statement, column, SQL_C_WCHAR, buffer, size, indicator);
        },
        text);
}

bool ReadOdbcBinary(SQLHSTMT statement, SQLUSMALLINT column, std::optional<QByteArray>& bytes) {
    return ReadBinaryPieces(
        [&](SQLPOINTER buffer, SQLLEN size, SQLLEN* indicator) {
            return SQLGetData(statement, column, SQL_C_BINARY, buffer, size, indicator);
        },
        bytes);
}
