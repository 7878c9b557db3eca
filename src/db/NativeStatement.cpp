#include "db/NativeStatement.h"
#include "db/DatabaseError.h"
#include "db/OdbcLink.h"
#include "db/OdbcPieces.h"
#include "db/SqliteFunctions.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QTime>

#include <algorithm>
#include <optional>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

static_assert(sizeof(SQLWCHAR) == sizeof(QChar), "ODBC wide characters are read as UTF-16");

namespace {

// ---- SQLite ----------------------------------------------------------------------------------

class SqliteStatement final : public NativeStatement {
public:
    SqliteStatement(sqlite3* db, const QString& sql, const QStringList& params) : db_(db) {
        const QByteArray text = sql.toUtf8();
        const char* tail = nullptr;
        sqlite3_stmt* prepared = nullptr;
        // Persistent: the statement lives as long as the link, so SQLite keeps it out of its short-lived pools.
        const int rc = sqlite3_prepare_v3(db_, text.constData(), static_cast<int>(text.size()),
                                          SQLITE_PREPARE_PERSISTENT, &prepared, &tail);
        stmt_.reset(prepared);
        if (rc != SQLITE_OK || !stmt_) Fail();
        // One statement per text: what follows it would otherwise never run, and nobody would know.
        if (tail && !QByteArray(tail).trimmed().isEmpty())
            throw DatabaseError("Unable to execute multiple statements at a time");
        for (const QString& name : params)
            slots_.push_back(sqlite3_bind_parameter_index(stmt_.get(), (u':' + name).toUtf8().constData()));
    }

    void Execute(const std::vector<qint32>& values, bool keepRows, QStringList& columns,
                 std::vector<std::vector<QVariant>>& rows) override {
        // However the run ends (an error, or memory running out while rows are copied), the statement is reset:
        // a statement left part-way holds its read snapshot and would go on with the old rows next time.
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> running(stmt_.get(), sqlite3_reset);
        sqlite3_stmt* st = stmt_.get();
        for (std::size_t i = 0; i < slots_.size() && i < values.size(); ++i)
            if (slots_[i] > 0 && sqlite3_bind_int(st, slots_[i], values[i]) != SQLITE_OK) Fail();
        int rc = sqlite3_step(st);
        const int count = sqlite3_column_count(st);
        if (keepRows && count > 0 && columns.isEmpty()) {
            for (int c = 0; c < count; ++c) columns.append(QString::fromUtf8(sqlite3_column_name(st, c)));
            for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
                std::vector<QVariant> row;
                row.reserve(count);
                for (int c = 0; c < count; ++c) row.push_back(Cell(c));
                rows.push_back(std::move(row));
            }
        } else {
            // A write runs to its end; a query whose rows are not wanted stops at its first row.
            while (rc == SQLITE_ROW && count == 0) rc = sqlite3_step(st);
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail();
    }

private:
    QVariant Cell(int c) const {
        sqlite3_stmt* st = stmt_.get();
        switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, c)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(st, c));
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_BLOB: {
            const void* blob = sqlite3_column_blob(st, c);
            return QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(st, c));
        }
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            return QString::fromUtf8(text, sqlite3_column_bytes(st, c));
        }
        }
    }
    [[noreturn]] void Fail() { throw DatabaseError(sqlite3_errmsg(db_)); }

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt_{nullptr, sqlite3_finalize};
    std::vector<int> slots_; // the statement's parameter index of each occurrence
};

// ---- ODBC ------------------------------------------------------------------------------------

// SQL Server's own types beyond ODBC's: time(n), and datetimeoffset (read as its local date and time).
constexpr SQLSMALLINT kSqlServerTime = -154;
constexpr SQLSMALLINT kSqlServerTimestampOffset = -155;

QString Wide(const SQLWCHAR* text, qsizetype length) {
    return QString(reinterpret_cast<const QChar*>(text), length);
}

QString Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
    return OdbcDiagnostics(handleType, handle, what);
}

