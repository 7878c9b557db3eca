#include "db/_dm.h"

#include "db/LoginCheck.h"
#include "db/OdbcLink.h"
#include "db/StatementObserver.h"

#include <algorithm>

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <atomic>
#include <optional>
#include <utility>


namespace {

std::atomic<int> gConnectionSerial{0};

// Milliseconds an SQLite statement waits for another writer before it fails.
constexpr int kSqliteBusyTimeoutMs = 2000;

const char* const kGroupRolledBack = "The transaction was rolled back after an earlier failure";

QString ErrorText(const QSqlError& e) {
    QString t = e.text().trimmed();
    return t.isEmpty() ? u"Unknown database error"_qs : t;
}

} // namespace

// ---- TConnection -----------------------------------------------------------------------------

TConnection::TConnection() : name_(QStringLiteral("cn%1").arg(++gConnectionSerial)) {}

TConnection::~TConnection() {
    Close();
    if (QSqlDatabase::contains(name_)) QSqlDatabase::removeDatabase(name_);
}

void TConnection::Open(const QString& dataLinkPath) {
    QString init;
    try {
        init = ReadDataLinkFile(dataLinkPath);
    } catch (const DataLinkError& e) {
        throw DatabaseError(e.what());
    }
    OpenInitString(init);
}

void TConnection::OpenInitString(const QString& initString) {
    Close();
    try {
        plan_ = PlanConnection(initString, InstalledOdbcDrivers());
    } catch (const DataLinkError& e) {
        throw DatabaseError(e.what());
    }
    configured_ = true;
    Connect();
}

void TConnection::Connect() {
    if (!configured_) throw DatabaseError("The database connection is not configured");
    ReleasePrepared();
    if (QSqlDatabase::contains(name_)) QSqlDatabase::removeDatabase(name_);
    if (IsSqlite()) {
        if (!QFileInfo(plan_.sqliteFile).isFile())
            throw DatabaseError(QStringLiteral("The database file %1 does not exist").arg(plan_.sqliteFile).toStdString());
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name_);
        db.setDatabaseName(plan_.sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs) +
                             (readOnly_ ? u";QSQLITE_OPEN_READONLY"_qs : QString()));
        if (!db.open()) throw DatabaseError(ErrorText(db.lastError()).toStdString());
        try {
            // The SQLite renderings group, sort and order with what SQLite lacks (SqliteFunctions.h).
            InstallSqliteFunctions(db);
        } catch (const DatabaseError&) {
            db.close();
            throw;
        }
        QSqlQuery pragma(db);
        // WAL lets the point of sale and other monitors write while this one reads. It is the file's own lasting
        // mode, so a read-only look leaves it as it is.
        if (!readOnly_) pragma.exec(u"PRAGMA journal_mode=WAL"_qs);
        // A file that is not an SQLite database fails here rather than at the first statement.
        if (!pragma.exec(u"SELECT count(*) FROM sqlite_master"_qs)) {
            const QString err = ErrorText(pragma.lastError());
            pragma = QSqlQuery();
            db.close();
            throw DatabaseError(err.toStdString());
        }
        return;
    }
    // The link logs in through the private data source, the user and password handed over apart (see OdbcLink).
    QString dataSource;
    try {
        dataSource = PrivateDataSource(plan_);
    } catch (const DataLinkError& e) {
        throw DatabaseError(e.what());
    }
    auto* link = new OdbcLink(dataSource, plan_.user, plan_.password, plan_.loginTimeoutSeconds, kQueryTimeoutSeconds);
    QSqlDatabase db = QSqlDatabase::addDatabase(link, name_);
    if (!db.open()) {
        QString err = ErrorText(db.lastError());
        // A refused certificate says so, and how to go on, wherever the error is shown.
        if (ClassifyOdbcFailure(link->OpenFailure(), plan_.encrypted) == LoginProblem::CertificateRefused)
            err = CertificateRefusedText() + u". "_qs + err;
        db.close();
        throw DatabaseError(err.toStdString());
    }
}

void TConnection::ReleasePrepared() {
    for (TDataSet* user : users_) user->ReleasePrepared();
}

