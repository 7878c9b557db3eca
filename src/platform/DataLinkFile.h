#pragma once
#include "platform/DataLink.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

// Writing the data-link file (Petisco.UDL) as Windows writes it, and the fields a person fills in for it.

// A property's value as it goes into an init string: as it stands, or in double quotes (single ones when the
// value holds a double quote and no single one) with the quote character doubled inside, when it holds a ";" or
// starts with a quote or has spaces at its start or end. ParseInitString reads it back as it was.
QString QuoteInitValue(const QString& value);

// "Name=Value;Name=Value" of the properties in order, each value quoted as it needs. Raises DataLinkError for a
// name or value the file cannot carry: a line break (the file holds the init string on one line), a NUL, a
// broken character, or a name that is empty or holds "=" or ";". A message never holds a value.
QString JoinInitString(const QList<std::pair<QString, QString>>& properties);

// The file's bytes: UTF-16LE with a byte-order mark, the lines "[oledb]" and
// "; Everything after this line is an OLE DB initstring", then the init string, each line ending in CR LF.
QByteArray DataLinkFileBytes(const QString& initString);

// Writes the file at path for the init string (see JoinInitString for what it refuses): a new file in the same
// folder, readable and writable by its owner alone (0600) from the moment it exists, written through and then
// put in the old one's place, so a reader sees the old file or the new one whole; a file it replaces keeps its
// owner and mode (permission bits). Raises DataLinkError, leaving the old file as it was.
// - A symbolic link is written where it leads, and stays; it is followed only when it belongs to the user writing,
//   so another user with a say in the folder cannot point the write at a file of theirs to choose.
// - Root writes only in folders of root unless asRoot (see DataLinkRootRefusal); a new file it writes in another
//   user's folder then belongs to that user.
// - Temporary copies ("Petisco.UDL.fornalha-tmp-XXXXXX") that a cut write left behind are removed, each logged:
//   only regular files of the user writing, mode 0600, older than a minute.
void WriteDataLinkFile(const QString& path, const QString& initString, bool asRoot = false);

// Why root (the effective user) may not write the data link at path: a text that names the folder's owner and says
// to run "sudo -u OWNER fornalha --data-link" (or to give --as-root). Empty for any other user, and for a folder of
// root.
QString DataLinkRootRefusal(const QString& path);

// The connection as a person fills it in: the engine, and for SQL Server the server (host, host\instance or
// host,port), database, user and password; for SQLite the database file.
struct DataLinkFields {
    enum class Engine { SqlServer, Sqlite };
    Engine engine = Engine::SqlServer;
    QString server, database, user, password;
    QString sqliteFile;
    // The SQL Server provider the file names, kept when it is written again; "SQLOLEDB.1" for a new file.
    QString provider;
    // SQL Server: an encrypted link, and the server's certificate taken as it is, as the connection reads the file
    // ("Use Encryption for Data" or "Encrypt", "Trust Server Certificate" or "TrustServerCertificate").
    bool encrypt = false;
    bool trustServerCertificate = false;
    // The properties of the file that no field stands for (Connect Timeout...), as read and in order; written again
    // after the fields when the engine is the one they were read with. The encryption's properties are among them
    // as read: one that says what its field says is written again as it was, one that says otherwise is not.
    QList<std::pair<QString, QString>> others;
    Engine othersEngine = Engine::SqlServer;

    bool operator==(const DataLinkFields&) const = default;
};

// The fields of an init string: the server from Data Source (or Server), no login with integrated security, and
// a password only with a user, as the connection takes them. Raises DataLinkError when it is malformed or names a
// provider that is neither SQL Server's nor SQLite.
DataLinkFields FieldsOfInitString(const QString& initString);

// The init string of the fields, in the order Windows writes it: for SQL Server
// "Provider=SQLOLEDB.1;Password=...;Persist Security Info=True;User ID=...;Initial Catalog=...;Data Source=..."
// (no user: "Integrated Security=SSPI;Persist Security Info=False" in place of the login, the password left out;
// no password: no Password and "Persist Security Info=False"; no database: no Initial Catalog), then the other
// properties, then "Use Encryption for Data=True" ("Mandatory" for MSOLEDBSQL) and "Trust Server Certificate=True"
// where no property read says so ("Use Encryption for Data=False" when one said yes and no longer does); for SQLite
// "Provider=SQLite;Data Source=FILE". Raises DataLinkError as JoinInitString does.
QString InitStringOfFields(const DataLinkFields& fields);
