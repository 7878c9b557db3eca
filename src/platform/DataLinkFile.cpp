#include "platform/DataLinkFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

void WriteDataLinkFile(const QString& linkPath, const QString& initString) {
    CheckWritable(u"connection"_qs, initString);
    const QByteArray bytes = DataLinkFileBytes(initString);
    // A data link that is a symbolic link (one file shared by several stations) is written where it points,
    // so the link stays.
    const QFileInfo link(linkPath);
    const QString path = link.isSymLink() ? link.absoluteDir().absoluteFilePath(link.symLinkTarget()) : linkPath;
    const QByteArray target = QFile::encodeName(path);
    // Copies left by a write that was cut short (they hold the password) go; a minute spares a write under way.
    const QFileInfo file(path);
    for (const QFileInfo& left : file.absoluteDir().entryInfoList({file.fileName() + u".??????"_qs}, QDir::Files))
        if (left.lastModified().secsTo(QDateTime::currentDateTime()) > 60) QFile::remove(left.absoluteFilePath());
    const auto fail = [&path](const char* what, int error) {
        throw DataLinkError(QStringLiteral("Cannot write the data link %1 (%2: %3)")
                                .arg(path, QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(error)))
                                .toStdString());
    };
    // mkostemp makes the file with mode 0600 whatever the umask, so it is never readable by others.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("create", errno);
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(temporary.constData());
        fail("write", error);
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
