#pragma once
#include "platform/Log.h"

#include <QFile>
#include <QString>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// Standard error of the whole process goes to a file until Finish() or the end of the object. The log writes from a
// thread of its own: its queue is emptied before standard error changes hands, and before Text() reads.
class StderrToFile {
public:
    explicit StderrToFile(const QString& path) : path_(path) {
        FlushLog();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() { Finish(); }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    // What was written so far; the capture goes on.
    QString Text() const {
        FlushLog();
        std::fflush(stderr);
        return QString::fromUtf8(Read());
    }
    // Gives standard error back and returns what was written.
    QByteArray Finish() {
        if (saved_ >= 0) {
            FlushLog();
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        return Read();
    }

private:
    QByteArray Read() const {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString path_;
    int saved_ = -1;
};
