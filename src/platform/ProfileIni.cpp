/*
 * Reads and writes INI entries straight from and to disk, without keeping any parsed content
 * between calls. ReadLines turns the file into a list of lines, FindSection narrows that list to
 * one section's body, and KeyOf splits a line into key and value. A write changes or adds one line
 * in the list and puts the whole list back, so comments and unrelated entries survive. The state
 * shared between calls is the record of files already logged as unreadable, which a mutex guards.
 */
#include "platform/ProfileIni.h"

#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/StationFile.h"

#include <QHash>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <optional>

namespace {

bool SameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
QStringView TrimBlanks(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// Logs why the file at path does not read, once until it reads again or another reason comes (every read of a
// setting or a text reads the file anew); an empty reason marks it read.
void NoteUnreadable(const QString& path, const QString& reason) {
    static std::mutex lock;
    static QHash<QString, QString> logged;
    const std::lock_guard hold(lock);
    if (reason.isEmpty()) {
        // Forgetting the path lets the same reason be logged again if the file fails later.
        if (!logged.isEmpty()) logged.remove(path);
        return;
    }
    auto at = logged.find(path);
    if (at != logged.end() && *at == reason) return;
    logged.insert(path, reason);
    LogError(reason + u": its settings or texts are not read"_qs);
}

// The lines of the file; nothing when it is missing, and nothing (logged) when it does not read as a file.
// unreadable, when given, is set to the reason.
QStringList ReadLines(const QString& path, QString* unreadable = nullptr) {
    if (path.isEmpty()) return {}; // no file at all: every read gives its default
    const StationFile file = ReadStationFile(path);
    // Called on success too: an empty error clears the earlier record.
    NoteUnreadable(path, file.error);
    if (unreadable) *unreadable = file.error;
    if (!file.Ok()) return {};
    QString text = CodePage::FromWindows1252(file.bytes);
    // Pairs go first; otherwise the next replacement would turn each CRLF into two line breaks and
    // so add blank lines.
    text.replace(u"\r\n"_qs, u"\n"_qs);
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // Text ending in a line break splits into one extra empty string. Left in, it would add a
    // blank line to the file at each write, which ends the last line itself.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The section name of a header line, or nothing when the line is not a header.
std::optional<QStringView> SectionOf(QStringView line) {
    const QStringView t = TrimBlanks(line);
    if (!t.startsWith(u'[')) return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    // Text after the bracket is ignored and a missing bracket is tolerated: "[ A ] x" and "[A"
    // both name section A.
    return TrimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1));
}

// Both views point into the parsed line, so they are valid only while the list of lines lives.
struct KeyLine {
    QStringView key;
    QStringView value;
};

std::optional<KeyLine> KeyOf(QStringView line) {
    const QStringView t = TrimBlanks(line);
    if (t.isEmpty() || t.startsWith(u';')) return std::nullopt;
    // The first equals sign splits, so "a=b=c" has key "a" and value "b=c".
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0) return std::nullopt;
    return KeyLine{TrimBlanks(t.left(eq)), TrimBlanks(t.mid(eq + 1))};
}

QString Unquote(QStringView v) {
    // The size test keeps a lone quote character, which is its own front and back, as it is.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2).toString();
    return v.toString();
}

// Index range [begin, end) of the lines of the first section with this name.
std::optional<std::pair<qsizetype, qsizetype>> FindSection(const QStringList& lines, const QString& section) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = SectionOf(lines[i]);
        if (!name || !SameName(*name, section)) continue;
        qsizetype end = i + 1;
        while (end < lines.size() && !SectionOf(lines[end])) ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

// A key with nothing after its equals sign is found as an empty string, so the default does not
// replace it.
std::optional<QString> Lookup(const QString& path, const QString& section, const QString& key) {
    const QStringList lines = ReadLines(path);
    const auto range = FindSection(lines, section);
    if (!range) return std::nullopt;
    for (qsizetype i = range->first; i < range->second; ++i) {
        const auto kv = KeyOf(lines[i]);
        if (kv && SameName(kv->key, key)) return Unquote(kv->value);
    }
    return std::nullopt;
}

