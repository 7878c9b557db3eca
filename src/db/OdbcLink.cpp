/*
 * Opens an ODBC connection as a Qt SQL driver, runs a QSqlQuery's statements on it and turns
 * ODBC's diagnostic records into Qt errors. The link owns the environment and connection handles,
 * while each result owns one statement handle on that connection. A counter that rises whenever an
 * open link closes tells a result whether its handle still belongs to the present connection.
 * Opening goes handles, timeouts, login, NOCOUNT, and a failure at one of these steps frees the
 * handles again. Error records live in the handles, so they are read before the handle concerned
 * is freed or disconnected.
 */
#include "db/OdbcLink.h"

#include "db/OdbcPieces.h"

#include <QPointer>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <algorithm>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

// The pointer casts between QChar, char16_t and SQLWCHAR below hold only while the units have the
// same size; a build with a four-byte SQLWCHAR must stop here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16");

namespace {

// ODBC takes its input text through non-const pointers, hence the mutable copy. The pointer is
// good only while `text` lives and is not resized.
SQLWCHAR* Wide(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

// The size counts UTF-16 units, which is what the W functions expect: a character outside the
// basic plane counts as two.
std::u16string Utf16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// A statement on the link, for a QSqlQuery: run directly or prepared with '?' markers, its rows read forward one
// at a time, every value as text.
class OdbcLinkResult final : public QSqlResult {
public:
    explicit OdbcLinkResult(const OdbcLink* link) : QSqlResult(link), link_(link) {}
    ~OdbcLinkResult() override { Free(); }

protected:
    // The path of a query run without preparing. Each call gets a new statement handle, so no
    // cursor or binding of an earlier text is left over.
    bool reset(const QString& query) override {
        if (!Allocate()) return false;
        std::u16string text = Utf16(query);
        return Executed(SQLExecDirectW(stmt_, Wide(text), static_cast<SQLINTEGER>(text.size())),
                        "Unable to execute the statement");
    }

    // Only compiles the text. The columns are described after each run, in Executed, so the record
    // stays empty until exec.
    bool prepare(const QString& query) override {
        if (!Allocate()) return false;
        std::u16string text = Utf16(query);
        if (!SQL_SUCCEEDED(SQLPrepareW(stmt_, Wide(text), static_cast<SQLINTEGER>(text.size()))))
            return Fail(QSqlError::StatementError, "Unable to prepare the statement");
        return true;
    }

    bool exec() override {
        if (stmt_ == SQL_NULL_HSTMT || link_.isNull() || link_->Generation() != generation_)
            return Fail(QSqlError::StatementError, "The statement is not prepared on the open link");
        // Closing the cursor keeps the prepared statement but drops unread rows, without which a
        // second run would fail with an invalid cursor state. The next call drops the bindings,
        // which still point into the previous run's buffers.
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        // The parameters' buffers, sized before any is bound so none moves until the statement has run.
        const QVariantList values = boundValues();
        // ODBC stores the addresses of these elements and reads them only in SQLExecute, so the
        // vectors must keep their size and outlive that call.
        std::vector<SQLBIGINT> integers(values.size());
        std::vector<double> reals(values.size());
        std::vector<std::u16string> texts(values.size());
        std::vector<SQLLEN> lengths(values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            const auto number = static_cast<SQLUSMALLINT>(i + 1);
            SQLRETURN rc;
            if (v.isNull()) {
                // The indicator alone makes the parameter null, so no value buffer is given.
                lengths[i] = SQL_NULL_DATA;
                rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0,
                                      &lengths[i]);
            } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                       v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::Bool) {
                // One 64-bit binding serves all four types: an unsigned 4294967295 still fits, and
                // a bool goes as 0 or 1.
                integers[i] = v.toLongLong();
                rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers[i], 0,
                                      nullptr);
            } else if (v.typeId() == QMetaType::Double) {
                reals[i] = v.toDouble();
                rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals[i], 0,
                                      nullptr);
            } else {
                // Every other type, dates included, goes as the text QVariant makes of it, and
                // converting it is left to the server.
                texts[i] = Utf16(v.toString());
                // The length is in bytes but the column size below is in characters: "abc" gives 6
                // and 3. Empty text has length 0 but is declared one character wide, since a width
                // of zero can be refused.
                lengths[i] = static_cast<SQLLEN>(texts[i].size() * sizeof(char16_t));
                rc =
                    SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                     std::max<SQLULEN>(texts[i].size(), 1), 0, Wide(texts[i]), lengths[i], &lengths[i]);
            }
            if (!SQL_SUCCEEDED(rc)) return Fail(QSqlError::StatementError, "Unable to bind a parameter");
        }
        return Executed(SQLExecute(stmt_), "Unable to execute the statement");
    }

    // Rows only go forward: before the first row at() is -1, so only index 0 is accepted, and
    // after row 4 only index 5.
    bool fetch(int index) override { return index == at() + 1 && fetchNext(); }
    bool fetchFirst() override { return at() == QSql::BeforeFirstRow && fetchNext(); }
    bool fetchLast() override { return false; }

    // Copies the whole row before returning, so data() can be asked for any column, in any order
    // and repeatedly. The columns are read from left to right because drivers may refuse to go
    // back to an earlier one.
    bool fetchNext() override {
        if (!isSelect() || stmt_ == SQL_NULL_HSTMT) return false;
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA) return false;
        if (!SQL_SUCCEEDED(rc)) return Fail(QSqlError::StatementError, "Unable to fetch a row");
        row_.clear();
        for (int c = 0; c < record_.count(); ++c) {
            QVariant value;
            if (!Text(static_cast<SQLUSMALLINT>(c + 1), value)) return false;
            row_.push_back(std::move(value));
        }
        setAt(at() < 0 ? 0 : at() + 1);
        return true;
    }

    QVariant data(int i) override { return i >= 0 && i < static_cast<int>(row_.size()) ? row_[i] : QVariant(); }
    bool isNull(int i) override { return data(i).isNull(); }
    // -1 tells Qt that the size is unknown: a forward-only cursor cannot count its rows without
    // reading them.
    int size() override { return -1; }
    int numRowsAffected() override { return static_cast<int>(affected_); }
    QSqlRecord record() const override { return record_; }
    QVariant handle() const override { return QVariant(QMetaType::fromType<void*>(), &stmt_); }

