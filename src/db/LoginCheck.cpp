#include "db/LoginCheck.h"

#include "platform/DataLink.h"
#include "platform/DataLinkReport.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace {

// SQL Server's refusals of a login: failed, untrusted domain, account disabled, locked out, password expired,
// password must be changed.
constexpr int kLoginRefusals[] = {18456, 18452, 18470, 18486, 18487, 18488};
// FreeTDS's client errors for a server it could not reach or that went away during the login: connection failed,
// read failed, write failed, server unavailable, server name not in its configuration, unknown host, unexpected
// end of the connection.
constexpr int kFreeTdsNetworkErrors[] = {20002, 20004, 20006, 20009, 20012, 20013, 20017};
// FreeTDS's "Adaptive Server connection failed": the server was reached, but the connection was not made. On a
// link that asks for encryption it is the TLS step that failed (a certificate refused, or no encryption offered).
constexpr int kFreeTdsConnectionFailed = 20002;
// The network library's own timeout (WAIT_TIMEOUT), which Microsoft's driver reports under 08001/08S01.
constexpr int kNetworkTimeout = 258;

template <size_t N> bool Among(int value, const int (&list)[N]) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool IsNetworkState(const QString& state) {
    return state == u"08001"_qs || state == u"08S01"_qs;
}

QString Detail(const QList<OdbcRecord>& records) {
    QStringList messages;
    for (const OdbcRecord& r : records)
        if (!r.message.isEmpty()) messages << r.message;
    return messages.join(u' ');
}

LoginCheck CheckSqlite(const ConnectionPlan& plan, LoginCheck check) {
    const QFileInfo file(plan.sqliteFile);
    if (!file.exists()) {
        check.problem = LoginProblem::FileMissing;
        check.detail = QStringLiteral("%1 does not exist").arg(plan.sqliteFile);
        return check;
    }
    if (!file.isFile()) {
        check.problem = LoginProblem::NotADatabase;
        check.detail = QStringLiteral("%1 is not a file").arg(plan.sqliteFile);
        return check;
    }
    // Opened read-only and never created: a look at the kitchen leaves no journal or WAL file behind.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(plan.sqliteFile).constData(), &raw,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* raw_statement = nullptr;
    int rc = opened;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db.get(), 2000);
        rc = sqlite3_prepare_v2(db.get(),
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('pedidos', "
                                "'pedidosext')",
                                -1, &raw_statement, nullptr);
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement, sqlite3_finalize);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
        if (sqlite3_column_int(statement.get(), 0) < 2) {
            check.problem = LoginProblem::NoKitchenTables;
            check.detail = QStringLiteral("%1 has no tables pedidos and pedidosext").arg(plan.sqliteFile);
        }
        return check;
    }
    const int code = db ? sqlite3_extended_errcode(db.get()) & 0xFF : rc;
    check.problem = code == SQLITE_NOTADB ? LoginProblem::NotADatabase : LoginProblem::Other;
    check.detail = db ? QString::fromUtf8(sqlite3_errmsg(db.get())) : QString::fromUtf8(sqlite3_errstr(rc));
    return check;
}

LoginCheck CheckSqlServer(const ConnectionPlan& plan, LoginCheck check) {
    check.timeoutSeconds = plan.loginTimeoutSeconds;
    check.encrypted = plan.encrypted;
    check.certificateChecked = plan.certificateChecked;
    QString dataSource;
    try {
        dataSource = PrivateDataSource(plan);
    } catch (const DataLinkError& e) {
        check.problem = LoginProblem::BadSettings;
        check.detail = QString::fromUtf8(e.what());
        return check;
    }
    OdbcLink link(dataSource, plan.user, plan.password, plan.loginTimeoutSeconds, kQueryTimeoutSeconds);
    if (link.open({}, {}, {}, {}, 0, {})) {
        link.close();
        return check;
    }
    check.problem = ClassifyOdbcFailure(link.OpenFailure(), plan.encrypted);
    check.detail = Detail(link.OpenFailure());
    if (check.detail.isEmpty()) check.detail = link.lastError().text();
    return check;
}

} // namespace

LoginProblem ClassifyOdbcFailure(const QList<OdbcRecord>& records, bool encrypted) {
    const auto any = [&records](auto test) { return std::any_of(records.begin(), records.end(), test); };
    if (encrypted && any([](const OdbcRecord& r) {
            return r.native == kFreeTdsConnectionFailed || r.message.contains(u"certificate"_qs, Qt::CaseInsensitive) ||
                   r.message.contains(u"SSL Provider"_qs, Qt::CaseInsensitive);
        }))
        return LoginProblem::CertificateRefused;
    if (any([](const OdbcRecord& r) {
            return r.native == 4060 || r.message.contains(u"Cannot open database"_qs, Qt::CaseInsensitive);
        }))
        return LoginProblem::DatabaseMissing;
    if (any([](const OdbcRecord& r) { return r.state == u"28000"_qs || Among(r.native, kLoginRefusals); }))
        return LoginProblem::LoginRefused;
    if (any([](const OdbcRecord& r) {
            return (IsNetworkState(r.state) && r.native != 0 && r.native != kNetworkTimeout) ||
                   Among(r.native, kFreeTdsNetworkErrors);
        }))
        return LoginProblem::ServerNotFound;
    if (any([](const OdbcRecord& r) {
            return r.state == u"HYT00"_qs || r.state == u"HYT01"_qs || r.native == kNetworkTimeout;
        }))
        return LoginProblem::Timeout;
    if (any([](const OdbcRecord& r) { return IsNetworkState(r.state); })) return LoginProblem::ServerNotFound;
    return LoginProblem::Other;
}

QString CertificateRefusedText() {
    // No quote or bracket: the log's scrub keeps it whole.
    return QStringLiteral("The encrypted link to the server was not made: the server's certificate was refused, or "
                          "the server offers no encryption. Two ways on: tick Trust Server Certificate in the data "
                          "link with fornalha --data-link, or install the authority that signed the server's "
                          "certificate on this station: its .crt file in /usr/local/share/ca-certificates, then "
                          "update-ca-certificates");
}

bool IsCertificateRefusal(const QString& error) {
    return error.contains(CertificateRefusedText());
}

LoginCheck CheckLogin(const QString& initString) {
    LoginCheck check;
    ConnectionPlan plan;
    try {
        plan = PlanConnection(initString, InstalledOdbcDrivers());
    } catch (const DataLinkError& e) {
        check.problem = LoginProblem::BadSettings;
        check.detail = QString::fromUtf8(e.what());
        return check;
    }
    check.where = DescribeConnection(initString, plan);
    return plan.engine == ConnectionPlan::Engine::Sqlite ? CheckSqlite(plan, std::move(check))
                                                         : CheckSqlServer(plan, std::move(check));
}
