#include "platform/DataLinkFile.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Refuse(const QString& what, const char* why) {
    throw DataLinkError(QStringLiteral("The data link's %1 %2, which the file cannot hold")
                            .arg(what, QLatin1StringView(why))
                            .toStdString());
}

// A line break would end the init string's line; a NUL ends a text wherever a C string carries it.
void CheckWritable(const QString& what, const QString& text) {
    for (QChar c : text)
        if (c == u'\n' || c == u'\r' || c == QChar(0)) Refuse(what, "holds a line break or a NUL");
    if (!text.isValidUtf16()) Refuse(what, "holds a broken character");
}

bool IsProperty(const QString& name, const char* wanted) {
    return name.compare(QLatin1StringView(wanted), Qt::CaseInsensitive) == 0;
}

bool IsSqlServerProvider(const QString& provider) {
    return IsProperty(provider, "SQLOLEDB") || IsProperty(provider, "SQLOLEDB.1") ||
           provider.startsWith(u"SQLNCLI"_qs, Qt::CaseInsensitive) ||
           provider.startsWith(u"MSOLEDBSQL"_qs, Qt::CaseInsensitive);
}

// The same values that make PlanConnection ask for a trusted connection.
bool IsIntegrated(const QString& value) {
    const QString v = value.trimmed();
    return IsProperty(v, "SSPI") || IsProperty(v, "true") || IsProperty(v, "yes");
}

// Writes all of bytes to fd; false with errno set when it cannot.
bool WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// The temporary copy of a write is named after the file, with this mark and six random characters.
constexpr char kTemporaryMark[] = ".fornalha-tmp-";
// Symbolic links followed one after the other at most, as a path lookup allows.
constexpr int kMaxLinks = 8;

QString UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return u'#' + QString::number(uid); // as sudo -u takes a number
}

[[noreturn]] void Refuse(const QString& text) {
    throw DataLinkError(text.toStdString());
}

QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return u"a folder"_qs;
    if (S_ISFIFO(mode)) return u"a FIFO"_qs;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return u"a device"_qs;
    if (S_ISSOCK(mode)) return u"a socket"_qs;
    return u"not a file"_qs;
}

// Where a write of the data link goes: the file itself, or where its symbolic links lead.
struct Target {
    QString path;
    struct stat folder {};
    bool replaces = false; // a regular file is there, described by old
    struct stat old {};
};

// Follows the data link's symbolic links, each only when it belongs to the user writing (so no other user can
// point a write elsewhere, as the kernel's protected links keep them from doing in a shared folder), and refuses
// root a folder of another user unless asRoot.
Target ResolveTarget(const QString& linkPath, bool asRoot) {
    Target target;
    target.path = QFileInfo(linkPath).absoluteFilePath();
    const uid_t self = ::geteuid();
    for (int links = 0;; ++links) {
        const QString folder = QFileInfo(target.path).absolutePath();
        if (::stat(QFile::encodeName(folder).constData(), &target.folder) != 0 || !S_ISDIR(target.folder.st_mode))
            Refuse(
                QStringLiteral("Cannot write the data link %1: its folder %2 is not there").arg(target.path, folder));
        if (!asRoot) {
            const QString refusal = DataLinkRootRefusal(target.path);
            if (!refusal.isEmpty()) Refuse(refusal);
        }
        const QByteArray name = QFile::encodeName(target.path);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            if (errno == ENOENT) return target; // a new file
            Refuse(QStringLiteral("Cannot write the data link %1 (%2)")
                       .arg(target.path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (S_ISREG(st.st_mode)) {
            target.replaces = true;
            target.old = st;
            return target;
        }
        if (!S_ISLNK(st.st_mode))
            Refuse(QStringLiteral("Cannot write the data link %1: it is %2, not a file")
                       .arg(target.path, KindOf(st.st_mode)));
        if (st.st_uid != self)
            Refuse(QStringLiteral("Not writing the data link through %1: it is a symbolic link of %2, and only a link "
                                  "of the user writing (%3) is followed. Replace it with the file itself or with a "
                                  "link of %3")
                       .arg(target.path, UserName(st.st_uid), UserName(self)));
        if (links == kMaxLinks)
            Refuse(QStringLiteral("Cannot write the data link %1: too many symbolic links").arg(linkPath));
        QByteArray to(static_cast<qsizetype>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(name.constData(), to.data(), static_cast<size_t>(to.size()));
        // The link read is the one looked at: a link is never changed, only replaced by a new one.
        struct stat again {};
        if (n <= 0 || n >= to.size() || ::lstat(name.constData(), &again) != 0 || again.st_ino != st.st_ino ||
            again.st_dev != st.st_dev || again.st_uid != st.st_uid)
            Refuse(QStringLiteral("Cannot write the data link %1: its symbolic link changed while it was read")
                       .arg(target.path));
        to.truncate(n);
        target.path = QDir(folder).absoluteFilePath(QFile::decodeName(to));
    }
}

// Removes the copies of the file at path that a write cut short left behind (they may hold the password): its own
// temporary copies only (a name as "Petisco.UDL.backup" may be a keeper's copy), each only when it is a regular
// file of the user writing with mode 0600, as a write makes them, and older than a minute, so a write under way is
// spared.
void RemoveLeftovers(const QString& path) {
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    const QStringList patterns{file.fileName() + QLatin1StringView(kTemporaryMark) + u"??????"_qs};
    const time_t now = ::time(nullptr);
    for (const QString& name : folder.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        const QString left = folder.absoluteFilePath(name);
        const QByteArray encoded = QFile::encodeName(left);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 07777) != 0600 || now - st.st_mtime <= 60)
            continue;
        if (::unlink(encoded.constData()) == 0)
            LogInfo(QStringLiteral("removed %1, a copy of the data link left by a write that was cut short").arg(left));
    }
}

} // namespace