private:
    // A fresh statement handle on the open link.
    bool Allocate() {
        Free();
        row_.clear();
        record_.clear();
        affected_ = -1;
        void* dbc = link_.isNull() ? nullptr : link_->ConnectionHandle();
        if (!dbc) {
            setLastError(QSqlError(u"The link is not open"_qs, {}, QSqlError::ConnectionError));
            return false;
        }
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
            stmt_ = SQL_NULL_HSTMT;
            setLastError(QSqlError({}, OdbcDiagnostics(SQL_HANDLE_DBC, dbc, "Unable to allocate a statement"),
                                   QSqlError::ConnectionError));
            return false;
        }
        // Ties the handle to the present connection; exec and Free compare this number before
        // using it.
        generation_ = link_->Generation();
        return true;
    }

    // Statement handles made before the link last closed went with it.
    void Free() {
        if (stmt_ != SQL_NULL_HSTMT && !link_.isNull() && link_->isOpen() && link_->Generation() == generation_)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }

    // The common end of reset and exec. SQL_NO_DATA counts as success, being what ODBC 3 returns
    // for an update or delete that touched no row. Only the first result of a batch is described
    // and can be fetched.
    bool Executed(SQLRETURN rc, const char* what) {
        row_.clear();
        record_.clear();
        affected_ = -1;
        if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) return Fail(QSqlError::StatementError, what);
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &count)))
            return Fail(QSqlError::StatementError, "Unable to read the result");
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            SQLWCHAR name[256];
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(stmt_, c, name, 256, &length, &type, &size, &digits, &nullable)))
                return Fail(QSqlError::StatementError, "Unable to describe the result");
            // The driver reports the name's full length even when it cut the name to fit, so a
            // 300-character name must be read as the 255 that the buffer holds beside its
            // terminator. The field type is text because every value is fetched as text.
            record_.append(QSqlField(QString(reinterpret_cast<const QChar*>(name), std::clamp<int>(length, 0, 255)),
                                     QMetaType::fromType<QString>()));
        }
        // Stays -1 for a query, or when the driver gives no count. The link turns NOCOUNT on, so a
        // successful write may have no count either.
        SQLLEN rows = -1;
        if (count == 0 && SQL_SUCCEEDED(SQLRowCount(stmt_, &rows))) affected_ = rows;
        setSelect(count > 0);
        setActive(true);
        return true;
    }

    bool Text(SQLUSMALLINT c, QVariant& out) {
        std::optional<QString> text;
        if (!ReadOdbcText(stmt_, c, text)) return Fail(QSqlError::StatementError, "Unable to read a value");
        // A null cell becomes a null QVariant that still has the text type, matching the type
        // declared in the record.
        out = text ? QVariant(*text) : QVariant(QMetaType::fromType<QString>());
        return true;
    }

    // Must come straight after the failed call, since another call on the statement would replace
    // its records. With no statement handle the error is `what` alone.
    bool Fail(QSqlError::ErrorType type, const char* what) {
        setLastError(QSqlError({}, OdbcDiagnostics(SQL_HANDLE_STMT, stmt_, what), type));
        setActive(false);
        return false;
    }

    // Becomes null when the link is destroyed, so a query that outlives it finds no link instead
    // of a dangling pointer.
    QPointer<const OdbcLink> link_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    int generation_ = 0;
    QSqlRecord record_;
    std::vector<QVariant> row_;
    SQLLEN affected_ = -1;
};

} // namespace

