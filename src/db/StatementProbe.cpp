#include "db/StatementProbe.h"

#include "db/NativeStatement.h"
#include "db/OdbcLink.h"
#include "db/OdbcPieces.h"
#include "db/_dm.h"

#include <QSqlQuery>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

std::u16string Utf16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// A statement handle on the ODBC link, freed however the probe ends, its calls bounded by the query timeout.
class OdbcCall {
public:
    explicit OdbcCall(void* dbc) {
        if (!dbc) throw DatabaseError("The database link does not give its own handle");
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
            stmt_ = SQL_NULL_HSTMT;
            throw DatabaseError(OdbcDiagnostics(SQL_HANDLE_DBC, dbc, "Unable to allocate a statement").toStdString());
        }
        SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kQueryTimeoutSeconds)), 0);
    }
    ~OdbcCall() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
    OdbcCall(const OdbcCall&) = delete;
    OdbcCall& operator=(const OdbcCall&) = delete;

    // Binds a text parameter (a null one when isNull); the text must live until Run.
    void BindText(SQLUSMALLINT number, std::u16string& text, SQLLEN& length, bool isNull) {
        const auto bytes = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
        length = isNull ? SQL_NULL_DATA : bytes;
        if (!SQL_SUCCEEDED(SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                            std::max<SQLULEN>(text.size(), 1), 0, text.data(), bytes, &length)))
            throw DatabaseError(OdbcDiagnostics(SQL_HANDLE_STMT, stmt_, "Unable to bind a parameter").toStdString());
    }

    // Runs a text and goes through every result; the given column of each row of the first result with columns
    // is kept, as text. The server's words for the first failure, or nothing.
    std::optional<QString> Run(const QString& sql, const char* what, QStringList* values = nullptr,
                               SQLUSMALLINT column = 1) {
        std::u16string text = Utf16(sql);
        SQLRETURN rc = SQLExecDirectW(stmt_, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
        std::optional<QString> failure;
        bool read = false;
        for (;;) {
            if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
                if (!failure) failure = OdbcDiagnostics(SQL_HANDLE_STMT, stmt_, what);
            } else if (rc != SQL_NO_DATA) {
                SQLSMALLINT count = 0;
                SQLNumResultCols(stmt_, &count);
                if (count >= static_cast<SQLSMALLINT>(column) && values && !read) {
                    read = true;
                    if (const auto error = Fetch(*values, column, what); error && !failure) failure = error;
                }
            }
            rc = SQLMoreResults(stmt_);
            if (rc == SQL_NO_DATA) break;
            // A link that failed reports the same failure again and again.
            if (!SQL_SUCCEEDED(rc) && failure) break;
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return failure;
    }

private:
    std::optional<QString> Fetch(QStringList& values, SQLUSMALLINT column, const char* what) {
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt_);
            if (rc == SQL_NO_DATA) return std::nullopt;
            if (!SQL_SUCCEEDED(rc)) return OdbcDiagnostics(SQL_HANDLE_STMT, stmt_, what);
            std::optional<QString> value;
            if (!ReadOdbcText(stmt_, column, value)) return OdbcDiagnostics(SQL_HANDLE_STMT, stmt_, what);
            values.append(value.value_or(QString()));
        }
    }

    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

StatementProbe ProbeSqlite(sqlite3* handle, const StatementDef& def) {
    StatementProbe probe;
    for (const QString& text : SqliteTexts(def)) {
        const QByteArray sql = text.toUtf8();
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(handle, sql.constData(), static_cast<int>(sql.size()), &st, nullptr);
        if (rc != SQLITE_OK) {
            probe.error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(st);
            return probe;
        }
        if (st && probe.columns.isEmpty())
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                probe.columns.append(QString::fromUtf8(sqlite3_column_name(st, c)));
        sqlite3_finalize(st);
    }
    probe.ok = true;
    return probe;
}