QString QuoteInitValue(const QString& value) {
    const bool plain =
        !value.contains(u';') && value.trimmed() == value && !value.startsWith(u'"') && !value.startsWith(u'\'');
    if (plain) return value;
    const QChar quote = value.contains(u'"') && !value.contains(u'\'') ? u'\'' : u'"';
    QString quoted = value;
    quoted.replace(quote, QString(2, quote));
    return quote + quoted + quote;
}

QString JoinInitString(const QList<std::pair<QString, QString>>& properties) {
    QStringList parts;
    for (const auto& [name, value] : properties) {
        const QString key = name.trimmed();
        if (key.isEmpty() || key.contains(u'=') || key.contains(u';'))
            throw DataLinkError("A data link property has an empty name or one holding \"=\" or \";\"");
        CheckWritable(u"property name"_qs, key);
        // Named by its property alone: a value may be a password.
        CheckWritable(key.toLower(), value);
        parts << key + u'=' + QuoteInitValue(value);
    }
    return parts.join(u';');
}

QByteArray DataLinkFileBytes(const QString& initString) {
    const QString text =
        u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"_qs + initString + u"\r\n"_qs;
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QString DataLinkRootRefusal(const QString& path) {
    if (::geteuid() != 0) return {};
    const QString folder = QFileInfo(path).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid == 0) return {};
    const QString user = UserName(st.st_uid);
    return QStringLiteral("Not writing the data link in %1 as root: the folder belongs to %2. Run it as the "
                          "station's user: sudo -u %2 fornalha --data-link (or give --as-root to write it as root "
                          "all the same)")
        .arg(folder, user);
}

void WriteDataLinkFile(const QString& linkPath, const QString& initString, bool asRoot) {
    CheckWritable(u"connection"_qs, initString);
    const QByteArray bytes = DataLinkFileBytes(initString);
    const Target target = ResolveTarget(linkPath, asRoot);
    const QString& path = target.path;
    RemoveLeftovers(path);
    const auto fail = [&path](const char* what, int error) {
        throw DataLinkError(QStringLiteral("Cannot write the data link %1 (%2: %3)")
                                .arg(path, QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(error)))
                                .toStdString());
    };
    // mkostemp makes the file with mode 0600 whatever the umask, so it is never readable by others.
    QByteArray temporary = QFile::encodeName(path) + kTemporaryMark + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("create", errno);
    const char* step = "write";
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes);
    // The file it replaces keeps its owner and mode; a new one written by root in another user's folder (asked
    // for with --as-root) is that user's, so the monitor running as them can read it.
    if (ok && target.replaces) {
        step = "keep the owner";
        if (::fchown(fd, target.old.st_uid, target.old.st_gid) != 0) {
            // Another user's file cannot be given back to them by anyone but root: the new one is the writer's.
            if (::geteuid() == 0)
                ok = false;
            else
                LogWarning(QStringLiteral("the data link %1 belonged to %2; the new one belongs to %3, who wrote it")
                               .arg(path, UserName(target.old.st_uid), UserName(::geteuid())));
        }
        if (ok) step = "keep the mode", ok = ::fchmod(fd, target.old.st_mode & 0777) == 0;
    } else if (ok && ::geteuid() == 0 && target.folder.st_uid != 0) {
        step = "give it to the folder's owner";
        ok = ::fchown(fd, target.folder.st_uid, target.folder.st_gid) == 0;
    }
    if (ok) step = "write", ok = ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        ok = false, error = errno, step = "rename";
    if (!ok) {
        ::unlink(temporary.constData());
        fail(step, error);
    }
    // The new name lasts through a power cut once the folder is written through too.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

