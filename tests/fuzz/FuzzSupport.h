// Shared pieces of the fuzz targets: the Qt application object, a private scratch folder, texts made
// from the fuzzer's bytes and a property check that stops the run with a message.
#pragma once
#include "platform/CodePage.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace fuzz {

// A broken property is a crash for libFuzzer: the input is saved and the run stops.
[[noreturn]] inline void Fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "PROPERTY BROKEN: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}
#define FUZZ_CHECK(cond, detail)                                                                                       \
    do {                                                                                                               \
        if (!(cond)) ::fuzz::Fail(#cond, (detail));                                                                    \
    } while (0)

// One application object per process, on the offscreen platform (widgets need one; files do not care).
inline void StartApplication() {
    static int argc = 1;
    static char name[] = "fornalha-fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// A scratch folder for the whole run, under TMPDIR.
inline QString ScratchPath(const QString& name) {
    static QTemporaryDir* dir = new QTemporaryDir();
    return dir->filePath(name);
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) Fail("cannot write the scratch file", path);
    f.write(bytes);
}

inline QByteArray Bytes(FuzzedDataProvider& in, size_t maxLength = 256) {
    const std::string s = in.ConsumeRandomLengthString(maxLength);
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// A text as a Windows-1252 file would give it (every such text can be written back byte for byte).
inline QString Text1252(FuzzedDataProvider& in, size_t maxLength = 64) {
    return CodePage::FromWindows1252(Bytes(in, maxLength));
}

// Any sequence of UTF-16 code units: C0 and C1 controls, lone surrogates and pairs included.
inline QString AnyText(FuzzedDataProvider& in, size_t maxLength = 64) {
    const QByteArray b = Bytes(in, maxLength * 2);
    QString s;
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        s.append(QChar(char16_t(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8)));
    return s;
}

} // namespace fuzz
