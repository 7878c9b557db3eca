#pragma once
#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The station's service journal: what the board showed and what the kitchen did with it, kept in an SQLite file of
// the station's own (mode 0600, WAL, so the report can read it while the monitor writes) for a set number of days.
//
// Every Record... call only enqueues: a thread of the journal's own opens the file, writes the queue in one
// transaction at a time and prunes old days in small batches between them. Neither the screen nor the kitchen
// database ever waits on it. A file that cannot be written (a read-only folder, a full disk, a lock held too long)
// gives one log line; what arrives meanwhile is dropped, and the first write that succeeds again logs that once.
//
// Times of the monitor are UTC milliseconds since the epoch, each stored with the local offset in minutes in force
// at that instant, so a summer-time change neither loses nor doubles an hour. The point of sale's own times (an
// order's inicio and fim, a line's data) carry no zone: they are kept as it wrote them, as the milliseconds of that
// wall-clock reading taken as if it were UTC (PosTime).
//
// Schema (version 1, PRAGMA user_version):
//   station(id, name)                                   the monitor's name (Nome do posto)
//   session(id, station, started, started_offset, stopped, stopped_offset, centre)     each run of the monitor
//   product(id, code, description)                      each product code and description seen, once
//   orders(id, numero, inicio, fim, place, seen, seen_offset, closed, closed_offset, closed_source, closed_centre)
//                                                       an order by numero and inicio as the point of sale wrote
//                                                       them (it reuses numbers); closed when this monitor closed it
//   line(id, orders, pos_id, product, quantity, data, shown, shown_offset, centre)
//                                                       a line the first time the monitor read it
//   line_event(id, line, kind, source, scope, at, at_offset, centre, recall)
//                                                       made ready (1), eliminated (2), cancellation acknowledged
//                                                       (3), taken back by a recall (4)
//   recall(id, at, at_offset, centre, source, lines)    each recall and how many lines it took back
//   outage(id, started, started_offset, ended, ended_offset)   the kitchen database out of reach
// source: 0 elsewhere (another monitor or the point of sale, seen at a refresh), 1 touch, 2 key; scope: 0 the line,
// 1 the whole order.

// The point of sale's wall-clock time as stored: its reading taken as UTC, so no zone or summer time moves it.
qint64 PosTime(const QDateTime& written);
// The local offset in minutes from UTC at a UTC instant in milliseconds.
int LocalOffsetMinutes(qint64 utcMs);

inline constexpr int kJournalSchemaVersion = 1;

enum class JournalKind : int { Ready = 1, Eliminated = 2, CancelAcknowledged = 3, TakenBack = 4 };
enum class JournalSource : int { Elsewhere = 0, Touch = 1, Key = 2 };
enum class JournalScope : int { Line = 0, Order = 1 };

struct JournalOrder {
    qint32 Number = 0;
    qint64 Start = 0; // inicio, PosTime
    qint64 Due = 0;   // fim, PosTime (0: none)
    QString Place;    // as the board names it ("M12/2")
};

// A line as the monitor's refresh read it.
struct JournalLine {
    JournalOrder Order;
    qint32 LineId = 0;
    qint32 ProductCode = 0;
    QString Description;
    QString Quantity;  // as the point of sale wrote it ("0.5")
    qint64 Written = 0; // data, PosTime (0: none)
};

// A line made ready, eliminated or its cancellation acknowledged, and by what.
struct JournalLineEvent {
    qint32 LineId = 0;
    JournalKind Kind = JournalKind::Ready;
    JournalSource Source = JournalSource::Elsewhere;
    JournalScope Scope = JournalScope::Line;
};

struct JournalOptions {
    QString Path;          // the file; empty: no journal
    qint32 KeepDays = 400; // days kept; older ones are pruned
    QString Station;       // the monitor's name
};

class ServiceJournal {
public:
    // The clock of the monitor in UTC milliseconds; tests give their own.
    using UtcClock = std::function<qint64()>;

    // Starts the journal's thread, which opens the file; an empty path starts nothing and records nothing.
    explicit ServiceJournal(JournalOptions options, UtcClock clock = {});
    // Writes what is queued (waiting at most 2 s), then ends the thread.
    ~ServiceJournal();
    ServiceJournal(const ServiceJournal&) = delete;
    ServiceJournal& operator=(const ServiceJournal&) = delete;

    bool Enabled() const { return !options_.Path.isEmpty(); }
    const JournalOptions& Options() const { return options_; }

    // The production centre in force from now on (0: all); every record carries it.
    void SetCentre(qint32 centre) { centre_.store(centre); }

    // Each call stamps its record with `at` (UTC milliseconds; 0: now) and the centre in force, and returns at once.
    void RecordMonitorStart(qint64 at = 0);
    void RecordMonitorStop(qint64 at = 0);
    // Lines read for the first time; a line the file already holds (same order and line id) keeps its first time.
    void RecordLinesShown(std::vector<JournalLine> lines, qint64 at = 0);
    void RecordLineEvents(std::vector<JournalLineEvent> events, qint64 at = 0);
    // The newest open order with this number (and this start, when given) was closed.
    void RecordOrderClosed(qint32 number, JournalSource source, qint64 start = 0, qint64 at = 0);
    // A recall and the lines it took back.
    void RecordRecall(std::vector<qint32> lineIds, JournalSource source, qint64 at = 0);
    void RecordOutageStart(qint64 at = 0);
    void RecordOutageEnd(qint64 at = 0);

    // Prunes the days older than KeepDays, in small batches between writes (also done at start and every six
    // hours).
    void Prune();
    // Waits until everything recorded so far is written or dropped, at most timeout: true when done. For the stop
    // path and tests.
    bool Flush(std::chrono::milliseconds timeout);

    struct Worker;

private:
    qint64 Now() const;

    JournalOptions options_;
    UtcClock clock_;
    std::atomic<qint32> centre_{0};
    std::unique_ptr<Worker> worker_;
};
