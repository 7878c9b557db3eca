#pragma once
#include <QString>

// The station's log: one line on standard error for each event that the person looking after the station needs,
// such as "2026-12-16 21:00:03 WARN  connection lost: <driver's text>". Each line is written with one write(), so
// lines of different threads never mix, and none is longer than kMaxLogLine bytes (one atomic write to a pipe).
// When standard error is the journal (JOURNAL_STREAM names its device and inode), the journal adds the time itself
// and reads the priority from a syslog prefix: the line is then "<4>connection lost: ...".
// Callable from any thread, and it never waits on standard error: the lines go to a queue that a thread of the log
// writes out in order. A standard error that nobody drains (a paused terminal, a full pipe) fills the queue; the
// lines that find it full (kLogQueueLines waiting) are dropped and counted, and "N log lines dropped" is written
// where they were lost once there is room again. The callers never pass a password or an order's texts; texts of
// a driver, a server or a box go through ScrubQuotedValues first.
enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

inline constexpr int kMaxLogLine = 4000;
inline constexpr int kLogQueueLines = 1000;

void Log(LogLevel level, const QString& text);
inline void LogError(const QString& text) { Log(LogLevel::Error, text); }
inline void LogWarning(const QString& text) { Log(LogLevel::Warning, text); }
inline void LogInfo(const QString& text) { Log(LogLevel::Info, text); }

// The text with what each quoted literal ('...' or "...") and each bracket ("(...)") holds replaced by "…", the
// quotes and brackets kept: a driver's or a server's message may quote a value of a row ("Truncated value: 'sem
// alho'", "The duplicate key value is (12, sem alho)"), which the log must not carry. An apostrophe inside a word
// ("can't") opens no literal; a literal ends at its quote when no letter or digit follows it ('D'Angelo' is one),
// a bracket at the one that closes it (brackets inside counted), and one never closed runs to the end of the text.
QString ScrubQuotedValues(const QString& text);

// Waits, at most timeoutMs, until every line logged so far has been written. For a program that ends without its
// exit handlers (_Exit); a normal exit does it by itself.
void FlushLog(int timeoutMs = 1000);

// Sends Qt's own messages (qWarning, qCritical, qFatal, ...) through the log, so everything on standard error has
// the same form. A Qt message of another category than the default one names it first.
void RouteQtMessagesToLog();

// A length of time for the log: "850 ms", "4.2 s", "3 min 05 s", "2 h 03 min".
QString LogDuration(qint64 milliseconds);
