#pragma once
// The tokens fornalha-tds answers with: DONE, ERROR and INFO messages, the environment changes of a login and
// of a transaction, and the login acknowledgement.

#include "Wire.h"

namespace tds {

// A DONE, DONEPROC or DONEINPROC token with its status and row count.
void Done(Writer& w, std::uint8_t token, std::uint16_t status, std::uint64_t rows = 0);
// An ERROR token from this server.
void Error(Writer& w, std::uint32_t number, std::uint8_t severity, const QString& text);
// An INFO token (severity 10) from this server.
void Info(Writer& w, std::uint32_t number, const QString& text);
// An ENVCHANGE of a text value (database, language, packet size).
void EnvChange(Writer& w, std::uint8_t type, const QString& now, const QString& before);
// The ENVCHANGE of the database's collation.
void CollationChange(Writer& w);
// A transaction's start or end: the descriptors are 8 bytes each, or empty for none.
void TransactionChange(Writer& w, std::uint8_t type, std::uint64_t now, std::uint64_t before);
// The LOGINACK: T-SQL, TDS 7.4, and the server's name and version as clients key their dialect on them.
void LoginAck(Writer& w);

} // namespace tds
