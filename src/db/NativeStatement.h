#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// A statement text with named :parameters: the names in order of occurrence (a name used twice is listed
// twice) and the same text with a '?' for each occurrence, as ODBC takes it.
struct StatementText {
    QString sql;
    QStringList params;
    QString positional;

    static StatementText Parse(const QString& sql);
};

// One statement prepared once on an open link and run many times through the engine's own interface
// (SQLite's C API, ODBC's) beneath the Qt connection that owns the link. Its integer parameters are bound
// once to buffers of its own, so a run only stores the values and executes: SQLite keeps the compiled
// statement, and the ODBC driver can reuse the server's prepared handle instead of preparing again.
// It must be destroyed before the link closes. Failures raise DatabaseError with the engine's own text.
class NativeStatement {
public:
    virtual ~NativeStatement() = default;

    // Runs with `values` given to its parameters in the order they appear in the text. With keepRows, the
    // first result that has columns is read whole into `columns` and `rows`, typed as Qt's drivers type them
    // with high precision (null cells are null QVariants; whole numbers qlonglong or int; dates and times
    // QDateTime, QDate or QTime; SQLite's reals double, ODBC's exact and real numbers their text; the rest
    // text or bytes). Later results of a batch are passed over, and a statement of it that fails raises.
    virtual void Execute(const std::vector<qint32>& values, bool keepRows, QStringList& columns,
                         std::vector<std::vector<QVariant>>& rows) = 0;

    // Prepares a text on the link of `db`; null when the link is neither an SQLite nor an ODBC one.
    // queryTimeoutSeconds applies to ODBC statements.
    static std::unique_ptr<NativeStatement> Prepare(const QSqlDatabase& db, const StatementText& text,
                                                    int queryTimeoutSeconds);
};

struct sqlite3;
// The SQLite handle beneath a Qt connection of Qt's SQLite driver; null for any other link.
sqlite3* SqliteConnectionHandle(const QSqlDatabase& db);

// Registers on the SQLite link beneath `db` the collation and the function its statements' SQLite renderings use
// (SqliteFunctions.h); raises DatabaseError when SQLite refuses, or when `db` gives no SQLite handle.
void InstallSqliteFunctions(const QSqlDatabase& db);

// The transaction of the link beneath a Qt connection, through the engine's own interface: SQLite's BEGIN
// IMMEDIATE (the write lock is taken at the start, so a transaction never fails half-way for want of it), COMMIT
// and ROLLBACK; ODBC's autocommit switch and SQLEndTran on the connection handle. Failures raise DatabaseError
// with the engine's own text; the caller then rolls back and drops the link.
void BeginTransaction(const QSqlDatabase& db);
// Commits the open transaction and puts the link back in autocommit mode. Raises when the commit failed (the
// transaction is still open); false when it committed but the link could not be put back (it must be dropped).
bool CommitTransaction(const QSqlDatabase& db);
// Rolls back what is open and puts the link back in autocommit mode; false when the link could not be told.
bool RollbackTransaction(const QSqlDatabase& db) noexcept;
