/*
 * Checks a journal that stores a kitchen monitor's events in a SQLite file, by writing through its
 * recording calls and reading the file back with plain SQL on a separate connection. Times are
 * passed in or come from a clock given to the constructor, so expected rows can be computed
 * exactly. Records are written behind the caller, so a test flushes before it looks at the file or
 * the log. The failure tests capture stderr and count the lines naming the journal, since its
 * recording calls report nothing here. The last two tests load long runs of days to check pruning
 * and file size.
 */
#include "kitchen/ServiceJournal.h"
#include "platform/Log.h"
#include "support/StderrToFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr qint64 kDay = 24LL * 3600 * 1000;

// The captured log lines that name the journal.
int JournalLines(const StderrToFile& log) {
    // Counts occurrences of the phrase, not line breaks, so a message naming the journal twice
    // would count as two.
    return static_cast<int>(log.Text().count(u"service journal"_qs));
}

// The journal file read with plain SQL on a connection of its own, as the report will.
class JournalFile {
public:
    // Qt keeps connections in one table by name, and adding a name again replaces the earlier
    // connection. A fresh UUID lets several readers exist in one process.
    explicit JournalFile(const QString& path) : connection_(QUuid::createUuid().toString()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, connection_);
        db.setDatabaseName(path);
        // Connect options take effect only if set before open(). Read-only also means that a
        // missing file is an error here instead of being created empty.
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_qs);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    // The handle is a temporary that is gone before removeDatabase runs; Qt warns when a
    // connection is removed while a handle to it is still in use. The false keeps database() from
    // reopening the connection just to close it.
    ~JournalFile() {
        { QSqlDatabase::database(connection_, false).close(); }
        QSqlDatabase::removeDatabase(connection_);
    }
    QVariant Scalar(const QString& sql) const {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        // No row gives an invalid QVariant, which Int turns into 0, as it does an SQL NULL. An
        // expected 0 therefore does not by itself prove that a row was found.
        return q.next() ? q.value(0) : QVariant();
    }
    qint64 Int(const QString& sql) const { return Scalar(sql).toLongLong(); }
    // Each row's columns joined by "|", rows by "\n".
    QString Rows(const QString& sql) const {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        QStringList rows;
        while (q.next()) {
            QStringList cols;
            // NULL becomes "-" so that the expected text tells it from an empty string, which
            // leaves nothing between the bars.
            for (int i = 0; i < q.record().count(); ++i)
                cols << (q.value(i).isNull() ? u"-"_qs : q.value(i).toString());
            rows << cols.join(u'|');
        }
        return rows.join(u'\n');
    }

private:
    QString connection_;
};

// The text must end in Z: without it Qt reads the time as local, and the result would depend on
// the machine's time zone.
qint64 Utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// A point-of-sale time as written.
qint64 Pos(const char* text) {
    // Reading the wall clock as if it were UTC keeps the local zone's rules out of it, so 01:30 on
    // the night Lisbon skips that hour still parses as 01:30.
    return PosTime(QDateTime::fromString(QString::fromLatin1(text) + u'Z', Qt::ISODate));
}

// Permission bits with setuid, setgid and sticky. A file that cannot be examined gives -1, which
// equals no mode, so a comparison with 0600 fails for a missing file too.
int Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

JournalLine Line(qint32 order, const char* inicio, qint32 id, qint32 code, const char* description) {
    JournalLine l;
    // The order ends 30 minutes (1,800,000 ms) after its start and the line is written 5 s after
    // it: a start of 19:58:00 gives 20:28:00 and 19:58:05, values the expected rows spell out.
    l.Order = JournalOrder{order, Pos(inicio), Pos(inicio) + 30 * 60 * 1000, u"M12/2"_qs};
    l.LineId = id;
    l.ProductCode = code;
    l.Description = QString::fromUtf8(description);
    l.Quantity = u"1"_qs;
    l.Written = Pos(inicio) + 5000;
    return l;
}