class OdbcStatement final : public NativeStatement {
public:
    OdbcStatement(SQLHDBC dbc, const QString& sql, qsizetype paramCount, int queryTimeoutSeconds)
        : handle_(dbc), stmt_(handle_.stmt), values_(static_cast<std::size_t>(paramCount), 0),
          indicators_(values_.size(), 0) {
        // A link that stops answering fails the statement after a few seconds instead of hanging.
        SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(queryTimeoutSeconds)), 0);
        std::u16string text(reinterpret_cast<const char16_t*>(sql.utf16()), static_cast<std::size_t>(sql.size()));
        Check(SQLPrepareW(stmt_, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())),
              "Unable to prepare the statement");
        // Bound once: every run only stores the values, so the driver keeps using the server's prepared handle.
        for (std::size_t i = 0; i < values_.size(); ++i)
            Check(SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                   0, 0, &values_[i], 0, &indicators_[i]),
                  "Unable to bind a parameter");
    }

    void Execute(const std::vector<qint32>& values, bool keepRows, QStringList& columns,
                 std::vector<std::vector<QVariant>>& rows) override {
        for (std::size_t i = 0; i < values_.size() && i < values.size(); ++i) values_[i] = values[i];
        try {
            const SQLRETURN rc = SQLExecute(stmt_);
            if (rc != SQL_NO_DATA) Check(rc, "Unable to execute the statement");
            for (;;) {
                SQLSMALLINT count = 0;
                Check(SQLNumResultCols(stmt_, &count), "Unable to read the result");
                if (keepRows && count > 0 && columns.isEmpty()) ReadResult(count, columns, rows);
                // SQL Server reports a failing later statement of a batch only when its result is reached.
                const SQLRETURN more = SQLMoreResults(stmt_);
                if (more == SQL_NO_DATA) break;
                Check(more, "Unable to read the next result");
            }
        } catch (...) {
            SQLFreeStmt(stmt_, SQL_CLOSE);
            throw;
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
    }

private:
    struct Column {
        SQLSMALLINT type;
    };

    void ReadResult(SQLSMALLINT count, QStringList& columns, std::vector<std::vector<QVariant>>& rows) {
        std::vector<Column> described;
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            SQLWCHAR name[256];
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            Check(SQLDescribeColW(stmt_, c, name, 256, &nameLength, &type, &size, &digits, &nullable),
                  "Unable to describe the result");
            columns.append(Wide(name, std::clamp<qsizetype>(nameLength, 0, 255)));
            described.push_back({type});
        }
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt_);
            if (rc == SQL_NO_DATA) break;
            Check(rc, "Unable to fetch a row");
            std::vector<QVariant> row;
            row.reserve(described.size());
            for (std::size_t c = 0; c < described.size(); ++c)
                row.push_back(Cell(static_cast<SQLUSMALLINT>(c + 1), described[c].type));
            rows.push_back(std::move(row));
        }
    }

    // A fixed-size value read as the C type given; nothing when the cell is null.
    template <class T> std::optional<T> Fixed(SQLUSMALLINT c, SQLSMALLINT cType) {
        T v{};
        SQLLEN indicator = 0;
        Check(SQLGetData(stmt_, c, cType, &v, sizeof v, &indicator), "Unable to read a value");
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        return v;
    }

    // One cell, typed as Qt's ODBC driver types it with high precision.
    QVariant Cell(SQLUSMALLINT c, SQLSMALLINT type) {
        switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER: {
            const auto v = Fixed<SQLINTEGER>(c, SQL_C_SLONG);
            return v ? QVariant(static_cast<int>(*v)) : QVariant();
        }
        case SQL_BIGINT: {
            const auto v = Fixed<SQLBIGINT>(c, SQL_C_SBIGINT);
            return v ? QVariant(static_cast<qlonglong>(*v)) : QVariant();
        }
        case SQL_DATE:
        case SQL_TYPE_DATE: {
            const auto d = Fixed<SQL_DATE_STRUCT>(c, SQL_C_TYPE_DATE);
            return d ? QVariant(QDate(d->year, d->month, d->day)) : QVariant();
        }
        case SQL_TIME:
        case SQL_TYPE_TIME:
        case kSqlServerTime: {
            const auto t = Fixed<SQL_TIME_STRUCT>(c, SQL_C_TYPE_TIME);
            return t ? QVariant(QTime(t->hour, t->minute, t->second)) : QVariant();
        }
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
        case kSqlServerTimestampOffset: {
            const auto ts = Fixed<SQL_TIMESTAMP_STRUCT>(c, SQL_C_TYPE_TIMESTAMP);
            if (!ts) return QVariant();
            return QVariant(QDateTime(QDate(ts->year, ts->month, ts->day),
                                      QTime(ts->hour, ts->minute, ts->second, static_cast<int>(ts->fraction / 1000000))));
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return Binary(c);
        default: // characters, and exact and real numbers as the server writes them
            return Text(c);
        }
    }

    QVariant Text(SQLUSMALLINT c) {
        std::optional<QString> text;
        if (!ReadOdbcText(stmt_, c, text)) Check(SQL_ERROR, "Unable to read a value");
        return text ? QVariant(*text) : QVariant();
    }

    QVariant Binary(SQLUSMALLINT c) {
        std::optional<QByteArray> bytes;
        if (!ReadOdbcBinary(stmt_, c, bytes)) Check(SQL_ERROR, "Unable to read a value");
        return bytes ? QVariant(*bytes) : QVariant();
    }

    void Check(SQLRETURN rc, const char* what) {
        if (!SQL_SUCCEEDED(rc)) throw DatabaseError(Diagnostics(SQL_HANDLE_STMT, stmt_, what).toStdString());
    }

    // The statement handle, freed however the statement ends (a failed prepare included).
    struct Handle {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        explicit Handle(SQLHDBC dbc) {
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
                stmt = SQL_NULL_HSTMT;
                throw DatabaseError(Diagnostics(SQL_HANDLE_DBC, dbc, "Unable to allocate a statement").toStdString());
            }
        }
        ~Handle() {
            if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
    };

    Handle handle_;
    SQLHSTMT stmt_;
    std::vector<SQLINTEGER> values_; // the parameters' buffers, bound once; never resized
    std::vector<SQLLEN> indicators_;
};

