#pragma once
#include "db/OdbcLink.h"

#include <QList>
#include <QString>

// Trying a data link's connection once, as the monitor would open it, and saying in a word what went wrong.

enum class LoginProblem {
    None,            // the connection opened
    BadSettings,     // the init string cannot be planned (unknown provider, no driver, a port that is no number...)
    ServerNotFound,  // no server answers at that name, instance or port
    LoginRefused,    // the server refused the user or the password
    DatabaseMissing, // the login worked, but the database is not there or not open to the user
    Timeout,         // the server did not answer within the login timeout
    CertificateRefused, // the encrypted link was not made: the server's certificate was refused (or it offers no
                        // encryption)
    FileMissing,     // SQLite: the database file does not exist
    NotADatabase,    // SQLite: the file is not an SQLite database
    NoKitchenTables, // SQLite: a database without the kitchen's tables
    Other,           // anything else: the detail says what
};

struct LoginCheck {
    LoginProblem problem = LoginProblem::None;
    // The driver's or the library's own words (never the password); empty when the connection opened.
    QString detail;
    // Where the connection went, for the log (DescribeConnection); empty when it could not be planned.
    QString where;
    // The login timeout the attempt had, in seconds (SQL Server).
    int timeoutSeconds = 0;
    // Whether the link asked for encryption, and whether the server's certificate was to be checked (SQL Server).
    bool encrypted = false;
    bool certificateChecked = false;
    bool Ok() const { return problem == LoginProblem::None; }
};

// What the diagnostic records of a failed SQL Server login mean, as FreeTDS and Microsoft's drivers report them:
// the database first (native 4060, "Cannot open database"), since a login to a missing database is refused as a
// whole; then the login (SQLSTATE 28000, native 18456 and its kin); then a network failure that names its cause
// (SQLSTATE 08001/08S01 or a client library error with its own number); then the timeout (HYT00/HYT01, which
// FreeTDS gives with a bare 08001 for a server that does not answer); then any other 08001/08S01. On a link that
// asks for encryption (`encrypted`), a refused certificate comes before all of these: Microsoft's driver names
// it (its SSL Provider, a certificate), while FreeTDS says no more than that the connection failed (20002) once
// the server was reached.
LoginProblem ClassifyOdbcFailure(const QList<OdbcRecord>& records, bool encrypted = false);

// What the log and the station check say of a refused certificate: what happened and the two ways on.
QString CertificateRefusedText();

// Whether an error's text is that of a refused certificate (it holds CertificateRefusedText()).
bool IsCertificateRefusal(const QString& error);

// Opens the init string's connection once and closes it again: SQL Server through the ODBC link the monitor uses,
// with the login timeout of the init string; an SQLite file opened read-only without being created and looked for
// the kitchen's tables. Blocks until the login ends: call it off the screen's thread.
LoginCheck CheckLogin(const QString& initString);
