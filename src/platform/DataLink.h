#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <stdexcept>

// The data-link file (Petisco.UDL): an OLE DB init string that names the engine and the login.

class DataLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the init string of a data-link file: UTF-16LE with BOM as Windows writes it, or UTF-8 / ANSI;
// the "[oledb]" header and ";" comment lines are skipped. Raises DataLinkError when missing or empty.
QString ReadDataLinkFile(const QString& path);

// Splits "Name=Value;Name='Va;lue'" into properties keyed by lower-case name. Raises on malformed text.
QMap<QString, QString> ParseInitString(const QString& initString);

// Seconds a statement on the SQL Server path may wait for the server (FreeTDS) before it fails.
inline constexpr int kQueryTimeoutSeconds = 3;

struct ConnectionPlan {
    enum class Engine { SqlServer, Sqlite };
    Engine engine = Engine::Sqlite;
    QString sqliteFile;     // Sqlite: the database file, as given (relative to the working directory)
    QString odbcConnection; // SqlServer: the full ODBC connection string, login included
    QString driver;         // SqlServer: the ODBC driver chosen
    int loginTimeoutSeconds = 15;
};

// Turns the init string into a connection plan, choosing the first SQL Server ODBC driver of
// installedDrivers (Microsoft's 18, then 17, then FreeTDS). Raises DataLinkError for an unknown
// provider or a missing driver; no message ever holds the password.
ConnectionPlan PlanConnection(const QString& initString, const QStringList& installedDrivers);

// The ODBC driver names registered with the driver manager, plus "FreeTDS" when its library exists unregistered.
QStringList InstalledOdbcDrivers();

// Braces an ODBC attribute value when it needs it ("{" + value with "}" doubled + "}").
QString OdbcValue(const QString& value);
