/*
 * Keeps a history of kitchen activity in a local SQLite file without making the callers wait for
 * the disk. The Record methods stamp a call with its time and centre and queue it as a closure;
 * one worker thread takes the waiting closures as a batch and runs them on the store in a single
 * transaction. The store turns order, product and line identities into row ids, caching those it
 * has found. When no records wait, the same thread deletes old rows in small batches. Failures to
 * write are logged and the affected records dropped, so they don't reach the callers.
 */
#include "kitchen/ServiceJournal.h"

#include "platform/Log.h"

#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

// 24 × 3,600 × 1,000 = 86,400,000 ms, kept as a 64-bit value because it is multiplied by a number
// of days.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
// Records waiting beyond this many are dropped (and counted): a journal that cannot keep up never grows the
// monitor's memory without bound.
constexpr size_t kMaxQueued = 20000;
// Rows deleted in one prune transaction, so a write never waits long behind a prune.
constexpr int kPruneBatch = 500;
// The first prune doesn't wait for this: Run sets its first due time to the moment the thread
// starts.
constexpr auto kPruneEvery = std::chrono::hours(6);
// After a failed open, the next try waits this long; what arrives meanwhile is dropped.
constexpr auto kReopenAfter = std::chrono::seconds(10);
// How long SQLite keeps retrying a lock held by another connection before the statement fails and
// becomes an SqlError.
constexpr int kBusyTimeoutMs = 2000;

// The steps from each schema version to the next: step i brings version i to i + 1.
const char* const kUpgrades[] = {
    R"(CREATE TABLE station(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE session(id INTEGER PRIMARY KEY, station INTEGER NOT NULL, started INTEGER NOT NULL,
    started_offset INTEGER NOT NULL, stopped INTEGER, stopped_offset INTEGER, centre INTEGER NOT NULL);
CREATE TABLE product(id INTEGER PRIMARY KEY, code INTEGER NOT NULL, description TEXT NOT NULL,
    UNIQUE(code, description));
CREATE TABLE orders(id INTEGER PRIMARY KEY, numero INTEGER NOT NULL, inicio INTEGER NOT NULL, fim INTEGER,
    place TEXT, seen INTEGER NOT NULL, seen_offset INTEGER NOT NULL, closed INTEGER, closed_offset INTEGER,
    closed_source INTEGER, closed_centre INTEGER);
CREATE INDEX orders_numero ON orders(numero, inicio);
CREATE TABLE line(id INTEGER PRIMARY KEY, orders INTEGER, pos_id INTEGER NOT NULL, product INTEGER,
    quantity TEXT, data INTEGER, shown INTEGER NOT NULL, shown_offset INTEGER NOT NULL, centre INTEGER NOT NULL);
CREATE INDEX line_pos ON line(pos_id);
CREATE TABLE recall(id INTEGER PRIMARY KEY, at INTEGER NOT NULL, at_offset INTEGER NOT NULL,
    centre INTEGER NOT NULL, source INTEGER NOT NULL, lines INTEGER NOT NULL);
CREATE TABLE line_event(id INTEGER PRIMARY KEY, line INTEGER NOT NULL, kind INTEGER NOT NULL,
    source INTEGER NOT NULL, scope INTEGER NOT NULL, at INTEGER NOT NULL, at_offset INTEGER NOT NULL,
    centre INTEGER NOT NULL, recall INTEGER);
CREATE TABLE outage(id INTEGER PRIMARY KEY, started INTEGER NOT NULL, started_offset INTEGER NOT NULL,
    ended INTEGER, ended_offset INTEGER);)",
};
// Adding an upgrade step without raising the schema version, or the reverse, stops the build, so
// the loop in Open can't run past the array.
static_assert(std::size(kUpgrades) == kJournalSchemaVersion);

// The tables pruned by age, each with its own time column.
const std::pair<const char*, const char*> kPruned[] = {
    {"line_event", "at"}, {"line", "shown"}, {"orders", "seen"},
    {"recall", "at"},     {"outage", "started"}, {"session", "started"},
};

// The error that the store's SQL raises. Open turns it into its reason text, and the worker
// catches it around each batch and prune step.
struct SqlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Utf8(const QString& s) { return s.toStdString(); }

} // namespace

// Takes the date and time as they read on the clock and counts them as if they were UTC, whatever
// zone the value carries: 1970-01-02 00:00 gives 86,400,000. This keeps the written time
// independent of the monitor's zone. 0 stands for no time, and BindPosTime stores it as NULL.
qint64 PosTime(const QDateTime& written) {
    if (!written.isValid()) return 0;
    return QDateTime(written.date(), written.time(), Qt::UTC).toMSecsSinceEpoch();
}

