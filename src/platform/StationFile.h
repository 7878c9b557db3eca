#pragma once
#include <QByteArray>
#include <QString>

// Reading a small file the station keeps (the data link, the settings, a language file) as a file and nothing
// else: opened without waiting (a FIFO with no writer, a device), taken only when the opened file is a regular
// one, and refused past a size no real file of the station reaches, so a FIFO neither blocks the reader nor
// does a device without end (/dev/zero) fill the memory. A symbolic link is followed, as any open follows it.

// The size past which a station's file is refused.
inline constexpr qint64 kMaxStationFileBytes = 1024 * 1024;

struct StationFile {
    enum class Status { Read, Missing, Unreadable };
    Status status = Status::Missing;
    QByteArray bytes;
    // Why an unreadable file is not read, naming it: "Fornalha.ini is a FIFO, not a regular file".
    QString error;

    bool Ok() const { return status == Status::Read; }
};

// The bytes of the file at path. Missing when there is no such file (a dangling link included); Unreadable with
// the reason for anything else that does not read: not a regular file, larger than limit, no permission.
StationFile ReadStationFile(const QString& path, qint64 limit = kMaxStationFileBytes);
