// Transaction Manager requests, as FreeTDS sends them for ODBC's autocommit switch and SQLEndTran: begin, commit
// and rollback (each optionally beginning the next), run on the session's SQLite connection and answered with
// the ENVCHANGE tokens that carry the transaction descriptor.
#include "ServerState.h"
#include "Session.h"
#include "Tokens.h"

namespace tds {

namespace {

struct TmRequest {
    std::uint16_t request = 0;
    bool next = false; // begin another transaction once this one ends
};

TmRequest ReadTmRequest(Reader& r) {
    TmRequest tm;
    tm.request = r.U16();
    auto skipName = [&] { r.Skip(r.U8() * 2u); };
    if (tm.request == kTmBegin) {
        r.U8(); // isolation level: SQLite's is always serializable
        skipName();
    } else if (tm.request == kTmCommit || tm.request == kTmRollback) {
        skipName();
        tm.next = (r.U8() & 0x01) != 0;
        if (tm.next) r.U8(), skipName();
    }
    return tm;
}

// The error and final DONE of a refused request; always false.
bool Fail(Writer& w, std::uint32_t number, const QString& text) {
    Error(w, number, 16, text);
    Done(w, kTokDone, kDoneError);
    return false;
}

} // namespace

bool Session::InOpenTransaction(std::uint64_t descriptor, Writer& w) {
    if (transaction_ == 0 || descriptor == transaction_) return true;
    Log(QStringLiteral("request for transaction %1 while %2 is open").arg(descriptor).arg(transaction_));
    Error(w, 3910, 16, u"Transaction context in use by another session."_qs);
    Done(w, kTokDone, kDoneError);
    return false;
}

std::optional<QString> Session::Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
    const QString error = QString::fromUtf8(sqlite3_errmsg(db_));
    Log(u"SQLite: "_qs + error);
    return error;
}

// A transaction begun on request takes the write lock at once, as the monitor's own SQLite transactions do: one
// that meets another writer waits for it (the busy timeout) and is refused with SQLite's error, instead of
// failing later, half-way through its statements. The one a commit or rollback begins next is deferred: the end
// of a transaction never waits for, or fails on, another writer.
bool Session::BeginTransaction(Writer& w, bool immediate) {
    if (const auto error = Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN")) return Fail(w, 50000, *error);
    transaction_ = ++gTransactions;
    TransactionChange(w, kEnvBeginTransaction, transaction_, 0);
    return true;
}

// A commit or rollback ends the open transaction; a rollback with none open (how FreeTDS turns autocommit back
// on) has nothing to undo.
bool Session::EndTransaction(Writer& w, bool commit) {
    if (transaction_ == 0) {
        return commit ? Fail(w, 3902, u"The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."_qs)
                      : true;
    }
    // Some failures (a full disk, a trigger's RAISE(ROLLBACK)) have rolled SQLite's transaction back already: a
    // commit then fails, a rollback only reports it.
    const bool open = !sqlite3_get_autocommit(db_);
    if (open || commit)
        if (const auto error = Exec(commit ? "COMMIT" : "ROLLBACK")) return Fail(w, 50000, *error);
    TransactionChange(w, commit ? kEnvCommitTransaction : kEnvRollbackTransaction, 0, transaction_);
    transaction_ = 0;
    return true;
}

void Session::Transaction(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    const std::uint64_t descriptor = ReadHeaders(r);
    const TmRequest tm = ReadTmRequest(r);
    Log(QStringLiteral("transaction request %1%2").arg(tm.request).arg(tm.next ? u", then begin"_qs : u""_qs));

    Writer w;
    if (!InOpenTransaction(descriptor, w)) {
        // refused, the error written
    } else if (tm.request == kTmBegin) {
        if (transaction_ != 0)
            Fail(w, 50000, u"A transaction is already open on this connection."_qs);
        else if (BeginTransaction(w, true))
            Done(w, kTokDone, 0);
    } else if (tm.request == kTmCommit || tm.request == kTmRollback) {
        if (EndTransaction(w, tm.request == kTmCommit) && (!tm.next || BeginTransaction(w, false)))
            Done(w, kTokDone, 0);
    } else {
        Fail(w, 50000, QStringLiteral("Transaction Manager request %1 is not supported.").arg(tm.request));
    }
    Send(kReply, w.bytes);
}

} // namespace tds
