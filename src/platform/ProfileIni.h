#pragma once
#include <QString>
#include <QStringList>
#include <stdexcept>

// INI files with the rules of the Windows profile functions: section and key names match
// without regard to case, values are trimmed and lose one pair of enclosing quotes, the first
// of duplicate keys counts, a missing entry gives the default without its trailing blanks.
// Nothing is cached, so every read sees every earlier write, whoever made it. A file that is there but does not
// read as a file (a FIFO, a device, larger than 1 MiB: see ReadStationFile) reads as an empty one, and the reason
// is logged once; a write to it fails and leaves it as it is.

class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Profile-string read into a caller's buffer of bufferSize characters: at most bufferSize - 1 are returned.
QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultText,
                                int bufferSize, const QString& path);
// Profile-string write; false when the file cannot be written.
bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& path);

// Why the file at path does not read ("Fornalha.ini is a FIFO, not a regular file"); empty when it reads or is
// missing.
QString ProfileFileProblem(const QString& path);

// The names of the file's sections in order, each once, and the keys of a section in order, each once: what the
// reads can find (the first of duplicate sections and keys counts). Empty for a missing file or section.
QStringList ProfileSectionNames(const QString& path);
QStringList ProfileSectionKeys(const QString& section, const QString& path);

// The INI file class: reads of up to 2047 characters, writes that raise on failure.
class IniFile {
public:
    static constexpr int kReadBuffer = 2048;

    explicit IniFile(QString path) : path_(std::move(path)) {}

    QString ReadString(const QString& section, const QString& key, const QString& defaultText) const;
    // Raises IniWriteError("Unable to write to <path>") when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value) const;
    // A section counts only when it holds at least one key.
    bool SectionExists(const QString& section) const;

private:
    QString path_;
};
