#pragma once
#include "platform/DataLink.h"

#include <QString>

#include <optional>

// What the station's log says about the data link: where the connection goes, and whether its password lies open.

// A data link that holds a password and that the file's group or other users can read.
struct ExposedPassword {
    QString path;
    unsigned mode = 0; // the file's permission bits
};

// Looks at the data-link file at path: a finding when its init string holds a non-empty Password and its mode lets
// group or others read or write it (mode & 077). Nothing for a file that is missing or does not read as a data link.
std::optional<ExposedPassword> FindExposedPassword(const QString& path);

// The warning for a finding, with the command that mends it ("chmod 600 Petisco.UDL").
QString ExposedPasswordWarning(const ExposedPassword& finding);
// That command alone, the path quoted for a shell where it needs it.
QString ExposedPasswordFix(const ExposedPassword& finding);

// Where a connection planned from the init string goes, without its password: the engine, the SQLite file, or the
// ODBC driver, server, database and user.
QString DescribeConnection(const QString& initString, const ConnectionPlan& plan);

// The same for the data-link file at path, planned as the connection plans it; the path alone when it does not read.
QString DescribeDataLink(const QString& path);