void TConnection::Close() {
    // A link never closes with our transaction open: ODBC may refuse to disconnect it, and a driver manager that
    // pools links would hand it on with autocommit off.
    AbandonTransaction();
    if (groupDepth_ > 0) groupFailed_ = true;
    ReleasePrepared();
    if (QSqlDatabase::contains(name_)) {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
}

bool TConnection::Connected() const {
    return QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen();
}

QSqlDatabase TConnection::Database() {
    if (!Connected()) {
        // While the program stops, a login that may wait its whole time limit on a server gone away is not tried.
        if (Closing())
            throw DatabaseError("The database link is closed and the monitor is stopping: not connected again");
        Connect();
    }
    return QSqlDatabase::database(name_, false);
}

void TConnection::Invalidate() { Close(); }

bool TConnection::AbandonTransaction() noexcept {
    if (!std::exchange(linkInTransaction_, false)) return true;
    if (!Connected()) return true; // it ended with the link
    return RollbackTransaction(QSqlDatabase::database(name_, false));
}

void TConnection::CheckGroup() const {
    if (groupDepth_ > 0 && groupFailed_) throw DatabaseError(kGroupRolledBack);
}

void TConnection::BeginGroup() {
    if (groupDepth_ > 0) { // joins the open one
        CheckGroup();
        ++groupDepth_;
        return;
    }
    const QSqlDatabase db = Database();
    try {
        BeginTransaction(db);
    } catch (const DatabaseError&) {
        Invalidate();
        throw;
    }
    linkInTransaction_ = true;
    groupDepth_ = 1;
    groupFailed_ = false;
}

void TConnection::CommitGroup() {
    if (groupDepth_ > 1) { // the outermost commits
        --groupDepth_;
        CheckGroup();
        return;
    }
    groupDepth_ = 0;
    if (std::exchange(groupFailed_, false)) throw DatabaseError(kGroupRolledBack);
    bool backInAutocommit = false;
    try {
        backInAutocommit = CommitTransaction(QSqlDatabase::database(name_, false));
    } catch (const DatabaseError&) {
        Invalidate(); // rolls back what the failed commit left open
        throw;
    }
    linkInTransaction_ = false;
    if (!backInAutocommit) Invalidate(); // committed, but the link is in a state nobody knows
}

void TConnection::RollbackGroup() noexcept {
    if (!AbandonTransaction()) Invalidate();
    if (groupDepth_ > 1) { // the outer transaction's work is gone too: it can only end
        --groupDepth_;
        groupFailed_ = true;
        return;
    }
    groupDepth_ = 0;
    groupFailed_ = false;
}

// ---- TTransaction ----------------------------------------------------------------------------

TTransaction::TTransaction(TConnection& cn) : cn_(cn) { cn_.BeginGroup(); }

TTransaction::~TTransaction() { Rollback(); }

void TTransaction::Commit() {
    if (!open_) throw std::logic_error("the transaction has already ended");
    open_ = false;
    cn_.CommitGroup();
}

void TTransaction::Rollback() noexcept {
    if (std::exchange(open_, false)) cn_.RollbackGroup();
}

// ---- value helpers ---------------------------------------------------------------------------

QString ShortestDecimal(const QVariant& value) {
    if (value.isNull()) return {};
    QString t;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        t = QString::number(value.toDouble(), 'f', 4);
        break;
    default:
        t = value.toString().trimmed();
        bool ok = false;
        if (t.toDouble(&ok); !ok) return t;
        // Exact text from the server (decimal as text): keep its digits, round only beyond four decimals.
        if (const qsizetype dot = t.indexOf(u'.'); dot >= 0 && t.size() - dot - 1 > 4)
            t = QString::number(t.toDouble(), 'f', 4);
        break;
    }
    if (t.contains(u'.')) {
        while (t.endsWith(u'0')) t.chop(1);
        if (t.endsWith(u'.')) t.chop(1);
    }
    if (t.startsWith(u'+')) t.remove(0, 1);
    if (t == u"-0"_qs || t.isEmpty()) t = u"0"_qs;
    if (t.startsWith(u'.')) t.prepend(u'0');
    if (t.startsWith(u"-."_qs)) t.insert(1, u'0');
    return t;
}