// A folder nobody may write in: a read-only file system mounted on it (tests run as root, who writes in any
// folder of a writable one), or a folder of mode 0500 for any other user.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(path) {
        QDir().mkpath(path);
        // Mode bits do not stop root, so the 0500 folder is used only for other users.
        if (::geteuid() != 0) {
            ::chmod(QFile::encodeName(path).constData(), 0500);
            ready_ = true;
        } else {
            // Mounting can be refused even to root, as in a container without that privilege.
            // Ready() is then false and the test must skip, because the folder is still writable.
            ready_ = ::mount("fornalha-ro", QFile::encodeName(path).constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
            mounted_ = ready_;
        }
    }
    // Unmounts first, so that the mode is set on the folder itself and not on the read-only file
    // system covering it. MNT_DETACH lets the unmount succeed while a file in it is still open.
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
        ::chmod(QFile::encodeName(path_).constData(), 0700);
    }
    bool Ready() const { return ready_; }

private:
    QString path_;
    bool ready_ = false;
    // Set only when the mount succeeded, so the destructor never detaches something this object
    // did not mount.
    bool mounted_ = false;
};

// gtest builds a new fixture for each test, so a journal file belongs to one test; tests that open
// the journal twice do it within one body.
class ServiceJournalTest : public ::testing::Test {
protected:
    TempFolder work;
    QString File() const { return work.Path(u"Servico.db"_qs); }
    JournalOptions Options(qint32 days = 400) const { return JournalOptions{File(), days, u"Grelha"_qs}; }
};

