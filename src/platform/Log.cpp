#include "platform/Log.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether JOURNAL_STREAM ("device:inode", as systemd sets it for a service whose output goes to the journal) names
// the file on standard error. A program started from such a service with its output sent elsewhere inherits the
// variable, so the file itself is compared.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long device = std::strtoull(stream, &end, 10);
    if (errno || end == stream || *end != ':') return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    if (errno || end == inodeText || *end) return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

bool JournalMode() {
    static const bool journal = StderrIsJournal();
    return journal;
}

const char* LevelWord(LogLevel level) {
    switch (level) {
    case LogLevel::Error:
        return "ERROR ";
    case LogLevel::Warning:
        return "WARN  ";
    case LogLevel::Info:
        break;
    }
    return "INFO  ";
}

// The text on one line: a line break (Unicode's own line and paragraph separators and the C1 next line
// included) becomes " / ", any other control character (C0, DEL and C1, which some terminals obey) a space.
QString OneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0x85 || u == 0x2028 || u == 0x2029) {
            if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u" / "_qs;
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            out += u' ';
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

QByteArray LineFor(LogLevel level, const QString& text) {
    QByteArray line;
    line.reserve(64 + text.size());
    if (JournalMode()) {
        line += '<';
        line += char('0' + static_cast<int>(level));
        line += '>';
    } else {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        line += QByteArray(stamp, qsizetype(std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local)));
        line += LevelWord(level);
    }
    line += OneLine(text).toUtf8();
    if (line.size() > kMaxLogLine - 1) {
        // Cut on a character's first byte, and say that it was cut.
        qsizetype cut = kMaxLogLine - 4;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.truncate(cut);
        line += "...";
    }
    line += '\n';
    return line;
}

void Write(const QByteArray& line) {
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // nowhere to report it
        }
        data += n;
        left -= n;
    }
}

// The lines waiting for the log's thread, which writes them out one by one. It outlives every static (the thread
// may still be inside a write() while the program ends), so it is never destroyed.
struct LogQueue {
    std::mutex mutex;
    std::condition_variable lineQueued; // wakes the writer
    std::condition_variable drained;    // the queue is empty and nothing is being written
    std::deque<QByteArray> lines;
    quint64 dropped = 0; // lines lost to a full queue since the last note
    bool writing = false;
    bool started = false;
    bool noThread = false; // no thread could be started: lines are written by their callers
};

LogQueue& Queue() {
    static LogQueue* queue = new LogQueue;
    return *queue;
}

// The note for lines lost to a full queue; called with the mutex held.
void QueueDroppedNote(LogQueue& q) {
    q.lines.push_back(LineFor(LogLevel::Warning, QStringLiteral("%1 log lines dropped").arg(q.dropped)));
    q.dropped = 0;
}

void WriteQueuedLines() {
    LogQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.lineQueued.wait(lock, [&] { return !q.lines.empty(); });
        const QByteArray line = std::move(q.lines.front());
        q.lines.pop_front();
        q.writing = true;
        lock.unlock();
        Write(line);
        lock.lock();
        q.writing = false;
        if (q.lines.empty()) {
            // Room again and no line came since the loss: the note goes out on its own.
            if (q.dropped) {
                QueueDroppedNote(q);
                continue;
            }
            q.drained.notify_all();
        }
    }
}

void FlushLogAtExit() {
    FlushLog(1000);
}

// Starts the log's thread at the first line; called with the mutex held. Returns false when there is none.
bool StartWriter(LogQueue& q) {
    if (q.started) return !q.noThread;
    q.started = true;
    try {
        std::thread(WriteQueuedLines).detach();
    } catch (const std::system_error&) {
        q.noThread = true;
        return false;
    }
    std::atexit(FlushLogAtExit);
    return true;
}

void QtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogLevel level = LogLevel::Info;
    if (type == QtWarningMsg) level = LogLevel::Warning;
    if (type == QtCriticalMsg || type == QtFatalMsg) level = LogLevel::Error;
    const bool named = context.category && std::strcmp(context.category, "default") != 0;
    Log(level, named ? QString::fromUtf8(context.category) + u": "_qs + message : message);
    // Qt aborts the program after a fatal message: it must be out first.
    if (type == QtFatalMsg) FlushLog();
}

} // namespace

void Log(LogLevel level, const QString& text) {
    QByteArray line = LineFor(level, text);
    LogQueue& q = Queue();
    {
        const std::lock_guard lock(q.mutex);
        if (StartWriter(q)) {
            // Room for the line, and for the note of lines lost before it.
            if (q.lines.size() + (q.dropped ? 2 : 1) > size_t(kLogQueueLines)) {
                ++q.dropped;
                return;
            }
            if (q.dropped) QueueDroppedNote(q);
            q.lines.push_back(std::move(line));
            q.lineQueued.notify_one();
            return;
        }
    }
    Write(line);
}

void FlushLog(int timeoutMs) {
    LogQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    if (!q.started || q.noThread) return;
    if (q.dropped && q.lines.size() < size_t(kLogQueueLines)) {
        QueueDroppedNote(q);
        q.lineQueued.notify_one();
    }
    q.drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return q.lines.empty() && !q.writing; });
}

QString ScrubQuotedValues(const QString& text) {
    const qsizetype n = text.size();
    const auto wordAt = [&](qsizetype i) { return i >= 0 && i < n && text[i].isLetterOrNumber(); };
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        if (c == u'(') {
            // A value in brackets ("The duplicate key value is (12, sem alho)."): up to the bracket that closes
            // this one, those inside it counted.
            qsizetype close = i + 1;
            for (int depth = 1; close < n; ++close) {
                if (text[close] == u'(') ++depth;
                if (text[close] == u')' && --depth == 0) break;
            }
            out += c;
            if (close > i + 1) out += u'\u2026';
            if (close < n) out += u')';
            i = close + 1;
            continue;
        }
        if ((c != u'\'' && c != u'"') || (wordAt(i - 1) && wordAt(i + 1))) {
            out += c;
            ++i;
            continue;
        }
        qsizetype close = i + 1;
        while (close < n && !(text[close] == c && !wordAt(close + 1)))
            ++close;
        out += c;
        if (close > i + 1) out += u'\u2026';
        if (close < n) out += c;
        i = close + 1;
    }
    return out;
}

void RouteQtMessagesToLog() {
    qInstallMessageHandler(QtMessageToLog);
}

QString LogDuration(qint64 ms) {
    if (ms < 1000) return QString::number(ms) + u" ms"_qs;
    if (ms < 60'000) return QString::number(double(ms) / 1000.0, 'f', 1) + u" s"_qs;
    const qint64 s = ms / 1000;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (s < 3600) return QString::number(s / 60) + u" min "_qs + two(s % 60) + u" s"_qs;
    return QString::number(s / 3600) + u" h "_qs + two(s / 60 % 60) + u" min"_qs;
}