// ---- TDataSet --------------------------------------------------------------------------------

TDataSet::TDataSet(TConnection& cn, const StatementDef& def)
    : cn_(cn), name_(QString::fromUtf8(def.name)), text_(SqlServerText(def)), sqlServer_(Parse({text_})),
      sqlite_(Parse(SqliteTexts(def))) {
    cn_.Attach(this);
}

TDataSet::TDataSet(TConnection& cn, QString name) : cn_(cn), name_(std::move(name)) { cn_.Attach(this); }

TDataSet::~TDataSet() { cn_.Detach(this); }

void TDataSet::SetSQL(const QString& sqlServerText) {
    Close();
    ReleasePrepared();
    text_ = sqlServerText;
    sqlServer_ = Parse({text_});
    sqlite_ = Parse(SqliteTextsFor(sqlServerText));
}

std::vector<StatementText> TDataSet::Parse(const QStringList& texts) {
    std::vector<StatementText> out;
    for (const QString& sql : texts) out.push_back(StatementText::Parse(sql));
    return out;
}

void TDataSet::Fail(const QString& error) {
    cn_.Invalidate(); // releases every prepared statement before the link is dropped
    throw DatabaseError(error.toStdString());
}

void TDataSet::Open() {
    Close();
    Run(true);
    active_ = true;
}

void TDataSet::ExecSQL() {
    Close();
    Run(false);
}

void TDataSet::Close() {
    active_ = false;
    rows_.clear();
    columns_.clear();
    columnIndex_.clear();
    row_ = 0;
}

void TDataSet::Prepare(const QSqlDatabase& db, std::size_t index) {
    // Each text of a batch is prepared just before it first runs, so one that cannot be prepared (its table is
    // gone) fails where it would in a batch sent whole, after the earlier ones (which its transaction undoes).
    if (index < prepared_.size()) return;
    const StatementText& text = (cn_.IsSqlite() ? sqlite_ : sqlServer_)[index];
    std::unique_ptr<NativeStatement> statement;
    try {
        statement = NativeStatement::Prepare(db, text, kQueryTimeoutSeconds);
    } catch (const DatabaseError& e) {
        Fail(QString::fromUtf8(e.what()));
    }
    if (!statement) Fail(u"The database link does not give its own handle"_qs);
    prepared_.push_back(std::move(statement));
}

void TDataSet::Run(bool keepRows) {
    cn_.CheckGroup();
    // The SQLite rendering lists a statement's parts one by one, where the SQL Server text sends them as one
    // batch: a statement of several parts runs them in one transaction on either engine, so a part refused
    // half-way (a lock, a constraint, a trigger of the point of sale) undoes the parts before it.
    // A single write followed by reads of its outcome (q_ackstatus) has nothing to undo: it runs as it is.
    std::optional<TTransaction> whole;
    const auto writes = std::count_if(sqlite_.begin(), sqlite_.end(), [](const StatementText& part) {
        return !part.sql.trimmed().startsWith(u"SELECT"_qs, Qt::CaseInsensitive);
    });
    if (writes > 1) whole.emplace(cn_);
    const QSqlDatabase db = cn_.Database();
    const std::vector<StatementText>& texts = cn_.IsSqlite() ? sqlite_ : sqlServer_;
    std::vector<qint32> values;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Prepare(db, i);
        values.clear();
        for (const QString& name : texts[i].params) values.push_back(params_.value(name));
        StatementObserver::Notify(cn_);
        try {
            prepared_[i]->Execute(values, keepRows, columns_, rows_);
        } catch (const DatabaseError& e) {
            Fail(QString::fromUtf8(e.what()));
        }
    }
    if (whole) whole->Commit();
    row_ = 0;
}

void TDataSet::MoveBy(int distance) {
    const int count = static_cast<int>(rows_.size());
    row_ = std::clamp(row_ + distance, 0, count);
}

