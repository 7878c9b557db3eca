#pragma once
#include <QDateTime>
#include <QString>

#include <string_view>

struct sqlite3;

// What the SQLite renderings of the statements use beyond SQLite itself, so that they group, sort and order as the
// kitchen's SQL Server does. Every SQLite connection that runs them registers it: the program's (TConnection) and
// fornalha-tds's, which runs the same renderings for the SQL Server path of the tests.

// The collation of the kitchen's SQL Server, under its own name: the renderings say COLLATE Latin1_General_CI_AS
// where text is grouped or sorted.
inline constexpr char kServerCollation[] = "Latin1_General_CI_AS";
// fornalha_time(x): the time a date-time text reads as (ParseSqliteDateTime) as a number that orders by time
// (milliseconds from the start of the Julian period); null stays null.
inline constexpr char kTimeFunction[] = "fornalha_time";

// Compares two UTF-8 texts as Latin1_General_CI_AS does (negative, zero, positive): case-insensitive, accent-
// sensitive, trailing spaces ignored. The order is a dictionary's: spaces and symbols, then digits, then letters,
// an accented letter beside its base ("Area" < "Área" < "Areia" < "B"); 'ß', 'æ' and 'œ' read as "ss", "ae" and
// "oe"; a hyphen or an apostrophe counts only between texts equal without them ("coop" < "co-op" < "cop").
int CompareServerCollation(std::string_view a, std::string_view b);

// Registers the collation and fornalha_time on a connection; returns SQLite's result code.
int RegisterSqliteFunctions(sqlite3* db);

// The zero date-time (30 December 1899, 00:00) that a null date-time reads as.
QDateTime ZeroDateTime();
// Reads an SQLite date-time text ("YYYY-MM-DD", with " HH:MM", ":SS" and a fraction of a second, a 'T' for the
// space, one-digit hours and blanks around it accepted); anything else reads as the zero date-time.
QDateTime ParseSqliteDateTime(const QString& text);