// Only stores the login and the timeouts (in seconds); nothing connects before open().
OdbcLink::OdbcLink(QString dataSource, QString user, QString password, int loginTimeoutSeconds,
                   int connectionTimeoutSeconds, QObject* parent)
    : QSqlDriver(parent), dataSource_(std::move(dataSource)), user_(std::move(user)), password_(std::move(password)),
      loginTimeout_(loginTimeoutSeconds), connectionTimeout_(connectionTimeoutSeconds) {}

OdbcLink::~OdbcLink() {
    close();
}

// Ignores Qt's arguments: the login comes from the constructor. The timeouts go before Connect
// because the login timeout must be set by then, and NOCOUNT after it because it needs a session.
// The link counts as open only once all steps have succeeded.
bool OdbcLink::open(const QString&, const QString&, const QString&, const QString&, int, const QString&) {
    close();
    openFailure_.clear();
    if (!AllocateHandles()) return false;
    SetTimeouts();
    if (!Connect() || !SetNoCount()) return false;
    setOpen(true);
    setOpenError(false);
    return true;
}

// For failures before a connection exists. The records are copied before FreeHandles, as they
// vanish with their handle.
bool OdbcLink::FailOpen(short handleType, void* handle, const char* what) {
    // The driver's own words: they name the user at most, never the password.
    openFailure_ = OdbcRecords(handleType, handle);
    setLastError(QSqlError({}, OdbcDiagnostics(handleType, handle, what), QSqlError::ConnectionError));
    setOpenError(true);
    FreeHandles();
    return false;
}

// For failures after the login. ODBC does not free a connection handle that is still connected,
// and close() would not disconnect it because isOpen() is still false. The caller passes the error
// as text and fills openFailure_ first, since disconnecting clears the records.
bool OdbcLink::FailConnected(const QString& error) {
    SQLDisconnect(dbc_);
    setLastError(QSqlError({}, error, QSqlError::ConnectionError));
    setOpenError(true);
    FreeHandles();
    return false;
}

bool OdbcLink::AllocateHandles() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
        env_ = nullptr;
        return FailOpen(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "Unable to allocate an ODBC environment");
    }
    // The version must be declared before a connection is allocated; without it the driver manager
    // refuses the allocation with a sequence error.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
        dbc_ = nullptr;
        return FailOpen(SQL_HANDLE_ENV, env_, "Unable to allocate an ODBC connection");
    }
    return true;
}

// The login timeout bounds the login; the connection timeout bounds the calls on the link itself (the autocommit
// switch, commit, rollback) as the query timeout bounds statements, on a driver that takes no timeout in its
// data source. FreeTDS bounds those calls by the data source's Timeout, and reports this one back all the same.
void OdbcLink::SetTimeouts() {
    // The number itself travels in the pointer argument. The results of both calls are not
    // checked, so a driver that refuses a timeout can still connect.
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout_)),
                      SQL_IS_UINTEGER);
    SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connectionTimeout_)), SQL_IS_UINTEGER);
}

