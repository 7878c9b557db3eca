#pragma once
#include "db/StatementCatalogue.h"

#include <QString>
#include <QStringList>

class TConnection;

// Statements of the catalogue compiled on the server without being run, so that a table or column that the kitchen
// database lacks (an older or newer point of sale) shows by the statement's name before the board needs it.

// Whether a catalogue statement only reads: every text it runs, on either engine, is a SELECT.
bool OnlyReads(const StatementDef& def);

// What the server made of a statement it compiled and did not run.
struct StatementProbe {
    bool ok = false;
    QStringList columns; // the columns of a read's result
    QString error;       // the server's own words when it refused the statement
};

// Compiles a catalogue statement on the connection without running it, every parameter an int.
// SQLite: each of its texts prepared and dropped unstepped, which finds a missing table or column.
// SQL Server: a read described by sp_describe_first_result_set, a write compiled in one batch (NoexecBatch). SQL
// Server resolves a table that does not exist only when the statement runs, so a write on a missing table compiles;
// a missing column of a table that exists fails either way.
StatementProbe ProbeStatement(TConnection& cn, const StatementDef& def);

// A SQL Server text with its :name parameters as the variables @p_name, and their declarations for the batch or
// for sp_describe_first_result_set ("@p_status int, @p_id int"; each name once, in the order of the text).
struct NamedParameters {
    QString text;
    QString declarations;
};
NamedParameters WithNamedParameters(const QString& sqlServerText);

// The batch that compiles a write on SQL Server without running it, nothing left to the session: NOEXEC set on and
// off within it, the parameters declared as int variables, the statement inside IF 1 = 0 (a branch never taken,
// which the server compiles all the same):
//     SET NOEXEC ON;
//     DECLARE @p_id int;
//     IF 1 = 0 BEGIN
//     <statement>
//     END;
//     SET NOEXEC OFF;
QString NoexecBatch(const NamedParameters& named);

// The batch whose row shows that the server ran what NOEXEC should have kept from running.
inline const QString kNoexecTest = QStringLiteral("SET NOEXEC ON;\nSELECT 1 AS probe;\nSET NOEXEC OFF;");
// Whether the server keeps a batch under SET NOEXEC ON from running (kNoexecTest gives no row); always on SQLite,
// where nothing of a probe runs. Raises DatabaseError.
bool ServerHonoursNoexec(TConnection& cn);

// The server's version in its own words: "SQLite 3.40.1", or the first line of SQL Server's @@VERSION.
// Raises DatabaseError.
QString ServerVersion(TConnection& cn);