// The offset in force at that moment, not today's, so daylight saving is respected: 3,600 seconds
// gives 60, and -12,600 gives -210.
int LocalOffsetMinutes(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc() / 60;
}

// The file and its statements; used only on the journal's thread.
class JournalStore {
public:
    explicit JournalStore(JournalOptions options) : options_(std::move(options)) {}
    ~JournalStore() { Close(); }

    // Opens and upgrades the file; false (with why) when it cannot be written. refused: the file is of a newer
    // schema and is never to be written.
    bool Open(QString& why, bool& refused) {
        refused = false;
        const QByteArray path = QFile::encodeName(options_.Path);
        // Created here, so it is the user's own from the start; SQLite gives its WAL and index files the same mode.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        ::close(fd);
        // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so no two threads
        // may use the store at once. The file exists by now, hence no create flag; an empty file
        // counts as an empty database with version 0.
        if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails. It carries the message
            // and must still be closed; it is null when there was no memory for it.
            why = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : u"out of memory"_qs;
            Close();
            return false;
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        try {
            // Read before anything is written, so a file with a newer schema is turned away
            // unchanged.
            const int version = static_cast<int>(ScalarInt("PRAGMA user_version"));
            if (version > kJournalSchemaVersion) {
                why = u"its schema version %1 is newer than this monitor's %2"_qs.arg(version).arg(
                    kJournalSchemaVersion);
                refused = true;
                Close();
                return false;
            }
            if (ScalarText("PRAGMA journal_mode=WAL") != "wal") throw SqlError("WAL could not be set");
            // With WAL, NORMAL doesn't sync at each commit: a power cut can lose the latest
            // commits but doesn't corrupt the file.
            Exec("PRAGMA synchronous=NORMAL");
            Exec("BEGIN IMMEDIATE");
            try {
                // Another process may have upgraded the file between the first look and the write
                // lock taken by BEGIN IMMEDIATE, so the version is read again under the lock. A
                // newer one found here counts as an ordinary failure; the next try then meets it
                // in the check above and is refused.
                const int now = static_cast<int>(ScalarInt("PRAGMA user_version"));
                if (now > kJournalSchemaVersion) throw SqlError("a newer monitor upgraded it meanwhile");
                for (int v = now; v < kJournalSchemaVersion; ++v) Exec(kUpgrades[v]);
                Exec(("PRAGMA user_version=" + std::to_string(kJournalSchemaVersion)).c_str());
                // The name is unique, so a station already in the file keeps its row and id, and
                // the insert does nothing.
                auto* insert = Prepare("INSERT OR IGNORE INTO station(name) VALUES(?1)");
                BindText(insert, 1, options_.Station);
                Step(insert);
                auto* find = Prepare("SELECT id FROM station WHERE name=?1");
                BindText(find, 1, options_.Station);
                if (!Step(find)) throw SqlError("station row missing");
                station_ = sqlite3_column_int64(find, 0);
                sqlite3_reset(find);
                Exec("COMMIT");
            } catch (...) {
                // The result is ignored: the first error is the one to report, and it already
                // holds its own copy of the message.
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const SqlError& e) {
            why = QString::fromUtf8(e.what());
            Close();
            return false;
        }
        return true;
    }

    bool IsOpen() const { return db_ != nullptr; }

    // The statements go first, because sqlite3_close refuses a connection that still has
    // unfinalized ones. Clearing db_ is what makes IsOpen false, and the cached keys go too, as
    // the next Open may meet a different file. A second call finds nothing to do.
    void Close() {
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        statements_.clear();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        ForgetKeys();
    }

    // The keys found or made in a transaction that rolled back are not in the file.
    void ForgetKeys() {
        orders_.clear();
        lines_.clear();
        lineOrders_.clear();
        products_.clear();
    }

    // Takes the write lock at once, so a busy file is noticed here and not halfway through the
    // records.
    void Begin() { Exec("BEGIN IMMEDIATE"); }
    void Commit() { Exec("COMMIT"); }
    void Rollback() {
        // SQLite ends the transaction by itself after some errors, such as a full disk, and there
        // is none when Begin itself failed. Autocommit being on shows both cases; the keys are
        // forgotten in either.
        if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        ForgetKeys();
    }

    // ---- the records
    void MonitorStart(qint64 at, qint32 centre) {
        auto* s = Prepare("INSERT INTO session(station, started, started_offset, centre) VALUES(?1, ?2, ?3, ?4)");
        sqlite3_bind_int64(s, 1, station_);
        BindTime(s, 2, at);
        sqlite3_bind_int(s, 4, centre);
        Step(s);
        session_ = sqlite3_last_insert_rowid(db_);
    }

    void MonitorStop(qint64 at) {
        // Closes this station's newest session without a stop. An older one whose stop was never
        // recorded stays open, and with no open session the update changes nothing.
        auto* s = Prepare("UPDATE session SET stopped=?1, stopped_offset=?2 WHERE id=(SELECT max(id) FROM session "
                          "WHERE station=?3 AND stopped IS NULL)");
        BindTime(s, 1, at);
        sqlite3_bind_int64(s, 3, station_);
        Step(s);
    }

    void LinesShown(const std::vector<JournalLine>& lines, qint64 at, qint32 centre) {
        for (const JournalLine& l : lines) {
            const qint64 order = OrderKey(l.Order, at);
            // Skips a line already filed under this order, as happens when the same lines are
            // shown again. A line known just from an event is in lines_ but not in lineOrders_,
            // where value() then gives 0; row ids here start at 1, so it goes on to be completed
            // below.
            if (lines_.contains(l.LineId) && lineOrders_.value(l.LineId) == order) continue;
            const qint64 product = ProductKey(l.ProductCode, l.Description);
            auto* find = Prepare("SELECT id, orders FROM line WHERE pos_id=?1 AND (orders=?2 OR orders IS NULL) "
                                 "ORDER BY id DESC LIMIT 1");
            sqlite3_bind_int(find, 1, l.LineId);
            sqlite3_bind_int64(find, 2, order);
            std::optional<qint64> key;
            bool stub = false;
            if (Step(find)) {
                key = sqlite3_column_int64(find, 0);
                stub = sqlite3_column_type(find, 1) == SQLITE_NULL;
                sqlite3_reset(find);
            }
            if (!key) {
                auto* s = Prepare("INSERT INTO line(orders, pos_id, product, quantity, data, shown, shown_offset, "
                                  "centre) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
                sqlite3_bind_int64(s, 1, order);
                sqlite3_bind_int(s, 2, l.LineId);
                sqlite3_bind_int64(s, 3, product);
                BindText(s, 4, l.Quantity);
                BindPosTime(s, 5, l.Written);
                BindTime(s, 6, at);
                sqlite3_bind_int(s, 8, centre);
                Step(s);
                key = sqlite3_last_insert_rowid(db_);
            } else if (stub) {
                // An event reached the journal before the line was read: the line gets its order and product,
                // and keeps the time of that event as its first.
                auto* s = Prepare("UPDATE line SET orders=?1, product=?2, quantity=?3, data=?4 WHERE id=?5");
                sqlite3_bind_int64(s, 1, order);
                sqlite3_bind_int64(s, 2, product);
                BindText(s, 3, l.Quantity);
                BindPosTime(s, 4, l.Written);
                sqlite3_bind_int64(s, 5, *key);
                Step(s);
            }
            // From here on LineKey attaches events for this line id to this row.
            lines_.insert(l.LineId, *key);
            lineOrders_.insert(l.LineId, order);
        }
    }

    void LineEvent(const JournalLineEvent& e, qint64 at, qint32 centre, std::optional<qint64> recall = {}) {
        auto* s = Prepare("INSERT INTO line_event(line, kind, source, scope, at, at_offset, centre, recall) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // LineKey may prepare and run other statements while this one is partly bound. That works
        // because each SQL text has its own cached statement; running this same text inside
        // LineKey would wipe the bindings.
        sqlite3_bind_int64(s, 1, LineKey(e.LineId, at, centre));
        sqlite3_bind_int(s, 2, static_cast<int>(e.Kind));
        sqlite3_bind_int(s, 3, static_cast<int>(e.Source));
        sqlite3_bind_int(s, 4, static_cast<int>(e.Scope));
        BindTime(s, 5, at);
        sqlite3_bind_int(s, 7, centre);
        // Left unbound it is stored as NULL, since Prepare clears earlier bindings.
        if (recall) sqlite3_bind_int64(s, 8, *recall);
        Step(s);
    }

    void OrderClosed(qint32 number, JournalSource source, qint64 start, qint64 at, qint32 centre) {
        // A start of 0 means the start isn't known, and then the newest open order with that
        // number is taken. Otherwise the start must match too, as numbers can recur.
        auto* find = Prepare("SELECT id FROM orders WHERE numero=?1 AND (?2=0 OR inicio=?2) AND closed IS NULL "
                             "ORDER BY id DESC LIMIT 1");
        sqlite3_bind_int(find, 1, number);
        sqlite3_bind_int64(find, 2, start);
        qint64 key = 0;
        if (Step(find)) {
            key = sqlite3_column_int64(find, 0);
            sqlite3_reset(find);
        } else {
            // No open order matches, so OrderKey finds or makes the row for this number and start.
            // The due time of 0 and the empty place become NULL in a new row.
            key = OrderKey(JournalOrder{number, start, 0, {}}, at);
        }
        auto* s = Prepare("UPDATE orders SET closed=?1, closed_offset=?2, closed_source=?3, closed_centre=?4 "
                          "WHERE id=?5");
        BindTime(s, 1, at);
        sqlite3_bind_int(s, 3, static_cast<int>(source));
        sqlite3_bind_int(s, 4, centre);
        sqlite3_bind_int64(s, 5, key);
        Step(s);
    }

    void Recall(const std::vector<qint32>& lineIds, JournalSource source, qint64 at, qint32 centre) {
        auto* s = Prepare("INSERT INTO recall(at, at_offset, centre, source, lines) VALUES(?1, ?2, ?3, ?4, ?5)");
        BindTime(s, 1, at);
        sqlite3_bind_int(s, 3, centre);
        sqlite3_bind_int(s, 4, static_cast<int>(source));
        sqlite3_bind_int(s, 5, static_cast<int>(lineIds.size()));
        Step(s);
        // Must be read before the loop below, because the inserts made by LineEvent change the
        // last row id.
        const qint64 recall = sqlite3_last_insert_rowid(db_);
        for (qint32 id : lineIds)
            LineEvent(JournalLineEvent{id, JournalKind::TakenBack, source, JournalScope::Line}, at, centre, recall);
    }

    void OutageStart(qint64 at) {
        auto* s = Prepare("INSERT INTO outage(started, started_offset) VALUES(?1, ?2)");
        BindTime(s, 1, at);
        Step(s);
    }

    void OutageEnd(qint64 at) {
        // Ends the newest outage still open; when there is none, nothing changes.
        auto* s = Prepare("UPDATE outage SET ended=?1, ended_offset=?2 WHERE id=(SELECT max(id) FROM outage WHERE "
                          "ended IS NULL)");
        BindTime(s, 1, at);
        Step(s);
    }

    // ---- pruning
    // Where each table's old rows end: the rows before the first one at or after the cutoff (rows are written
    // in time order, so none after it is older; one written under a clock set back waits for a later prune).
    void StartPrune(qint64 cutoff) {
        // A new prune replaces what was left of an earlier one, with bounds worked out from the
        // new cutoff.
        bounds_.clear();
        for (const auto& [table, column] : kPruned) {
            // With rows 1 to 5 and row 4 the first at or after the cutoff, the bound is 4 and rows
            // 1 to 3 go. When every row is older, the bound is max(id) + 1 and the whole table
            // goes; an empty table gives 1, which deletes nothing. Table names can't be bound as
            // parameters, so they come from the constants in kPruned.
            const std::string sql = std::string("SELECT coalesce((SELECT id FROM ") + table + " WHERE " + column +
                                    ">=?1 ORDER BY id LIMIT 1), (SELECT coalesce(max(id), 0) + 1 FROM " + table +
                                    "))";
            auto* s = Prepare(sql.c_str());
            sqlite3_bind_int64(s, 1, cutoff);
            Step(s);
            bounds_.emplace_back(table, sqlite3_column_int64(s, 0));
            sqlite3_reset(s);
        }
        prunedLines_ = false;
    }

    bool Pruning() const { return !bounds_.empty(); }

    // One batch of the prune in its own transaction; false once nothing is left.
    bool PruneBatch() {
        while (!bounds_.empty()) {
            // Copied, not referenced: the entry is erased below while the table name is still
            // needed.
            const auto [table, bound] = bounds_.front();
            const std::string sql = std::string("DELETE FROM ") + table + " WHERE id IN (SELECT id FROM " + table +
                                    " WHERE id<?1 ORDER BY id LIMIT " + std::to_string(kPruneBatch) + ")";
            auto* s = Prepare(sql.c_str());
            sqlite3_bind_int64(s, 1, bound);
            Begin();
            try {
                Step(s);
                const int deleted = sqlite3_changes(db_);
                // A short batch means the table is finished. For 1,200 old rows the batches delete
                // 500, 500 and 200, and the third one drops the table from the list. For exactly
                // 1,000 a third batch deletes 0 and does the same.
                if (deleted < kPruneBatch) {
                    bounds_.erase(bounds_.begin());
                    // Products have no time of their own and lose their last use when lines go.
                    // The clean-up therefore runs once, with the last batch of lines; prunedLines_
                    // covers the case where that batch deletes 0 after full ones.
                    if (std::strcmp(table, "line") == 0 && (deleted > 0 || prunedLines_)) {
                        // The subquery must leave out NULL: stub lines have no product, and a
                        // single NULL makes NOT IN match no row at all.
                        Exec("DELETE FROM product WHERE id NOT IN (SELECT product FROM line WHERE product IS NOT "
                             "NULL)");
                        // The cache may name products just deleted; a later line would otherwise
                        // point to a row that is gone.
                        products_.clear();
                    }
                } else if (std::strcmp(table, "line") == 0) {
                    prunedLines_ = true;
                }
                Commit();
            } catch (...) {
                // Gives up the rest of this prune. With bounds left, Pruning would stay true and
                // Run would try again at once instead of waiting for the next prune.
                Rollback();
                bounds_.clear();
                throw;
            }
            return !bounds_.empty();
        }
        return false;
    }

private:
    // An order is its number together with its start, so number 12 used again with another start
    // gets a row of its own. The cache is asked first, then the file, and only then is a row
    // inserted.
    qint64 OrderKey(const JournalOrder& o, qint64 at) {
        const auto cacheKey = std::make_pair(o.Number, o.Start);
        if (auto it = orders_.find(cacheKey); it != orders_.end()) return it->second;
        auto* find = Prepare("SELECT id FROM orders WHERE numero=?1 AND inicio=?2 ORDER BY id DESC LIMIT 1");
        sqlite3_bind_int(find, 1, o.Number);
        sqlite3_bind_int64(find, 2, o.Start);
        qint64 key = 0;
        if (Step(find)) {
            key = sqlite3_column_int64(find, 0);
            sqlite3_reset(find);
        } else {
            auto* s = Prepare("INSERT INTO orders(numero, inicio, fim, place, seen, seen_offset) "
                              "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
            sqlite3_bind_int(s, 1, o.Number);
            sqlite3_bind_int64(s, 2, o.Start);
            BindPosTime(s, 3, o.Due);
            // An unknown place stays NULL instead of becoming an empty text.
            if (!o.Place.isEmpty()) BindText(s, 4, o.Place);
            BindTime(s, 5, at);
            Step(s);
            key = sqlite3_last_insert_rowid(db_);
        }
        orders_.emplace(cacheKey, key);
        return key;
    }

    // Code and description together identify a product. After a change of description the same
    // code gets a new row, and older lines keep the text they were shown with.
    qint64 ProductKey(qint32 code, const QString& description) {
        const auto cacheKey = std::make_pair(code, description);
        if (auto it = products_.find(cacheKey); it != products_.end()) return it->second;
        auto* insert = Prepare("INSERT OR IGNORE INTO product(code, description) VALUES(?1, ?2)");
        sqlite3_bind_int(insert, 1, code);
        BindText(insert, 2, description);
        Step(insert);
        // The id is looked up and not taken from sqlite3_last_insert_rowid, which an ignored
        // insert leaves at some earlier row.
        auto* find = Prepare("SELECT id FROM product WHERE code=?1 AND description=?2");
        sqlite3_bind_int(find, 1, code);
        BindText(find, 2, description);
        if (!Step(find)) throw SqlError("product row missing");
        const qint64 key = sqlite3_column_int64(find, 0);
        sqlite3_reset(find);
        products_.emplace(cacheKey, key);
        return key;
    }

    // The journal's line for a line id: the newest one with it, or one made now without order or product when the
    // refresh never read it.
    qint64 LineKey(qint32 lineId, qint64 at, qint32 centre) {
        if (auto it = lines_.find(lineId); it != lines_.end()) return it.value();
        auto* find = Prepare("SELECT id FROM line WHERE pos_id=?1 ORDER BY id DESC LIMIT 1");
        sqlite3_bind_int(find, 1, lineId);
        qint64 key = 0;
        if (Step(find)) {
            key = sqlite3_column_int64(find, 0);
            sqlite3_reset(find);
        } else {
            // Without an order this is the stub that LinesShown looks for and completes once the
            // line is read.
            auto* s = Prepare("INSERT INTO line(pos_id, shown, shown_offset, centre) VALUES(?1, ?2, ?3, ?4)");
            sqlite3_bind_int(s, 1, lineId);
            BindTime(s, 2, at);
            sqlite3_bind_int(s, 4, centre);
            Step(s);
            key = sqlite3_last_insert_rowid(db_);
        }
        lines_.insert(lineId, key);
        return key;
    }

    // A time and, in the next parameter, its local offset.
    static void BindTime(sqlite3_stmt* s, int index, qint64 utcMs) {
        sqlite3_bind_int64(s, index, utcMs);
        sqlite3_bind_int(s, index + 1, LocalOffsetMinutes(utcMs));
    }
    static void BindPosTime(sqlite3_stmt* s, int index, qint64 pos) {
        // 0 means no time: the parameter stays unbound and is stored as NULL.
        if (pos != 0) sqlite3_bind_int64(s, index, pos);
    }
    static void BindText(sqlite3_stmt* s, int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when
        // this function returns, before the statement is stepped.
        sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }

    // Compiles each SQL text once and hands it out again reset, with all parameters NULL. The key
    // is the text and not the pointer, as the prune builds its SQL in temporary strings. Asking
    // for a text again restarts the same statement, so a caller must be done with it first.
    sqlite3_stmt* Prepare(const char* sql) {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail();
            it = statements_.emplace(sql, s).first;
        }
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }

    // Steps once: true with a row (the caller resets), false when done (reset here).
    bool Step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        // Resetting keeps the error of the failed step, so Fail still reads the right message, and
        // the statement no longer holds its place in the transaction.
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) Fail();
        return false;
    }

    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
    }

