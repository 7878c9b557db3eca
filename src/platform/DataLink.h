#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <utility>

// The data-link file (Petisco.UDL): an OLE DB init string that names the engine and the login.

class DataLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the init string of a data-link file: UTF-16LE with BOM as Windows writes it, or UTF-8 / ANSI;
// the "[oledb]" header and ";" comment lines are skipped. Raises DataLinkError when missing or empty, and when it is
// not a regular file or is larger than a data link can be (see ReadStationFile).
QString ReadDataLinkFile(const QString& path);

// Splits "Name=Value;Name='Va;lue'" into properties keyed by lower-case name; of a name given twice the first
// counts. Raises on malformed text.
QMap<QString, QString> ParseInitString(const QString& initString);

// The same properties in the order written, each name as written (trimmed), a name given twice included.
QList<std::pair<QString, QString>> ParseInitStringInOrder(const QString& initString);

// Whether an init string's properties (ParseInitString) ask for an encrypted link: "Use Encryption for Data", else
// "Encrypt", saying True, Yes, Mandatory or Strict.
bool AsksForEncryption(const QMap<QString, QString>& properties);
// Whether they take the server's certificate as it is: "Trust Server Certificate", else "TrustServerCertificate",
// saying True or Yes.
bool TrustsServerCertificate(const QMap<QString, QString>& properties);
// Whether a property's name is one of those of AsksForEncryption, or of TrustsServerCertificate (any case).
bool IsEncryptionProperty(const QString& name);
bool IsTrustProperty(const QString& name);
// Whether a value of those properties says yes.
bool SaysYes(const QString& value);

// Seconds a statement on the SQL Server path may wait for the server (FreeTDS) before it fails.
inline constexpr int kQueryTimeoutSeconds = 3;

struct ConnectionPlan {
    enum class Engine { SqlServer, Sqlite };
    Engine engine = Engine::Sqlite;
    QString sqliteFile; // Sqlite: the database file, as given (relative to the working directory)
    QString driver;     // SqlServer: the ODBC driver chosen
    // SqlServer: the attributes of the private data source the link opens (driver, server, port, database and
    // the driver's settings), in the order they are written. The login is never among them.
    QList<std::pair<QString, QString>> dataSource;
    // SqlServer: the login, handed to the driver as arguments of their own; both empty with integrated security.
    QString user, password;
    int loginTimeoutSeconds = 15;
    // SqlServer: whether the data link asks for an encrypted link ("Use Encryption for Data" or "Encrypt"), and
    // whether the server's certificate is then checked against the system's authorities (not when the data link
    // says "Trust Server Certificate").
    bool encrypted = false;
    bool certificateChecked = false;
    // SqlServer on FreeTDS with the certificate checked: the server's section of the private freetds.conf (host,
    // port or instance, encryption, the authorities' file and the host name check), the only place FreeTDS reads
    // an authorities' file from; the data source names it as its Servername. Empty otherwise.
    QList<std::pair<QString, QString>> freeTdsServer;
};

// The system's bundle of certificate authorities (Debian's ca-certificates), against which FreeTDS checks a
// server's certificate.
inline constexpr char kSystemCertificateAuthorities[] = "/etc/ssl/certs/ca-certificates.crt";

// Turns the init string into a connection plan, choosing the first SQL Server ODBC driver of
// installedDrivers (Microsoft's 18, then 17, then FreeTDS). Encryption as the data link asks: FreeTDS's
// "Encryption = require", Microsoft's "Encrypt = yes", the certificate checked unless trusted. Raises DataLinkError for an unknown
// provider, a missing driver, or a server, port or database that an ODBC data source cannot hold
// as it is (see DataSourceSection); no message ever holds the password.
ConnectionPlan PlanConnection(const QString& initString, const QStringList& installedDrivers);

// The ODBC driver names registered with the driver manager, plus "FreeTDS" when its library exists unregistered.
// Points the driver manager at the private odbc.ini first (see PrivateOdbcIni).
QStringList InstalledOdbcDrivers();

// The plan's data source as a section of an odbc.ini: "[name]" and one "Key = value" line per attribute. Raises
// DataLinkError for a value the driver manager would not read back as it is: one holding a line break or another
// control character (it could start a key or a section of its own), with spaces at its edges (they are trimmed)
// or too long for one line.
QByteArray DataSourceSection(const QString& name, const ConnectionPlan& plan);

// The private odbc.ini: a file only this user may read (0600), in a folder of its own (0700) under
// PrivateFolderBase, removed when the program exits (one that a program killed by a signal left behind is removed
// by the next program to make its own; RemovePrivateOdbcFolder for a program that ends without its exit handlers).
// The ODBCINI variable points the driver manager and the driver at it (FREETDSCONF FreeTDS at the folder's
// freetds.conf) from the first call of this function or InstalledOdbcDrivers() on, which must come before any
// other ODBC call. Raises DataLinkError when the folder cannot be made.
QString PrivateOdbcIni();

// Where the private folders go, never a folder other users share: the runtime folder when it is this user's own
// (0700), else "fornalha" (made 0700) under the user's state folder (stateHome, else home's .local/state, made when
// missing), which must be this user's and writable by no one else. Raises DataLinkError when there is none.
QByteArray PrivateFolderBase(const QByteArray& runtimeDir, const QByteArray& stateHome, const QByteArray& home);

// Removes the private folder and its files at once, for a program that ends without its exit handlers (_Exit).
void RemovePrivateOdbcFolder();
// The private folder's path once made (empty before), and the files it may hold: a signal handler that ends the
// program removes them with no lock and no allocation.
QByteArray PrivateOdbcFolderPath();
inline constexpr const char* kPrivateFolderFiles[] = {"/odbc.ini", "/odbc.ini.new", "/freetds.conf",
                                                      "/freetds.conf.new"};

// Makes the private odbc.ini's folder and sets ODBCINI, as the first call of PrivateOdbcIni() does, without
// raising: a folder that cannot be made is reported by the later calls. The program calls it first thing, on its
// only thread: setting a variable while other threads read the environment can crash them, and every later call
// finds it set and sets nothing.
void PreparePrivateOdbcIni();

// Writes the plan's data source to the private odbc.ini (and its FreeTDS server to the private freetds.conf) and
// returns its name, for SQLConnect. Each distinct data source gets a name of its own, derived from its attributes,
// and is never rewritten with other values: the driver manager keeps what it read of a data source for a while.
// Before every connection the folder and files are checked: a folder of this user's with mode 0700 holding regular
// files of this user's, mode 0600, one link each, holding what was written; a file that is not so is written again
// (and a wider folder mode taken back), while a folder replaced by a link or another user's folder refuses the
// connection. Raises DataLinkError for that, as DataSourceSection does, or when a file cannot be written.
QString PrivateDataSource(const ConnectionPlan& plan);
