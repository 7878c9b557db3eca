/*
 * Opens a path once, judges the opened descriptor by fstat, then reads it into memory up to a
 * limit. The outcome travels in one StationFile: it starts as Missing, the two lambdas turn it
 * into Unreadable with a reason, and Read is set after the last check. The size is tested twice,
 * before the buffer is allocated and again on what was really read.
 */
#include "platform/StationFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A symbolic link has no branch here: open has followed it, so fstat describes its target.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

QString SizeText(qint64 bytes) {
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

StationFile ReadStationFile(const QString& path, qint64 limit) {
    StationFile file;
    const auto unreadable = [&file, &path](const QString& why) {
        file.status = StationFile::Status::Unreadable;
        // A read that fails or overruns partway has already filled bytes; clearing them keeps a
        // partial file from the caller.
        file.bytes.clear();
        file.error = path + u' ' + why;
        return file;
    };
    // The error number comes in as an argument, taken before the string building here can change
    // errno.
    const auto failed = [&unreadable](const char* what, int error) {
        return unreadable(QStringLiteral("cannot be %1: %2")
                              .arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(error))));
    };
    // O_NONBLOCK: opening a FIFO waits for a writer otherwise; O_NOCTTY: a terminal does not become the program's.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either; the
        // untouched result still says Missing.
        if (errno == ENOENT || errno == ENOTDIR) return file;
        return failed("opened", errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // What was opened is looked at, not the name, which may meanwhile name something else.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed("examined", errno);
    if (!S_ISREG(st.st_mode))
        return unreadable(QStringLiteral("is %1, not a regular file").arg(QLatin1StringView(KindOf(st.st_mode))));
    if (st.st_size > limit)
        return unreadable(QStringLiteral("is larger than %1 (%2 bytes): not a file of the station")
                              .arg(SizeText(limit))
                              .arg(st.st_size));
    // Read to the end, one byte past the limit at most: a file may have grown since it was examined.
    file.bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype have = 0;
    for (;;) {
        // A file of 100 bytes gets a 101-byte buffer, and the spare byte lets read report the end
        // without growth. If it has grown, 101 bytes fill the buffer, which becomes 101 * 2 + 4096
        // = 4298 bytes, capped at limit + 1.
        if (have == file.bytes.size()) {
            if (have > limit) break;
            file.bytes.resize(std::min<qsizetype>(have * 2 + 4096, limit + 1));
        }
        const ssize_t n = ::read(fd, file.bytes.data() + have, static_cast<size_t>(file.bytes.size() - have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("read", errno);
        if (n == 0) break;
        have += n;
    }
    if (have > limit)
        return unreadable(QStringLiteral("is larger than %1: not a file of the station").arg(SizeText(limit)));
    file.bytes.truncate(have);
    file.status = StationFile::Status::Read;
    return file;
}