    // Prepared and finalized on the spot, outside the statement cache. A query without a row gives
    // 0.
    qint64 ScalarInt(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail();
        const int rc = sqlite3_step(s);
        const qint64 value = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_finalize(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail();
        return value;
    }

    std::string ScalarText(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail();
        const int rc = sqlite3_step(s);
        std::string value;
        if (rc == SQLITE_ROW && sqlite3_column_text(s, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The text returned by SQLite belongs to the statement, so it has to be copied into value
        // before this.
        sqlite3_finalize(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail();
        return value;
    }

    [[noreturn]] void Fail() { throw SqlError(sqlite3_errmsg(db_)); }

    JournalOptions options_;
    sqlite3* db_ = nullptr;
    // Owned here by SQL text and finalized in Close.
    std::map<std::string, sqlite3_stmt*> statements_;
    qint64 station_ = 0;
    qint64 session_ = 0;
    // Row ids by order number and start.
    std::map<std::pair<qint32, qint64>, qint64> orders_;
    std::map<std::pair<qint32, QString>, qint64> products_;
    // The journal row that takes the events of each line id.
    QHash<qint32, qint64> lines_;
    // The order key each line was last filed under; a line known just from an event has no entry.
    QHash<qint32, qint64> lineOrders_;
    // The tables still to prune, each with the first id to keep. Empty means no prune is under
    // way.
    std::vector<std::pair<const char*, qint64>> bounds_;
    bool prunedLines_ = false;
};

// Joins the callers and the journal's thread. Callers touch the queue and its counters under the
// mutex, while the store is worked on by the thread alone, with the mutex released, so a slow disk
// doesn't block a caller.
struct ServiceJournal::Worker {
    using Record = std::function<void(JournalStore&)>;

    explicit Worker(const JournalOptions& options, UtcClock clock)
        : options(options), clock(std::move(clock)), store(options) {
        // Started in the body, when all the members that Run uses have been constructed.
        thread = std::thread([this] { Run(); });
    }

    // A batch being written is finished, but what still waits in the queue is not written, just
    // counted in the log. An owner that wants it written has to call Flush first.
    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void Enqueue(Record record) {
        {
            std::lock_guard lock(mutex);
            ++queued;
            // The new record is dropped, not the oldest. It counts as done as well as queued;
            // otherwise done could never catch up and a later Flush would run to its timeout. The
            // batch Run has already taken is not part of this size.
            if (queue.size() >= kMaxQueued) {
                ++done;
                ++lost;
                return;
            }
            queue.emplace_back(queued, std::move(record));
        }
        wake.notify_all();
    }

    void AskPrune() {
        {
            std::lock_guard lock(mutex);
            pruneAsked = true;
        }
        wake.notify_all();
    }

    bool Flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        // Waits for what was queued up to now: with 12 queued and 9 done it returns once done
        // reaches 12, even if more arrive meanwhile. Dropped records count as done, so true means
        // dealt with, not necessarily written.
        const quint64 target = queued;
        return written.wait_for(lock, timeout, [&] { return done >= target; });
    }

    // Each pass does one job, in this order: write waiting records, start a due prune, delete one
    // prune batch, sleep. The mutex is held except during work on the file.
    void Run() {
        auto nextPrune = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        while (!stop) {
            if (!queue.empty()) {
                std::deque<std::pair<quint64, Record>> batch;
                // Takes the whole queue at once, so callers fill an empty one while this batch is
                // written in one transaction.
                batch.swap(queue);
                lock.unlock();
                WriteBatch(batch);
                lock.lock();
                done += batch.size();
                written.notify_all();
                continue;
            }
            if (pruneAsked || std::chrono::steady_clock::now() >= nextPrune) {
                pruneAsked = false;
                // Set before the prune runs, so one that fails also waits for the next interval or
                // an explicit request.
                nextPrune = std::chrono::steady_clock::now() + kPruneEvery;
                lock.unlock();
                StartPrune();
                lock.lock();
                continue;
            }
            // One batch per pass: records that arrived meanwhile are written before the next one.
            if (store.IsOpen() && store.Pruning()) {
                lock.unlock();
                PruneBatch();
                lock.lock();
                continue;
            }
            // The condition is checked under the mutex, so a record or stop set just before the
            // wait isn't missed. The wait ends by nextPrune at the latest.
            wake.wait_until(lock, nextPrune, [&] { return stop || !queue.empty() || pruneAsked; });
        }
        if (!queue.empty())
            LogWarning(u"service journal %1: %2 records not written at the stop"_qs.arg(options.Path).arg(
                queue.size()));
    }

    // Opens the file when it is not open (at most every kReopenAfter after a failure); false when it is not.
    bool EnsureOpen() {
        if (store.IsOpen()) return true;
        // A newer schema is final: the file isn't tried again as long as this worker lives.
        if (refused) return false;
        const auto now = std::chrono::steady_clock::now();
        if (triedOpen && now < nextOpen) return false;
        triedOpen = true;
        QString why;
        bool newer = false;
        if (store.Open(why, newer)) return true;
        // Counted from the start of the attempt, so time spent inside Open is part of the wait.
        nextOpen = now + kReopenAfter;
        if (newer) {
            refused = true;
            LogError(u"service journal %1 not written: %2"_qs.arg(options.Path, why));
            failed = true;
        } else {
            Failed(why);
        }
        return false;
    }

    void Failed(const QString& why) {
        // Warns once per run of failures; Succeeded clears the flag, and the next failure is
        // logged again.
        if (failed) return;
        failed = true;
        LogWarning(u"service journal %1 cannot be written (%2); the board goes on without it"_qs.arg(options.Path,
                                                                                                    why));
    }

    void Succeeded() {
        if (!failed) return;
        failed = false;
        quint64 dropped = 0;
        {
            // Enqueue also adds to lost, from the callers' threads, so it is read and set to 0
            // under the mutex.
            std::lock_guard lock(mutex);
            dropped = lost;
            lost = 0;
        }
        LogInfo(u"service journal %1 written again (%2 records lost meanwhile)"_qs.arg(options.Path).arg(dropped));
    }

    void Drop(size_t count) {
        std::lock_guard lock(mutex);
        lost += count;
    }

    void WriteBatch(const std::deque<std::pair<quint64, Record>>& batch) {
        if (!EnsureOpen()) {
            Drop(batch.size());
            return;
        }
        // The batch stands or falls together: if the 12th of 30 records fails, the rollback undoes
        // the first 11 and all 30 count as lost. The file stays open, so the next batch is tried
        // without the reopening delay.
        try {
            store.Begin();
            for (const auto& [seq, record] : batch) record(store);
            store.Commit();
            Succeeded();
        } catch (const SqlError& e) {
            store.Rollback();
            Drop(batch.size());
            Failed(QString::fromUtf8(e.what()));
        }
    }

    void StartPrune() {
        if (!EnsureOpen()) return;
        try {
            // Worked out in 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
            store.StartPrune(clock() - static_cast<qint64>(options.KeepDays) * kDayMs);
        } catch (const SqlError& e) {
            Failed(QString::fromUtf8(e.what()));
        }
    }

    void PruneBatch() {
        try {
            // The result isn't needed, as Run asks Pruning before each batch.
            store.PruneBatch();
        } catch (const SqlError& e) {
            Failed(QString::fromUtf8(e.what()));
        }
    }

    JournalOptions options;
    UtcClock clock;
    JournalStore store;
    // Guards queue, queued, done, lost, stop and pruneAsked.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::deque<std::pair<quint64, Record>> queue;
    // Counts the records handed to Enqueue, dropped ones included; done follows it and equals it
    // when nothing is waiting or being written.
    quint64 queued = 0;
    quint64 done = 0;
    quint64 lost = 0;
    bool stop = false;
    bool pruneAsked = false;
    // Touched only on the journal's thread.
    bool failed = false;
    bool refused = false;
    bool triedOpen = false;
    std::chrono::steady_clock::time_point nextOpen{};
    std::thread thread;
};

ServiceJournal::ServiceJournal(JournalOptions options, UtcClock clock)
    : options_(std::move(options)), clock_(std::move(clock)) {
    // Set before the worker is made, because the worker gets its own copy of the clock.
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // With 0 days the cutoff would be the present moment, and a prune would delete the whole
    // history up to it.
    if (options_.KeepDays < 1) options_.KeepDays = 1;
    // Without a worker the Record methods return at once and Flush reports true.
    if (Enabled()) worker_ = std::make_unique<Worker>(options_, clock_);
}

ServiceJournal::~ServiceJournal() {
    if (!worker_) return;
    // Gives waiting records up to two seconds to be dealt with; the worker's destructor then stops
    // the thread and logs how many remain.
    worker_->Flush(std::chrono::seconds(2));
    worker_.reset();
}

// Runs on the caller's thread while the worker calls its copy on its own, so a clock passed in
// must allow calls from both.
qint64 ServiceJournal::Now() const { return clock_(); }

// What every record carries: its time (now unless given) and the centre in force when it was made.
#define JOURNAL_STAMP                                                                                                \
    if (!worker_) return;                                                                                            \
    const qint64 when = at ? at : Now();                                                                             \
    [[maybe_unused]] const qint32 centre = centre_.load()

void ServiceJournal::RecordMonitorStart(qint64 at) {
    JOURNAL_STAMP;
    // The closure runs later on the journal's thread, so it captures values and no reference to
    // the caller's data.
    worker_->Enqueue([when, centre](JournalStore& s) { s.MonitorStart(when, centre); });
}

void ServiceJournal::RecordMonitorStop(qint64 at) {
    JOURNAL_STAMP;
    worker_->Enqueue([when](JournalStore& s) { s.MonitorStop(when); });
}

void ServiceJournal::RecordLinesShown(std::vector<JournalLine> lines, qint64 at) {
    if (lines.empty()) return;
    JOURNAL_STAMP;
    worker_->Enqueue([when, centre, lines = std::move(lines)](JournalStore& s) { s.LinesShown(lines, when, centre); });
}

void ServiceJournal::RecordLineEvents(std::vector<JournalLineEvent> events, qint64 at) {
    if (events.empty()) return;
    JOURNAL_STAMP;
    // The events travel as one record: they share one time and centre and are written in the same
    // transaction, in the given order.
    worker_->Enqueue([when, centre, events = std::move(events)](JournalStore& s) {
        for (const JournalLineEvent& e : events) s.LineEvent(e, when, centre);
    });
}

void ServiceJournal::RecordOrderClosed(qint32 number, JournalSource source, qint64 start, qint64 at) {
    JOURNAL_STAMP;
    worker_->Enqueue(
        [when, centre, number, source, start](JournalStore& s) { s.OrderClosed(number, source, start, when, centre); });
}

void ServiceJournal::RecordRecall(std::vector<qint32> lineIds, JournalSource source, qint64 at) {
    JOURNAL_STAMP;
    worker_->Enqueue([when, centre, source, lineIds = std::move(lineIds)](JournalStore& s) {
        s.Recall(lineIds, source, when, centre);
    });
}

void ServiceJournal::RecordOutageStart(qint64 at) {
    JOURNAL_STAMP;
    worker_->Enqueue([when](JournalStore& s) { s.OutageStart(when); });
}

void ServiceJournal::RecordOutageEnd(qint64 at) {
    JOURNAL_STAMP;
    worker_->Enqueue([when](JournalStore& s) { s.OutageEnd(when); });
}

#undef JOURNAL_STAMP

void ServiceJournal::Prune() {
    if (worker_) worker_->AskPrune();
}

bool ServiceJournal::Flush(std::chrono::milliseconds timeout) {
    return !worker_ || worker_->Flush(timeout);
}