DataLinkFields FieldsOfInitString(const QString& initString) {
    const QList<std::pair<QString, QString>> props = ParseInitStringInOrder(initString);
    const QMap<QString, QString> first = ParseInitString(initString);
    const QString provider = first.value(u"provider"_qs).trimmed();
    DataLinkFields f;
    QStringList edited;
    if (IsProperty(provider, "SQLite")) {
        f.engine = f.othersEngine = DataLinkFields::Engine::Sqlite;
        f.sqliteFile = first.value(u"data source"_qs);
        edited = {u"provider"_qs, u"data source"_qs};
    } else if (IsSqlServerProvider(provider)) {
        f.engine = f.othersEngine = DataLinkFields::Engine::SqlServer;
        f.provider = provider;
        // As the connection reads it: Server stands in for a Data Source that is missing or empty.
        f.server = first.value(u"data source"_qs);
        if (f.server.trimmed().isEmpty() && first.contains(u"server"_qs)) f.server = first.value(u"server"_qs);
        f.database = first.value(u"initial catalog"_qs);
        f.encrypt = AsksForEncryption(first);
        f.trustServerCertificate = TrustsServerCertificate(first);
        // A password counts with a user alone, as the connection takes it.
        if (!IsIntegrated(first.value(u"integrated security"_qs))) {
            f.user = first.value(u"user id"_qs);
            if (!f.user.isEmpty()) f.password = first.value(u"password"_qs);
        }
        edited = {u"provider"_qs,
                  u"data source"_qs,
                  u"server"_qs,
                  u"initial catalog"_qs,
                  u"user id"_qs,
                  u"password"_qs,
                  u"persist security info"_qs,
                  u"integrated security"_qs};
    } else {
        throw DataLinkError(QStringLiteral("Unknown provider in the data link: %1").arg(provider).toStdString());
    }
    for (const auto& prop : props)
        if (!edited.contains(prop.first.toLower())) f.others.append(prop);
    return f;
}

namespace {

// The other properties, those of the encryption kept where they say what the fields say, then the encryption's
// own where none read says so.
void AppendEncryptionProperties(const DataLinkFields& f, const QList<std::pair<QString, QString>>& others,
                                QList<std::pair<QString, QString>>& props) {
    bool encryptSaid = false, trustSaid = false, encryptRead = false;
    for (const auto& prop : others) {
        if (IsEncryptionProperty(prop.first)) {
            encryptRead = true;
            if (!encryptSaid && SaysYes(prop.second) == f.encrypt) {
                props.append(prop);
                encryptSaid = true;
            }
        } else if (IsTrustProperty(prop.first)) {
            if (!trustSaid && SaysYes(prop.second) == f.trustServerCertificate) {
                props.append(prop);
                trustSaid = true;
            }
        } else {
            props.append(prop);
        }
    }
    // Said plainly where it was said before: a newer provider may encrypt when nothing is said.
    if (!encryptSaid && (f.encrypt || encryptRead))
        props.append({u"Use Encryption for Data"_qs,
                      !f.encrypt                                                  ? u"False"_qs
                      : f.provider.startsWith(u"MSOLEDBSQL"_qs, Qt::CaseInsensitive) ? u"Mandatory"_qs
                                                                                  : u"True"_qs});
    if (!trustSaid && f.trustServerCertificate) props.append({u"Trust Server Certificate"_qs, u"True"_qs});
}

} // namespace

QString InitStringOfFields(const DataLinkFields& f) {
    QList<std::pair<QString, QString>> props;
    if (f.engine == DataLinkFields::Engine::Sqlite) {
        props = {{u"Provider"_qs, u"SQLite"_qs}, {u"Data Source"_qs, f.sqliteFile}};
    } else {
        props.append({u"Provider"_qs, IsSqlServerProvider(f.provider) ? f.provider : u"SQLOLEDB.1"_qs});
        if (f.user.isEmpty()) {
            props.append({u"Integrated Security"_qs, u"SSPI"_qs});
            props.append({u"Persist Security Info"_qs, u"False"_qs});
        } else {
            if (!f.password.isEmpty()) props.append({u"Password"_qs, f.password});
            props.append({u"Persist Security Info"_qs, f.password.isEmpty() ? u"False"_qs : u"True"_qs});
            props.append({u"User ID"_qs, f.user});
        }
        if (!f.database.isEmpty()) props.append({u"Initial Catalog"_qs, f.database});
        props.append({u"Data Source"_qs, f.server});
    }
    if (f.othersEngine != f.engine) {
        if (f.engine == DataLinkFields::Engine::SqlServer) AppendEncryptionProperties(f, {}, props);
        return JoinInitString(props);
    }
    if (f.engine == DataLinkFields::Engine::Sqlite) {
        props.append(f.others);
        return JoinInitString(props);
    }
    AppendEncryptionProperties(f, f.others, props);
    return JoinInitString(props);
}