int TDataSet::ColumnIndex(const QString& column) const {
    // Field names are looked up once per result: every cell read after that is a hash lookup.
    if (const auto it = columnIndex_.constFind(column); it != columnIndex_.cend()) return *it;
    int found = -1;
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(column, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    columnIndex_.insert(column, found);
    return found;
}

const QVariant& TDataSet::Cell(const QString& column) const {
    const int c = ColumnIndex(column);
    if (c < 0) throw DatabaseError(QStringLiteral("%1: Field '%2' not found").arg(name_, column).toStdString());
    if (Eof()) throw DatabaseError(QStringLiteral("%1: no current record").arg(name_).toStdString());
    return rows_[row_][c];
}

bool TDataSet::IsNull(const QString& column) const { return Cell(column).isNull(); }

qint32 TDataSet::AsInteger(const QString& column) const {
    const QVariant& v = Cell(column);
    if (v.isNull()) return 0;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok) return static_cast<qint32>(n);
    return static_cast<qint32>(v.toString().trimmed().toDouble());
}

QString TDataSet::AsString(const QString& column) const {
    const QVariant& v = Cell(column);
    return v.isNull() ? QString() : v.toString();
}

QDateTime TDataSet::AsDateTime(const QString& column) const {
    const QVariant& v = Cell(column);
    if (v.isNull()) return ZeroDateTime();
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        return QDateTime(dt.date(), dt.time());
    }
    if (v.typeId() == QMetaType::QDate) return QDateTime(v.toDate(), QTime(0, 0));
    return ParseSqliteDateTime(v.toString());
}

QString TDataSet::AsDecimal(const QString& column) const { return ShortestDecimal(Cell(column)); }

// ---- Tdm -------------------------------------------------------------------------------------

Tdm::Tdm()
    : q_pedidos(cn, FindStatementDef("q_pedidos")), q_pedidosext(cn, FindStatementDef("q_pedidosext")),
      q_paginaext(cn, FindStatementDef("q_paginaext")), q_paginaextcor(cn, FindStatementDef("q_paginaextcor")),
      q_obs(cn, FindStatementDef("q_obs")), q_onepedido(cn, FindStatementDef("q_onepedido")),
      q_oneext(cn, FindStatementDef("q_oneext")), q_prodcolor(cn, FindStatementDef("q_prodcolor")),
      q_centros(cn, FindStatementDef("q_centros")), q_updstatus(cn, FindStatementDef("q_updstatus")),
      q_ackstatus(cn, FindStatementDef("q_ackstatus")),
      q_updstatus_all(cn, FindStatementDef("q_updstatus_all")), q_updobs(cn, FindStatementDef("q_updobs")),
      q_delpedido(cn, FindStatementDef("q_delpedido")), q_delpedidomon(cn, FindStatementDef("q_delpedidomon")),
      q_addesgot(cn, FindStatementDef("q_addesgot")), q_delesgot(cn, FindStatementDef("q_delesgot")),
      q_init(cn, FindStatementDef("q_init")), q_restart(cn, FindStatementDef("q_restart")),
      q_restartmon(cn, FindStatementDef("q_restartmon")), q_linestatus(cn, FindStatementDef("q_linestatus")),
      q_orderstatus(cn, FindStatementDef("q_orderstatus")), q_usertable(cn, u"q_usertable"_qs) {}

void Tdm::UpgradeSchema() {
    try {
        q_usertable.Close();
        q_usertable.SetSQL(u"SELECT TOP 1 * FROM pedidos"_qs);
        q_usertable.Open();
        if (!q_usertable.FindField(u"urgente"_qs)) {
            q_usertable.Close();
            q_usertable.SetSQL(u"ALTER TABLE pedidos ADD urgente int not NULL default 0"_qs);
            try {
                q_usertable.ExecSQL();
            } catch (const std::exception&) {
                // No right to alter the table, or another monitor added it first: the board works without it.
            }
        }
    } catch (const std::exception&) {
        // A missing table or a lost connection: start-up goes on and the refresh reports it.
    }
    q_usertable.Close();
}
