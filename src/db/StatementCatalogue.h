#pragma once
#include <QString>
#include <QStringList>
#include <vector>

// The named statements of the kitchen database (q_totpedidos and q_esgot belong to the main window), as data: each with its SQL Server text and, where
// SQLite cannot run that text or would answer it otherwise (text compared by code point, date-times sorted as text),
// the statements that give the same result there. Those may use what SqliteFunctions.h registers on a connection.
struct StatementDef {
    const char* name;
    std::vector<const char*> lines;  // SQL Server text, line by line
    std::vector<const char*> sqlite; // SQLite rendering, one entry per statement; empty: the same text
};

const std::vector<StatementDef>& StatementCatalogue();
const StatementDef& FindStatementDef(const char* name);

// The SQL Server text of a statement: its lines joined by line breaks.
QString SqlServerText(const StatementDef& def);
// The statements that run on SQLite, in order.
QStringList SqliteTexts(const StatementDef& def);
// SQLite rendering of a text set at run time (q_usertable); unknown texts run unchanged.
QStringList SqliteTextsFor(const QString& sqlServerText);