// Wide, so any text of the login reaches the driver as it is (the narrow form would go through the locale's
// code page). No user (integrated security) goes as no argument at all.
bool OdbcLink::Connect() {
    std::u16string dsn = Utf16(dataSource_), user = Utf16(user_), password = Utf16(password_);
    const bool login = !user_.isEmpty();
    const SQLRETURN rc =
        SQLConnectW(dbc_, Wide(dsn), static_cast<SQLSMALLINT>(dsn.size()), login ? Wide(user) : nullptr,
                    static_cast<SQLSMALLINT>(login ? user.size() : 0), login ? Wide(password) : nullptr,
                    static_cast<SQLSMALLINT>(login ? password.size() : 0));
    // Clears the local copy only; password_ stays for the next open(). No ODBC call is made here,
    // so the records of a failed login are still there for FailOpen.
    std::fill(password.begin(), password.end(), u'\0');
    if (!SQL_SUCCEEDED(rc)) return FailOpen(SQL_HANDLE_DBC, dbc_, "Unable to connect");
    return true;
}

// Row counts left unread can stop SQL Server from running the rest of a batch.
bool OdbcLink::SetNoCount() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
        // Read before disconnecting, which clears the connection's diagnostic records.
        const QString error = OdbcDiagnostics(SQL_HANDLE_DBC, dbc_, "Unable to allocate a statement");
        openFailure_ = OdbcRecords(SQL_HANDLE_DBC, dbc_);
        return FailConnected(error);
    }
    std::u16string nocount = u"SET NOCOUNT ON";
    const SQLRETURN set = SQLExecDirectW(stmt, Wide(nocount), static_cast<SQLINTEGER>(nocount.size()));
    if (set != SQL_NO_DATA && !SQL_SUCCEEDED(set)) {
        const QString error = OdbcDiagnostics(SQL_HANDLE_STMT, stmt, "Unable to set NOCOUNT");
        // Copied before the statement handle that holds them is freed.
        openFailure_ = OdbcRecords(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return FailConnected(error);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return true;
}

void OdbcLink::close() {
    if (isOpen()) {
        SQLDisconnect(dbc_);
        // Disconnecting drops the connection's statements. With the count going from 3 to 4, a
        // result holding 3 no longer frees its handle, even after the link has been opened again.
        ++generation_;
    }
    FreeHandles();
    setOpen(false);
    setOpenError(false);
}

// The connection goes before its environment, which ODBC will not free while it still has
// connections. Clearing both pointers lets this run again without freeing twice.
void OdbcLink::FreeHandles() {
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = env_ = nullptr;
}

// Named placeholders are not claimed, so Qt rewrites :names to '?' before prepare sees the text.
bool OdbcLink::hasFeature(DriverFeature feature) const {
    switch (feature) {
    case PreparedQueries:
    case PositionalPlaceholders:
    case Unicode:
        return true;
    default:
        return false; // transactions run on the handle (NativeStatement.h), not through Qt
    }
}

QSqlResult* OdbcLink::createResult() const {
    return new OdbcLinkResult(this);
}

QVariant OdbcLink::handle() const {
    return QVariant(QMetaType::fromType<void*>(), &dbc_);
}

// Null for any other driver; NativeStatement's functions use that to tell whether the link is an
// ODBC one.
void* OdbcConnectionHandle(const QSqlDatabase& db) {
    const auto* link = qobject_cast<const OdbcLink*>(db.driver());
    return link ? link->ConnectionHandle() : nullptr;
}

// Records are numbered from 1 and read until one is not there; a null handle gives an empty list.
// Reading does not remove them, so FailOpen can read the same handle twice.
QList<OdbcRecord> OdbcRecords(short handleType, void* handle) {
    QList<OdbcRecord> records;
    for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[SQL_MAX_MESSAGE_LENGTH];
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(handleType, handle, record, state, &native, message, SQL_MAX_MESSAGE_LENGTH, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        // The length is that of the full message even when it was cut, so it is limited to what
        // the buffer holds before its terminator. The state is always five characters.
        records.append({QString(reinterpret_cast<const QChar*>(state), 5), static_cast<int>(native),
                        QString(reinterpret_cast<const QChar*>(message),
                                std::clamp<qsizetype>(length, 0, SQL_MAX_MESSAGE_LENGTH - 1))
                            .trimmed()});
    }
    return records;
}

// The driver's messages come first and `what` last, joined by spaces: "Login failed. Unable to
// connect". With no records, only `what` remains.
QString OdbcDiagnostics(short handleType, void* handle, const char* what) {
    QStringList messages;
    for (const OdbcRecord& r : OdbcRecords(handleType, handle))
        messages << r.message;
    messages << QString::fromLatin1(what);
    return messages.join(u' ');
}
