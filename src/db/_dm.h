#pragma once
#include <atomic>
#include "db/DatabaseError.h"
#include "db/NativeStatement.h"
#include "db/SqliteFunctions.h"
#include "db/StatementCatalogue.h"
#include "platform/DataLink.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class TDataSet;
class TTransaction;

// The one connection `cn` to the kitchen database, named by the data-link file. It belongs to the thread
// that opens it: every statement on it runs there.
class TConnection {
public:
    TConnection();
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Opens the database the data-link file names; raises DatabaseError (never holding the password).
    void Open(const QString& dataLinkPath);
    // Opens with an init string instead of a file (tests, tools).
    void OpenInitString(const QString& initString);
    void Close();
    bool Connected() const;
    bool IsSqlite() const { return plan_.engine == ConnectionPlan::Engine::Sqlite; }
    // For the opens after it: an SQLite file opened read-only with its journal mode left as it is, so that looking
    // at a kitchen changes no byte of it (a station check). SQL Server's link is not affected.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // The database handle for the next statement, reopened when an earlier failure closed it.
    QSqlDatabase Database();
    // A statement failed: the link may be dead, so drop it and reopen before the next statement. What an open
    // transaction wrote is rolled back first, and the link is put back in autocommit mode before it closes.
    void Invalidate();
    // A TTransaction is open on this connection.
    bool InTransaction() const { return groupDepth_ > 0; }
    // The program is stopping: a link that has to be made again is not (its statement fails at once), and work
    // nobody will see is left out. Safe from any thread.
    void BeginClose() { closing_.store(true); }
    bool Closing() const { return closing_.load(); }

private:
    friend class TDataSet;
    friend class TTransaction;
    void Connect();
    // The transaction groups (TTransaction), counted: only the outermost begins and commits on the link.
    void BeginGroup();
    void CommitGroup();
    void RollbackGroup() noexcept;
    // Rolls back the link's open transaction, if any, leaving it in autocommit mode; false when that failed.
    bool AbandonTransaction() noexcept;
    // Raises when a failure rolled back the open group: nothing more may run in it.
    void CheckGroup() const;
    // Prepared statements belong to one open link: they are released before it closes.
    void ReleasePrepared();
    void Attach(TDataSet* user) { users_.push_back(user); }
    void Detach(TDataSet* user) { std::erase(users_, user); }

    QString name_;
    ConnectionPlan plan_;
    bool configured_ = false;
    bool readOnly_ = false;
    std::atomic<bool> closing_{false};
    std::vector<TDataSet*> users_;
    int groupDepth_ = 0;
    bool linkInTransaction_ = false; // the link has our transaction open
    bool groupFailed_ = false;       // rolled back by a failure while a group is still open
};

// Statements that take effect together or not at all on one connection:
//
//     TTransaction tx(dm.cn);
//     dm.q_delpedido.ExecSQL();
//     dm.q_delpedidomon.ExecSQL();
//     tx.Commit();
//
// Destroyed without Commit() (an exception on the way), it rolls back. One made while another is open on the
// same connection joins it: only the outermost begins and commits, and a part rolled back undoes the whole.
// A statement with several texts runs in one of its own, so it joins a caller's the same way. When a statement
// in it fails, the transaction is rolled back and the link dropped at once; until the outermost one ends,
// every further statement and Commit() raise DatabaseError without touching the database.
class TTransaction {
public:
    // Begins, or joins the transaction open on `cn`; raises DatabaseError when it cannot begin.
    explicit TTransaction(TConnection& cn);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    // Makes the work lasting (the outermost) or hands it on to the outer transaction. Raises DatabaseError, with
    // everything rolled back, when it cannot.
    void Commit();
    // Undoes everything of the transaction now, the outer one's work included.
    void Rollback() noexcept;

private:
    TConnection& cn_;
    bool open_ = true;
};

// One named statement with its parameters and, for a query, the static snapshot of its result.
class TDataSet {
    friend class TConnection;

public:
    TDataSet(TConnection& cn, const StatementDef& def);
    // A statement whose text is set at run time (q_usertable).
    TDataSet(TConnection& cn, QString name);
    ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    const QString& Name() const { return name_; }
    const QString& SQL() const { return text_; }
    void SetSQL(const QString& sqlServerText);

    void Bind(const QString& param, qint32 value) { params_[param] = value; }
    qint32 Param(const QString& param) const { return params_.value(param); }
    bool HasParam(const QString& param) const { return params_.contains(param); }

    void Open();
    void ExecSQL();
    void Close();
    bool Active() const { return active_; }

    bool Eof() const { return !active_ || row_ >= static_cast<int>(rows_.size()); }
    bool IsEmpty() const { return rows_.empty(); }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    void First() { row_ = 0; }
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves by a number of rows, stopping at the end (one past the last row) or at the first row.
    void MoveBy(int distance);
    // The current row's index (0 is the first; RecordCount() is past the end), and a jump to one.
    int RecNo() const { return row_; }
    void MoveTo(int row) { row_ = 0, MoveBy(row); }

    bool FindField(const QString& column) const { return ColumnIndex(column) >= 0; }

    // Typed reads of the current row; null reads as 0, empty text or the zero date-time.
    bool IsNull(const QString& column) const;
    qint32 AsInteger(const QString& column) const;
    QString AsString(const QString& column) const;
    QString AsMemo(const QString& column) const { return AsString(column); }
    QDateTime AsDateTime(const QString& column) const;
    // Decimal in its shortest form with '.' as separator ("1", "0.5", "12.25"); empty when null.
    QString AsDecimal(const QString& column) const;

private:
    int ColumnIndex(const QString& column) const;
    const QVariant& Cell(const QString& column) const;
    // The statement's texts with the parameters they take, found once when the text is set.
    static std::vector<StatementText> Parse(const QStringList& texts);
    [[noreturn]] void Fail(const QString& error);
    void Run(bool keepRows);
    // Prepares one of the statement's texts on the open link, once; it is reused until the link closes.
    void Prepare(const QSqlDatabase& db, std::size_t index);
    void ReleasePrepared() { prepared_.clear(); }

    TConnection& cn_;
    QString name_;
    QString text_;
    std::vector<StatementText> sqlServer_, sqlite_;
    QMap<QString, qint32> params_;
    QStringList columns_;
    mutable QHash<QString, int> columnIndex_;
    std::vector<std::vector<QVariant>> rows_;
    int row_ = 0;
    bool active_ = false;
    std::vector<std::unique_ptr<NativeStatement>> prepared_;
};

// ZeroDateTime() and ParseSqliteDateTime(), how a null and an SQLite date-time read, are in db/SqliteFunctions.h.
// Shortest decimal text of a number given as text, integer or real (at most four decimals).
QString ShortestDecimal(const QVariant& value);

// The data module: the connection and the named statements of the data module.
class Tdm {
public:
    Tdm();

    TConnection cn;
    TDataSet q_pedidos, q_pedidosext, q_paginaext, q_paginaextcor, q_obs, q_onepedido, q_oneext, q_prodcolor, q_centros;
    TDataSet q_updstatus, q_ackstatus, q_updstatus_all, q_updobs, q_delpedido, q_delpedidomon, q_addesgot, q_delesgot, q_init,
        q_restart, q_restartmon;
    // Read in a status action's transaction, before its write, so the action can be taken back.
    TDataSet q_linestatus, q_orderstatus;
    TDataSet q_usertable;

    // Adds pedidos.urgente when it is missing; every error is ignored.
    void UpgradeSchema();
};
