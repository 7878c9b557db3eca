#pragma once
// What a received statement text resolves to: the SQLite renderings of the catalogue statement it matches
// (its SQL Server text, the markers named as the client named them), the few statements served outside the
// catalogue, session options, and the envelopes a station check compiles statements in.

#include <QString>
#include <QStringList>

#include <optional>

namespace tds {

// The SQLite statements to run for a received text and the catalogue's parameter names.
struct Plan {
    QStringList sqlite;
    QStringList names;    // the catalogue's marker names, in the order of the text
    bool setOnly = false; // SET statements: nothing to run
    std::optional<bool> nocount, noexec;
    bool wrapped = false; // between SET NOEXEC ON and OFF in its own batch
    bool guarded = false; // inside IF 1 = 0: compiled, never run
};

// Resolves a text whose client markers (@name) are those of `declared`; `receivedOrder` gets the client's
// marker names in the order of the text. Nothing for a text the server does not serve.
std::optional<Plan> Resolve(const QString& text, const QStringList& declared, QStringList* receivedOrder);

} // namespace tds
