#include "platform/Log.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The text on one line: a line break becomes " / ", any other control character a space.
QString OneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u" / "_qs;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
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

void QtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogLevel level = LogLevel::Info;
    if (type == QtWarningMsg) level = LogLevel::Warning;
    if (type == QtCriticalMsg || type == QtFatalMsg) level = LogLevel::Error;
    const bool named = context.category && std::strcmp(context.category, "default") != 0;
    Log(level, named ? QString::fromUtf8(context.category) + u": "_qs + message : message);
}

} // namespace

void Log(LogLevel level, const QString& text) {
    Write(LineFor(level, text));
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