// The engine's own handle beneath a Qt connection: SQLite's from Qt's driver, which names its type; ODBC's from the
// link of our own (OdbcLink).
sqlite3* SqliteHandle(const QSqlDatabase& db) {
    if (db.driverName() != u"QSQLITE"_qs || !db.driver()) return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || v.metaType().sizeOf() != sizeof(sqlite3*) || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}
SQLHANDLE OdbcHandle(const QSqlDatabase& db) { return OdbcConnectionHandle(db); }

[[noreturn]] void NoHandle() { throw DatabaseError("The database link does not give its own handle"); }

void SqliteExec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db));
}

bool SetAutocommit(SQLHANDLE dbc, bool on) {
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    return SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER));
}

} // namespace

void InstallSqliteFunctions(const QSqlDatabase& db) {
    sqlite3* handle = SqliteHandle(db);
    if (!handle) NoHandle();
    if (RegisterSqliteFunctions(handle) != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(handle));
}

void BeginTransaction(const QSqlDatabase& db) {
    if (sqlite3* handle = SqliteHandle(db)) return SqliteExec(handle, "BEGIN IMMEDIATE");
    SQLHANDLE dbc = OdbcHandle(db);
    if (!dbc) NoHandle();
    if (!SetAutocommit(dbc, false))
        throw DatabaseError(Diagnostics(SQL_HANDLE_DBC, dbc, "Unable to begin a transaction").toStdString());
}

bool CommitTransaction(const QSqlDatabase& db) {
    if (sqlite3* handle = SqliteHandle(db)) {
        SqliteExec(handle, "COMMIT");
        return true;
    }
    SQLHANDLE dbc = OdbcHandle(db);
    if (!dbc) NoHandle();
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)))
        throw DatabaseError(Diagnostics(SQL_HANDLE_DBC, dbc, "Unable to commit the transaction").toStdString());
    return SetAutocommit(dbc, true);
}

bool RollbackTransaction(const QSqlDatabase& db) noexcept {
    if (sqlite3* handle = SqliteHandle(db)) {
        // Some failures (a full disk, a trigger's RAISE(ROLLBACK)) have rolled back already.
        if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        return sqlite3_get_autocommit(handle) != 0;
    }
    SQLHANDLE dbc = OdbcHandle(db);
    if (!dbc) return false;
    // Rolled back explicitly first: drivers differ in what turning autocommit on does to an open transaction
    // (ODBC says commit it; FreeTDS rolls it back).
    const bool rolledBack = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    return SetAutocommit(dbc, true) && rolledBack;
}

sqlite3* SqliteConnectionHandle(const QSqlDatabase& db) {
    return SqliteHandle(db);
}

StatementText StatementText::Parse(const QString& sql) {
    // A parameter is a colon and a name, where the colon follows no word character and no other colon (so
    // not "12:30" nor "::x"); nothing inside quotes or brackets ('text', "name", [name]) is one.
    const auto startsName = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    const auto isWord = [&](QChar c) { return startsName(c) || (c >= u'0' && c <= u'9'); };
    StatementText t{sql, {}, {}};
    t.positional.reserve(sql.size());
    QChar closing;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!closing.isNull()) {
            if (c == closing) closing = QChar(); // a doubled quote closes and opens again
        } else if (c == u'\'' || c == u'"') {
            closing = c;
        } else if (c == u'[') {
            closing = u']';
        } else if (c == u':' && i + 1 < sql.size() && startsName(sql[i + 1]) &&
                   (i == 0 || (!isWord(sql[i - 1]) && sql[i - 1] != u':'))) {
            qsizetype end = i + 1;
            while (end < sql.size() && isWord(sql[end])) ++end;
            t.params.append(sql.mid(i + 1, end - i - 1));
            t.positional += u'?';
            i = end - 1;
            continue;
        }
        t.positional += c;
    }
    return t;
}

std::unique_ptr<NativeStatement> NativeStatement::Prepare(const QSqlDatabase& db, const StatementText& text,
                                                          int queryTimeoutSeconds) {
    if (sqlite3* handle = SqliteHandle(db)) return std::make_unique<SqliteStatement>(handle, text.sql, text.params);
    // ODBC takes its parameters by position, one marker per occurrence.
    if (SQLHANDLE handle = OdbcHandle(db))
        return std::make_unique<OdbcStatement>(handle, text.positional, text.params.size(), queryTimeoutSeconds);
    return nullptr;
}