QString TrimTrailingBlanks(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return s.left(e);
}

} // namespace

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultText,
                                int bufferSize, const QString& path) {
    // Without this, a size of 0 would ask left() for -1 characters, which returns the whole text.
    if (bufferSize <= 0) return {};
    const auto found = Lookup(path, section, key);
    const QString text = found ? *found : TrimTrailingBlanks(defaultText);
    return text.left(bufferSize - 1);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& path) {
    // A file that is there but does not read is not replaced by the one entry.
    QString unreadable;
    QStringList lines = ReadLines(path, &unreadable);
    if (!unreadable.isEmpty()) return false;
    const QString entry = key + u'=' + value;
    const auto range = FindSection(lines, section);
    if (!range) {
        lines.append(u'[' + section + u']');
        lines.append(entry);
    } else {
        // Starts at the header, so a section without lines gets its entry right below it.
        // Otherwise the entry follows the last line that is not blank: with the header at index 4,
        // entries at 5 and 6 and a blank at 7, it is inserted at 7, ahead of the blank.
        qsizetype lastKey = range->first - 1, at = -1;
        for (qsizetype i = range->first; i < range->second; ++i) {
            const auto kv = KeyOf(lines[i]);
            if (!TrimBlanks(lines[i]).isEmpty()) lastKey = i;
            if (kv && SameName(kv->key, key)) {
                at = i;
                // Stops at the first duplicate, the one Lookup reads.
                break;
            }
        }
        if (at >= 0)
            lines[at] = entry;
        else
            lines.insert(lastKey + 1, entry);
    }
    QSaveFile out(path);
    // Lets the write go directly into the file where the folder does not allow the temporary file;
    // the replacement is then no longer atomic.
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(CodePage::ToWindows1252(lines.join(u"\r\n"_qs) + u"\r\n"_qs));
    // Also returns false when the write before it failed, so that result needs no check of its
    // own.
    return out.commit();
}

QString ProfileFileProblem(const QString& path) {
    if (path.isEmpty()) return {};
    QString unreadable;
    ReadLines(path, &unreadable);
    return unreadable;
}

QStringList ProfileSectionNames(const QString& path) {
    QStringList names;
    for (const QString& line : ReadLines(path)) {
        const auto name = SectionOf(line);
        if (!name) continue;
        // Compares without case, so the first spelling met is the one listed.
        if (!std::any_of(names.cbegin(), names.cend(), [&](const QString& n) { return SameName(n, *name); }))
            names.append(name->toString());
    }
    return names;
}

QStringList ProfileSectionKeys(const QString& section, const QString& path) {
    const QStringList lines = ReadLines(path);
    const auto range = FindSection(lines, section);
    QStringList keys;
    if (!range) return keys;
    for (qsizetype i = range->first; i < range->second; ++i) {
        const auto kv = KeyOf(lines[i]);
        if (!kv) continue;
        if (!std::any_of(keys.cbegin(), keys.cend(), [&](const QString& k) { return SameName(k, kv->key); }))
            keys.append(kv->key.toString());
    }
    return keys;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultText) const {
    return GetPrivateProfileString(section, key, defaultText, kReadBuffer, path_);
}

// Turns the false result into an exception, so callers need not test for failure.
void IniFile::WriteString(const QString& section, const QString& key, const QString& value) const {
    if (!WritePrivateProfileString(section, key, value, path_))
        throw IniWriteError(QStringLiteral("Unable to write to %1").arg(path_).toStdString());
}

bool IniFile::SectionExists(const QString& section) const {
    const QStringList lines = ReadLines(path_);
    const auto range = FindSection(lines, section);
    if (!range) return false;
    // A section holding only comments or blank lines does not count, though ProfileSectionNames
    // lists it.
    for (qsizetype i = range->first; i < range->second; ++i)
        if (KeyOf(lines[i])) return true;
    return false;
}