// Everything recorded is in the file, read back with plain SQL while the journal still has it open; the file is
// the user's own, in WAL, at the schema version.
TEST_F(ServiceJournalTest, RecordsAreReadBackWithPlainSql) {
    const qint64 t0 = Utc("2026-12-18T20:00:00Z");
    // The stop below is recorded without a time, so it takes this clock's 21:00, which the session
    // row then has to show.
    ServiceJournal journal(Options(), [] { return Utc("2026-12-18T21:00:00Z"); });
    journal.SetCentre(3);
    journal.RecordMonitorStart(t0);
    journal.RecordLinesShown({Line(12, "2026-12-18T19:58:00", 501, 7, "Bitoque"),
                              Line(12, "2026-12-18T19:58:00", 502, 9, "Sopa do dia")},
                             t0 + 1000);
    // Read again at the next refresh: the first time stays. Order 12 again with another start is another order.
    journal.RecordLinesShown({Line(12, "2026-12-18T19:58:00", 501, 7, "Bitoque"),
                              Line(12, "2026-12-18T20:10:00", 503, 7, "Bitoque")},
                             t0 + 600000);
    journal.RecordLineEvents({{501, JournalKind::Ready, JournalSource::Touch, JournalScope::Line}}, t0 + 60000);
    journal.RecordRecall({501}, JournalSource::Key, t0 + 70000);
    // The centre applies to what is recorded from here on: the session, the first lines and the
    // recall keep 3, while later events and the closing of order 12 carry 4.
    journal.SetCentre(4);
    journal.RecordLineEvents({{501, JournalKind::Ready, JournalSource::Key, JournalScope::Order},
                              {502, JournalKind::Eliminated, JournalSource::Key, JournalScope::Order}},
                             t0 + 80000);
    // Seen at a refresh: another monitor made it ready; and an event for a line this monitor never read.
    journal.RecordLineEvents({{503, JournalKind::Ready, JournalSource::Elsewhere, JournalScope::Line},
                              {999, JournalKind::CancelAcknowledged, JournalSource::Touch, JournalScope::Line}},
                             t0 + 700000);
    // Two orders have number 12, so the start picks which one is closed. The 20:10 order must keep
    // its three closing columns NULL.
    journal.RecordOrderClosed(12, JournalSource::Touch, Pos("2026-12-18T19:58:00"), t0 + 90000);
    journal.RecordOutageStart(t0 + 100000);
    journal.RecordOutageEnd(t0 + 130000);
    journal.RecordMonitorStop();
    ASSERT_TRUE(journal.Flush(5s));

    JournalFile f(File());
    EXPECT_EQ(f.Int(u"PRAGMA user_version"_qs), kJournalSchemaVersion);
    EXPECT_EQ(f.Scalar(u"PRAGMA journal_mode"_qs).toString(), u"wal"_qs);
    // The -wal and -shm files are there only because the journal is still open; SQLite deletes
    // them when the last connection closes cleanly.
    for (const char* name : {"Servico.db", "Servico.db-wal", "Servico.db-shm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Mode(work.Path(QString::fromLatin1(name))), 0600);
    }
    EXPECT_EQ(f.Rows(u"SELECT s.name, started, stopped, centre FROM session JOIN station s ON s.id=station"_qs),
              u"Grelha|%1|%2|3"_qs.arg(t0).arg(Utc("2026-12-18T21:00:00Z")));
    // Both rows have number 12 but different starts. The first was seen at t0 + 1000 and the
    // second at t0 + 600000, when it first appeared.
    EXPECT_EQ(f.Rows(u"SELECT numero, inicio, fim, place, seen, closed, closed_source, closed_centre FROM orders "
                     u"ORDER BY id"_qs),
              u"12|%1|%2|M12/2|%3|%4|1|4\n12|%5|%6|M12/2|%7|-|-|-"_qs.arg(Pos("2026-12-18T19:58:00"))
                  .arg(Pos("2026-12-18T20:28:00"))
                  .arg(t0 + 1000)
                  .arg(t0 + 90000)
                  .arg(Pos("2026-12-18T20:10:00"))
                  .arg(Pos("2026-12-18T20:40:00"))
                  .arg(t0 + 600000));
    EXPECT_EQ(f.Rows(u"SELECT pos_id, orders, p.code, p.description, quantity, data, shown, centre FROM line "
                     u"LEFT JOIN product p ON p.id=product ORDER BY line.id"_qs),
              u"501|1|7|Bitoque|1|%1|%2|3\n502|1|9|Sopa do dia|1|%1|%2|3\n503|2|7|Bitoque|1|%3|%4|3\n"
              u"999|-|-|-|-|-|%5|4"_qs.arg(Pos("2026-12-18T19:58:05"))
                  .arg(t0 + 1000)
                  .arg(Pos("2026-12-18T20:10:05"))
                  .arg(t0 + 600000)
                  .arg(t0 + 700000));
    // Three lines were shown with codes 7, 9 and 7, and the repeated code shares one product row.
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM product"_qs), 2);
    EXPECT_EQ(f.Rows(u"SELECT l.pos_id, kind, source, scope, at - %1, e.centre, recall FROM line_event e "
                     u"JOIN line l ON l.id=e.line ORDER BY e.id"_qs.arg(t0)),
              u"501|1|1|0|60000|3|-\n501|4|2|0|70000|3|1\n501|1|2|1|80000|4|-\n502|2|2|1|80000|4|-\n"
              u"503|1|0|0|700000|4|-\n999|3|1|0|700000|4|-"_qs);
    EXPECT_EQ(f.Rows(u"SELECT at - %1, source, lines, centre FROM recall"_qs.arg(t0)), u"70000|2|1|3"_qs);
    EXPECT_EQ(f.Rows(u"SELECT started - %1, ended - %1 FROM outage"_qs.arg(t0)), u"100000|130000"_qs);
}

// Every time is stored in UTC with the offset in force: across Lisbon's spring change (01:00 UTC on 29 March
// 2026) two events an hour apart stay an hour apart, and the autumn change's repeated hour stays two hours.
// The point of sale's times are kept as written, even a reading the local clock skipped.
TEST_F(ServiceJournalTest, TimesAcrossASummerTimeChangeNeitherLoseNorDoubleAnHour) {
    // TZ belongs to the whole process, so the old value is kept and put back for the tests that
    // follow.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Lisbon");
    ::tzset();
    {
        // A clock after the last event but well within 400 days of the first, so the prune has no
        // reason to remove any of these rows.
        ServiceJournal journal(Options(), [] { return Utc("2026-10-25T03:00:00Z"); });
        // In Lisbon these read 00:30, 02:30, 01:30 and 01:30. The last two look the same on the
        // wall and differ only in their offset, 60 and then 0 minutes.
        const qint64 times[] = {Utc("2026-03-29T00:30:00Z"), Utc("2026-03-29T01:30:00Z"),
                                Utc("2026-10-25T00:30:00Z"), Utc("2026-10-25T01:30:00Z")};
        JournalLine skipped = Line(5, "2026-03-29T01:30:00", 1, 1, "Prego");
        journal.RecordLinesShown({skipped}, times[0]);
        for (qint64 t : times)
            journal.RecordLineEvents({{1, JournalKind::Ready, JournalSource::Touch, JournalScope::Line}}, t);
        ASSERT_TRUE(journal.Flush(5s));
    }
    JournalFile f(File());
    // The local wall clock the report shows: at plus its offset.
    EXPECT_EQ(f.Rows(u"SELECT at, at_offset, datetime((at + at_offset * 60000) / 1000, 'unixepoch') FROM "
                     u"line_event ORDER BY id"_qs),
              u"%1|0|2026-03-29 00:30:00\n%2|60|2026-03-29 02:30:00\n%3|60|2026-10-25 01:30:00\n"
              u"%4|0|2026-10-25 01:30:00"_qs.arg(Utc("2026-03-29T00:30:00Z"))
                  .arg(Utc("2026-03-29T01:30:00Z"))
                  .arg(Utc("2026-10-25T00:30:00Z"))
                  .arg(Utc("2026-10-25T01:30:00Z")));
    EXPECT_EQ(f.Rows(u"SELECT datetime(inicio / 1000, 'unixepoch'), datetime(data / 1000, 'unixepoch') FROM "
                     u"orders JOIN line ON line.orders=orders.id"_qs),
              u"2026-03-29 01:30:00|2026-03-29 01:30:05"_qs);
    // A null value means that TZ was unset, which is not the same as TZ set to an empty string, so
    // the two are restored differently.
    if (savedTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", savedTz);
    ::tzset();
}

// A journal in a folder that cannot be written: one log line, the records are dropped without waiting, and no
// file appears.
TEST_F(ServiceJournalTest, AReadOnlyFolderGivesOneLogLineAndDropsTheRecords) {
    const QString folder = work.Path(u"ro"_qs);
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.Ready()) GTEST_SKIP() << "no read-only file system could be mounted";
    // The log lies beside the read-only folder, since it could not be created inside it.
    StderrToFile log(work.Path(u"stderr.log"_qs));
    {
        ServiceJournal journal(JournalOptions{folder + u"/Servico.db"_qs, 400, u"Grelha"_qs});
        journal.RecordMonitorStart();
        // Flushing in every round makes each one a separate chance to fail, so a journal that
        // logged per failure would give many lines. Flush must still return true when the records
        // are dropped.
        for (int i = 0; i < 50; ++i) {
            journal.RecordLinesShown({Line(i, "2026-12-18T19:58:00", 100 + i, 7, "Bitoque")});
            journal.RecordLineEvents({{100 + i, JournalKind::Ready, JournalSource::Touch, JournalScope::Line}});
            ASSERT_TRUE(journal.Flush(5s));
        }
        journal.RecordMonitorStop();
        ASSERT_TRUE(journal.Flush(5s));
    }
    EXPECT_FALSE(QFile::exists(folder + u"/Servico.db"_qs));
    EXPECT_EQ(JournalLines(log), 1) << log.Text().toStdString();
    EXPECT_TRUE(log.Text().contains(u"cannot be written"_qs)) << log.Text().toStdString();
}

// A full file system: one line when the writes begin to fail, the board's records dropped meanwhile, and one line
// when they succeed again, with how many were lost; what follows is in the file.
TEST_F(ServiceJournalTest, AFullDiskLogsOnceAndTheJournalHealsWhenThereIsRoomAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small file system can only be mounted as root";
    const QString folder = work.Path(u"small"_qs);
    QDir().mkpath(folder);
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (::mount("fornalha-full", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no file system could be mounted";
    // Declared before the journal, so it is destroyed after it and the journal's file is closed
    // before the file system is detached.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    StderrToFile log(work.Path(u"stderr.log"_qs));
    const QString file = folder + u"/Servico.db"_qs;
    ServiceJournal journal(JournalOptions{file, 400, u"Grelha"_qs});
    journal.RecordMonitorStart();
    // The file and its tables must exist before the space runs out, so that what fails later is
    // the writing of records and not the opening.
    ASSERT_TRUE(journal.Flush(5s));
    // Fill what is left.
    {
        QFile filler(folder + u"/filler"_qs);
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // QFile buffers, so write() alone can report success on a full disk; flush() after each
        // block brings the error out and ends the loop.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    int id = 1;
    for (int round = 0; round < 20; ++round) {
        std::vector<JournalLine> lines;
        // Each line has its own id, order, product code and a 200-byte description, about 200 KB
        // of text over the 20 rounds, to use up any room left inside pages already allocated. The
        // temporary array lives until Line has copied its text.
        for (int i = 0; i < 50; ++i, ++id)
            lines.push_back(Line(id, "2026-12-18T19:58:00", id, id, QByteArray(200, 'd').constData()));
        journal.RecordLinesShown(std::move(lines));
        ASSERT_TRUE(journal.Flush(5s));
    }
    EXPECT_EQ(JournalLines(log), 1) << log.Text().toStdString();
    EXPECT_TRUE(log.Text().contains(u"cannot be written"_qs)) << log.Text().toStdString();

    ASSERT_TRUE(QFile::remove(folder + u"/filler"_qs));
    journal.RecordLinesShown({Line(5000, "2026-12-18T21:00:00", 5000, 1, "Prego")});
    ASSERT_TRUE(journal.Flush(5s));
    journal.RecordLinesShown({Line(5001, "2026-12-18T21:00:00", 5001, 1, "Prego")});
    ASSERT_TRUE(journal.Flush(5s));
    EXPECT_EQ(JournalLines(log), 2) << log.Text().toStdString();
    // Only the start of the message is matched, because how many records fitted before the space
    // ran out is not fixed.
    EXPECT_TRUE(log.Text().contains(u"written again ("_qs)) << log.Text().toStdString();
    JournalFile f(file);
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM line WHERE pos_id IN (5000, 5001)"_qs), 2);
}

// A file another program holds locked past the journal's 2 s: one log line, the record held up is dropped, and
// once the lock goes the journal writes again and says so once.
TEST_F(ServiceJournalTest, ALockedFileLogsOnceAndTheJournalWritesAgainOnceItIsFree) {
    StderrToFile log(work.Path(u"stderr.log"_qs));
    ServiceJournal journal(Options());
    journal.RecordMonitorStart();
    ASSERT_TRUE(journal.Flush(5s));
    {
        KitchenDb other(File(), false);
        // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
        // write. In WAL mode SQLite allows one writer at a time, so the journal is held off until
        // the COMMIT.
        other.Exec(u"BEGIN IMMEDIATE"_qs);
        other.Exec(u"INSERT INTO outage(started, started_offset) VALUES(1, 0)"_qs);
        journal.RecordLinesShown({Line(1, "2026-12-18T19:58:00", 1, 7, "Bitoque")});
        // The journal may spend its 2 s waiting for the lock before it gives the record up, so
        // this flush is allowed longer than the usual 5 s.
        ASSERT_TRUE(journal.Flush(10s));
        journal.RecordLinesShown({Line(1, "2026-12-18T19:58:00", 2, 7, "Bitoque")});
        ASSERT_TRUE(journal.Flush(10s));
        EXPECT_EQ(JournalLines(log), 1) << log.Text().toStdString();
        EXPECT_TRUE(log.Text().contains(u"locked"_qs)) << log.Text().toStdString();
        other.Exec(u"COMMIT"_qs);
    }
    journal.RecordLinesShown({Line(1, "2026-12-18T19:58:00", 3, 7, "Bitoque")});
    ASSERT_TRUE(journal.Flush(5s));
    EXPECT_EQ(JournalLines(log), 2) << log.Text().toStdString();
    EXPECT_TRUE(log.Text().contains(u"written again (2 records lost meanwhile)"_qs)) << log.Text().toStdString();
    JournalFile f(File());
    EXPECT_EQ(f.Rows(u"SELECT pos_id FROM line"_qs), u"3"_qs);
    // The one outage is the row the other connection committed, which shows that the journal left
    // that transaction's work intact.
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM outage"_qs), 1);
}

// A file of a newer schema than this monitor knows is left as it is: one log line, nothing written.
TEST_F(ServiceJournalTest, AFileOfANewerSchemaIsRefusedRatherThanDamaged) {
    {
        KitchenDb newer(File(), false);
        newer.Exec(u"CREATE TABLE line(future_column TEXT)"_qs);
        newer.Exec(u"PRAGMA user_version=%1"_qs.arg(kJournalSchemaVersion + 1));
    }
    // Read once the connection that made the file is out of scope, so the bytes compared later are
    // its finished state.
    const QByteArray before = work.Read(u"Servico.db"_qs);
    StderrToFile log(work.Path(u"stderr.log"_qs));
    {
        ServiceJournal journal(Options());
        journal.RecordMonitorStart();
        journal.RecordLinesShown({Line(1, "2026-12-18T19:58:00", 1, 7, "Bitoque")});
        ASSERT_TRUE(journal.Flush(5s));
        journal.RecordMonitorStop();
        ASSERT_TRUE(journal.Flush(5s));
    }
    EXPECT_EQ(work.Read(u"Servico.db"_qs), before);
    // In WAL mode a write goes to the -wal file first and may leave the main file's bytes
    // unchanged, so the comparison above is not enough alone. An empty -wal file is accepted.
    EXPECT_FALSE(QFile::exists(File() + u"-wal"_qs) && QFileInfo(File() + u"-wal"_qs).size() > 0);
    EXPECT_EQ(JournalLines(log), 1) << log.Text().toStdString();
    EXPECT_TRUE(log.Text().contains(u"schema version %1 is newer"_qs.arg(kJournalSchemaVersion + 1)))
        << log.Text().toStdString();
}

// A journal with 500 days keeps the last 400, pruned in batches on its thread while new records still go in;
// products no line names any more go too.
TEST_F(ServiceJournalTest, PruningFiveHundredDaysKeepsTheLastFourHundred) {
    const qint64 first = Utc("2025-08-06T12:00:00Z");
    const qint64 end = first + 500 * kDay;
    {
        // Its clock at the first day: its own prune at start finds nothing old.
        ServiceJournal journal(Options(), [first] { return first; });
        int id = 1;
        for (int day = 0; day < 500; ++day) {
            // Each day adds one session, one outage, one order, one product whose code is the day
            // number, four lines with a Ready event each, and one recall with its own event.
            const qint64 t = first + day * kDay;
            journal.RecordMonitorStart(t);
            journal.RecordOutageStart(t + 1000);
            journal.RecordOutageEnd(t + 2000);
            std::vector<JournalLine> lines;
            std::vector<JournalLineEvent> events;
            for (int i = 0; i < 4; ++i, ++id) {
                JournalLine l = Line(day, "2026-12-18T19:58:00", id, day, "Prato do dia");
                // Line sets a fixed start in December 2026; this moves the order to the day being
                // simulated.
                l.Order.Start = PosTime(QDateTime::fromMSecsSinceEpoch(t, Qt::UTC));
                lines.push_back(l);
                events.push_back({id, JournalKind::Ready, JournalSource::Key, JournalScope::Line});
            }
            journal.RecordLinesShown(std::move(lines), t + 3000);
            journal.RecordLineEvents(std::move(events), t + 4000);
            // The inner loop has already moved id on, so id - 1 is the day's last line.
            journal.RecordRecall({id - 1}, JournalSource::Key, t + 5000);
            journal.RecordOrderClosed(day, JournalSource::Touch, 0, t + 6000);
            journal.RecordMonitorStop(t + 7000);
        }
        ASSERT_TRUE(journal.Flush(30s));
        JournalFile f(File());
        ASSERT_EQ(f.Int(u"SELECT count(*) FROM line"_qs), 2000);
    }
    ServiceJournal journal(Options(), [end] { return end; });
    JournalFile f(File());
    // Equals first + 100 days, so days 0 to 99 go and days 100 to 499 stay. Day 100 begins exactly
    // at the cutoff and its session is among the 400 kept.
    const qint64 cutoff = end - 400 * kDay;
    // Products are awaited as well as sessions, since they can go only after the lines naming
    // them: 400 remaining days plus code 9999 make 401.
    const auto pruned = [&] {
        return f.Int(u"SELECT count(*) FROM session"_qs) == 400 && f.Int(u"SELECT count(*) FROM product"_qs) == 401;
    };
    // Written while the prune runs.
    journal.RecordLinesShown({Line(9999, "2026-12-18T19:58:00", 99999, 9999, "Prego")}, end);
    ASSERT_TRUE(journal.Flush(10s));
    ASSERT_TRUE(QTest::qWaitFor(pruned, 30000)) << f.Int(u"SELECT count(*) FROM session"_qs);
    // 400 days of 4 lines, plus the one recorded during the prune.
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM line"_qs), 1601);
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM line WHERE shown < %1"_qs.arg(cutoff)), 0);
    EXPECT_EQ(f.Int(u"SELECT min(shown) FROM line"_qs), first + 100 * kDay + 3000);
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM line_event"_qs), 2000);
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM recall"_qs), 400);
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM orders"_qs), 401);
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM outage"_qs), 400);
    // No event may outlive its line, or a query joining the two would silently lose it.
    EXPECT_EQ(f.Int(u"SELECT count(*) FROM line_event WHERE line NOT IN (SELECT id FROM line)"_qs), 0);
    EXPECT_EQ(f.Int(u"SELECT min(code) FROM product"_qs), 100);
}

// A busy kitchen's week (2,000 lines a day, every line made ready, some eliminated and recalled, every order
// closed, an outage a day) extrapolated to a year stays under 100 MB.
TEST_F(ServiceJournalTest, ABusyKitchensYearFitsInOneHundredMegabytes) {
    const qint64 first = Utc("2026-06-01T10:00:00Z");
    constexpr int kDays = 7;
    {
        // The clock stands at the end of the week, so all seven days are within the 400 kept and
        // the whole load stays in the file to be measured.
        ServiceJournal journal(Options(), [first] { return first + kDays * kDay; });
        int lineId = 100000;
        int order = 1;
        for (int day = 0; day < kDays; ++day) {
            const qint64 dayStart = first + day * kDay;
            journal.RecordMonitorStart(dayStart);
            journal.RecordOutageStart(dayStart + 3600000);
            journal.RecordOutageEnd(dayStart + 3660000);
            // Four lines to an order make 500 orders a day. Lines come 20 s apart, so the last
            // order starts about 11 hours in and is closed before the stop at 14 hours.
            for (int lines = 0; lines < 2000; ++order) {
                const qint64 t = dayStart + lines * 20000;
                JournalLine base;
                // Numbers wrap at 1000 while the week has 3,500 orders, so a number comes back on
                // a later day and only the start tells those orders apart.
                base.Order = JournalOrder{order % 1000, PosTime(QDateTime::fromMSecsSinceEpoch(t, Qt::UTC)),
                                          PosTime(QDateTime::fromMSecsSinceEpoch(t + 1800000, Qt::UTC)),
                                          u"M%1/%2"_qs.arg(order % 40).arg(order % 4)};
                std::vector<JournalLine> shown;
                std::vector<JournalLineEvent> ready;
                for (int i = 0; i < 4 && lines < 2000; ++i, ++lines, ++lineId) {
                    JournalLine l = base;
                    l.LineId = lineId;
                    // Code and description both follow lineId % 150, so a code keeps one text and
                    // the week needs just 150 products.
                    l.ProductCode = 1000 + lineId % 150;
                    l.Description = u"Prato numero %1 com guarnicao"_qs.arg(lineId % 150);
                    l.Quantity = lineId % 10 == 0 ? u"0.5"_qs : u"2"_qs;
                    l.Written = base.Order.Start + 4000;
                    shown.push_back(l);
                    ready.push_back({lineId,
                                     lineId % 25 == 0 ? JournalKind::Eliminated : JournalKind::Ready,
                                     lineId % 2 ? JournalSource::Touch : JournalSource::Key,
                                     i == 0 ? JournalScope::Line : JournalScope::Order});
                }
                journal.RecordLinesShown(shown, t);
                journal.RecordLineEvents(ready, t + 600000);
                // Every twentieth order has its last line recalled and made ready again 10 s
                // later, adding a recall and two more events.
                if (order % 20 == 0) {
                    journal.RecordRecall({lineId - 1}, JournalSource::Key, t + 610000);
                    journal.RecordLineEvents({{lineId - 1, JournalKind::Ready, JournalSource::Key,
                                               JournalScope::Line}},
                                             t + 620000);
                }
                journal.RecordOrderClosed(base.Order.Number, JournalSource::Touch, base.Order.Start, t + 900000);
            }
            journal.RecordMonitorStop(dayStart + 14 * 3600000);
        }
        ASSERT_TRUE(journal.Flush(60s));
    }
    JournalFile f(File());
    // Guards the measurement: dropped records would make the file smaller and let the size check
    // pass wrongly.
    ASSERT_EQ(f.Int(u"SELECT count(*) FROM line"_qs), 2000 * kDays);
    // Pages on the free list take up room but hold no data, so they are left out of the bytes in
    // use.
    const qint64 used = (f.Int(u"PRAGMA page_count"_qs) - f.Int(u"PRAGMA freelist_count"_qs)) *
                        f.Int(u"PRAGMA page_size"_qs);
    // Multiplying before dividing keeps the rounding loss under one byte. The limit allows about
    // 1.9 MB for the week, or some 137 bytes a line including its events and its share of
    // everything else.
    const qint64 year = used * 365 / kDays;
    // The printed figure uses 1024 * 1024 bytes to the MB while the limit is 100,000,000 bytes, so
    // the limit is reached at about 95 as printed.
    std::cout << "journal: " << used / kDays << " bytes a day, " << year / (1024 * 1024) << " MB a year\n";
    EXPECT_LE(year, 100LL * 1000 * 1000);
}

} // namespace
