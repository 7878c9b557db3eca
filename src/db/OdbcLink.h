#pragma once
#include <QList>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>

// One diagnostic record of an ODBC handle: its SQLSTATE, the server's or driver's native error number and the
// message as the driver wrote it.
struct OdbcRecord {
    QString state;
    int native = 0;
    QString message;
};

// The link to SQL Server through ODBC, as a Qt SQL driver of our own: it logs in with SQLConnect, the data source
// named (PrivateDataSource) and the user and password as arguments of their own, so no login value is ever read
// as part of a connection string. Qt's own ODBC driver only logs in with a connection string.
//
// Added with QSqlDatabase::addDatabase(driver, name); open() connects, putting the link in NOCOUNT mode.
// handle() gives the connection handle (a QVariant of type "void*") for NativeStatement and the transactions,
// which run on it directly; a QSqlQuery on the link runs through ODBC too (forward only, values read as text).
class OdbcLink final : public QSqlDriver {
    Q_OBJECT
public:
    // The data source's name, the login, the login timeout and the timeout of the calls on the link, in seconds.
    OdbcLink(QString dataSource, QString user, QString password, int loginTimeoutSeconds, int connectionTimeoutSeconds,
             QObject* parent = nullptr);
    ~OdbcLink() override;

    // The arguments are not used: what the link opens is given to the constructor.
    bool open(const QString& db, const QString& user, const QString& password, const QString& host, int port,
              const QString& options) override;
    void close() override;
    bool hasFeature(DriverFeature feature) const override;
    QSqlResult* createResult() const override;
    QVariant handle() const override;

    // The connection handle while open, else null.
    void* ConnectionHandle() const { return isOpen() ? dbc_ : nullptr; }
    // Counts the links closed: a statement handle made before the last close is gone with its link.
    int Generation() const { return generation_; }
    // The diagnostic records of the last open that failed; empty after one that succeeded.
    const QList<OdbcRecord>& OpenFailure() const { return openFailure_; }

private:
    // The steps of open, each false (with the error set and the handles freed) when it fails.
    bool AllocateHandles();
    void SetTimeouts();
    bool Connect();
    bool SetNoCount();
    // The failure of a step before the login: the handle's records kept and the handles freed.
    bool FailOpen(short handleType, void* handle, const char* what);
    // The failure of a step after the login, whose records were read before: the link disconnected and freed.
    bool FailConnected(const QString& error);
    void FreeHandles();

    QString dataSource_, user_, password_;
    int loginTimeout_, connectionTimeout_;
    void* env_ = nullptr;
    void* dbc_ = nullptr;
    int generation_ = 0;
    QList<OdbcRecord> openFailure_;
};

// The connection handle of an open OdbcLink beneath `db`; null for any other link.
void* OdbcConnectionHandle(const QSqlDatabase& db);

// The diagnostic records of an ODBC handle (handleType as SQL_HANDLE_*), in order.
QList<OdbcRecord> OdbcRecords(short handleType, void* handle);

// The driver's messages for an ODBC handle (handleType as SQL_HANDLE_*), as the server wrote them, followed by
// what was being done.
QString OdbcDiagnostics(short handleType, void* handle, const char* what);