StatementProbe ProbeOdbc(void* dbc, const StatementDef& def) {
    const NamedParameters named = WithNamedParameters(SqlServerText(def));
    StatementProbe probe;
    OdbcCall call(dbc);
    std::optional<QString> failure;
    if (OnlyReads(def)) {
        // Described, never run: the server compiles the text and answers with one row per result column, its
        // name in the third column.
        std::u16string text = Utf16(named.text), declarations = Utf16(named.declarations);
        SQLLEN textLength = 0, declarationsLength = 0;
        call.BindText(1, text, textLength, false);
        call.BindText(2, declarations, declarationsLength, named.declarations.isEmpty());
        failure = call.Run(u"{call sp_describe_first_result_set(?, ?)}"_qs, "Unable to describe the statement",
                           &probe.columns, 3);
    } else {
        // One batch, compiled whole (a missing column fails the compilation) and holding nothing the session keeps:
        // NOEXEC goes on and off inside it, and the statement sits in a branch that never runs, so it stays unrun
        // on a session that lost the option or a server that ignores it.
        failure = call.Run(NoexecBatch(named), "Unable to compile the statement");
    }
    if (failure) {
        probe.columns.clear();
        probe.error = *failure;
    } else {
        probe.ok = true;
    }
    return probe;
}

} // namespace

QString NoexecBatch(const NamedParameters& named) {
    QString batch = u"SET NOEXEC ON;\n"_qs;
    if (!named.declarations.isEmpty()) batch += u"DECLARE "_qs + named.declarations + u";\n"_qs;
    return batch + u"IF 1 = 0 BEGIN\n"_qs + named.text + u"\nEND;\nSET NOEXEC OFF;"_qs;
}

bool OnlyReads(const StatementDef& def) {
    const auto reads = [](const QString& text) { return text.trimmed().startsWith(u"SELECT"_qs, Qt::CaseInsensitive); };
    for (const QString& text : SqliteTexts(def))
        if (!reads(text)) return false;
    return reads(SqlServerText(def));
}

NamedParameters WithNamedParameters(const QString& sqlServerText) {
    // The markers StatementText found are the '?' of its positional text outside quotes and brackets.
    const StatementText parsed = StatementText::Parse(sqlServerText);
    NamedParameters out;
    QStringList declared;
    qsizetype next = 0;
    QChar closing;
    for (const QChar c : parsed.positional) {
        if (!closing.isNull()) {
            if (c == closing) closing = QChar();
        } else if (c == u'\'' || c == u'"') {
            closing = c;
        } else if (c == u'[') {
            closing = u']';
        } else if (c == u'?' && next < parsed.params.size()) {
            const QString name = parsed.params[next++];
            out.text += u"@p_"_qs + name;
            if (!declared.contains(name, Qt::CaseInsensitive)) declared.append(name);
            continue;
        }
        out.text += c;
    }
    QStringList declarations;
    for (const QString& name : declared) declarations.append(u"@p_"_qs + name + u" int"_qs);
    out.declarations = declarations.join(u", "_qs);
    return out;
}

StatementProbe ProbeStatement(TConnection& cn, const StatementDef& def) {
    const QSqlDatabase db = cn.Database();
    if (sqlite3* handle = SqliteConnectionHandle(db)) return ProbeSqlite(handle, def);
    return ProbeOdbc(OdbcConnectionHandle(db), def);
}

bool ServerHonoursNoexec(TConnection& cn) {
    const QSqlDatabase db = cn.Database();
    if (SqliteConnectionHandle(db)) return true; // nothing of a probe runs there
    OdbcCall call(OdbcConnectionHandle(db));
    QStringList rows;
    if (const auto failure = call.Run(kNoexecTest, "Unable to test NOEXEC", &rows))
        throw DatabaseError(failure->toStdString());
    return rows.isEmpty();
}

QString ServerVersion(TConnection& cn) {
    const QSqlDatabase db = cn.Database();
    if (sqlite3* handle = SqliteConnectionHandle(db)) {
        QSqlQuery q(db);
        if (!q.exec(u"SELECT sqlite_version()"_qs) || !q.next())
            throw DatabaseError(sqlite3_errmsg(handle));
        return u"SQLite "_qs + q.value(0).toString();
    }
    OdbcCall call(OdbcConnectionHandle(db));
    QStringList rows;
    if (const auto failure = call.Run(u"SELECT @@VERSION"_qs, "Unable to read the server's version", &rows))
        throw DatabaseError(failure->toStdString());
    if (rows.isEmpty()) throw DatabaseError("The server gave no version");
    return rows.first().section(u'\n', 0, 0).trimmed();
}
