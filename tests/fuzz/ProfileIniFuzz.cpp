// The profile INI reader on any file, and a write followed by reads.
// Properties: a read never spans lines and never passes the caller's buffer; a value the format can hold
// reads back as written; a write changes no other entry; writing the same entry twice leaves the same file.
#include "FuzzSupport.h"
#include "platform/ProfileIni.h"

#include <QRegularExpression>
#include <QStringList>
#include <utility>
#include <vector>

namespace {

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}
bool HasEdgeBlanks(const QString& s) {
    return !s.isEmpty() && (IsBlank(s.front()) || IsBlank(s.back()));
}
bool HasLineBreak(const QString& s) {
    return s.contains(u'\n') || s.contains(u'\r');
}

// Names and values that a line of the file can carry unchanged.
bool WritableSection(const QString& s) {
    return !HasLineBreak(s) && !s.contains(u']') && !HasEdgeBlanks(s);
}
bool WritableKey(const QString& k) {
    return !k.isEmpty() && !HasLineBreak(k) && !k.contains(u'=') && !HasEdgeBlanks(k) && !k.startsWith(u';') &&
           !k.startsWith(u'[');
}
bool WritableValue(const QString& v) {
    const bool quoted = v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front();
    return !HasLineBreak(v) && !HasEdgeBlanks(v) && !quoted && v.size() < IniFile::kReadBuffer;
}

// Every (section, key) the file seems to name, found without the reader's own code.
std::vector<std::pair<QString, QString>> NamedEntries(const QByteArray& file) {
    QStringList sections, keys;
    const QString text = CodePage::FromWindows1252(file);
    for (QString line : text.split(QRegularExpression(u"\r\n|\r|\n"_qs))) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            sections << line.mid(1, line.indexOf(u']') < 0 ? -1 : line.indexOf(u']') - 1).trimmed();
        } else if (const qsizetype eq = line.indexOf(u'='); eq > 0) {
            keys << line.left(eq).trimmed();
        }
    }
    std::vector<std::pair<QString, QString>> entries;
    for (const QString& s : sections.mid(0, 3))
        for (const QString& k : keys.mid(0, 4))
            entries.emplace_back(s, k);
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const QString section = fuzz::Text1252(in, 16);
    const QString key = fuzz::Text1252(in, 16);
    const QString value = fuzz::Text1252(in, 48);
    const int buffer = in.ConsumeIntegralInRange<int>(-1, 2100);
    const QByteArray file = fuzz::Bytes(in, 4096);

    const QString path = fuzz::ScratchPath(u"profile.ini"_qs);
    fuzz::WriteFile(path, file);
    const IniFile ini(path);

    const QString read = ini.ReadString(section, key, u"\x01"_qs);
    FUZZ_CHECK(!HasLineBreak(read), read);
    FUZZ_CHECK(read.size() < IniFile::kReadBuffer, read);
    // A smaller buffer gives the start of the same text.
    const QString cut = GetPrivateProfileString(section, key, u"\x01"_qs, buffer, path);
    FUZZ_CHECK(cut == (buffer <= 0 ? QString() : read.left(buffer - 1)), cut + u" / "_qs + read);

    if (!WritableSection(section) || !WritableKey(key) || !WritableValue(value)) return 0;

    const auto others = NamedEntries(file);
    std::vector<QString> before;
    for (const auto& [s, k] : others)
        before.push_back(ini.ReadString(s, k, u"\x01"_qs));

    ini.WriteString(section, key, value);
    FUZZ_CHECK(ini.ReadString(section, key, u"\x01"_qs) == value, value);
    FUZZ_CHECK(ini.SectionExists(section), section);
    for (size_t i = 0; i < others.size(); ++i) {
        const auto& [s, k] = others[i];
        const bool same = s.compare(section, Qt::CaseInsensitive) == 0 && k.compare(key, Qt::CaseInsensitive) == 0;
        if (!same) FUZZ_CHECK(ini.ReadString(s, k, u"\x01"_qs) == before[i], s + u'/' + k);
    }

    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray once = f.readAll();
    f.close();
    ini.WriteString(section, key, value);
    f.open(QIODevice::ReadOnly);
    FUZZ_CHECK(f.readAll() == once, section + u'/' + key);
    return 0;
}
