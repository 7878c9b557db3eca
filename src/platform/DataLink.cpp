#include "platform/DataLink.h"

#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/StationFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sql.h>
#include <sqlext.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString DecodeDataLink(const QByteArray& raw) {
    if (raw.startsWith("\xFF\xFE")) {
        const QByteArray body = raw.mid(2);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    }
    if (raw.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(raw.mid(3));
    const QString utf8 = QString::fromUtf8(raw);
    return utf8.contains(QChar::ReplacementCharacter) ? CodePage::FromWindows1252(raw) : utf8;
}

bool StartsWithCi(const QString& s, const char* prefix) {
    return s.startsWith(QLatin1StringView(prefix), Qt::CaseInsensitive);
}

// What the driver manager's ini reader does to a line: it ends at a line break, and the value is trimmed. A value
// is written only when it reads back exactly: no control character, no edge spaces, and well inside the reader's
// line of 1000 bytes (a longer line would be read as two).
constexpr qsizetype kMaxIniValueBytes = 512;

void CheckIniValue(const QString& what, const QString& value) {
    const auto refuse = [&](const char* why) {
        throw DataLinkError(QStringLiteral("The data link's %1 %2, which an ODBC data source cannot hold")
                                .arg(what, QLatin1StringView(why))
                                .toStdString());
    };
    for (QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) refuse("holds a line break or another control character");
    if (value.trimmed() != value) refuse("has spaces at its start or end");
    if (!value.isValidUtf16()) refuse("holds a broken character");
    if (value.toUtf8().size() > kMaxIniValueBytes) refuse("is too long");
}

// A NUL ends a text wherever a C string carries it, so the login would reach the server cut short.
void RefuseNul(const QString& what, const QString& value) {
    if (value.contains(QChar(0)))
        throw DataLinkError(QStringLiteral("The data link's %1 holds a NUL character, which ODBC cannot pass on")
                                .arg(what)
                                .toStdString());
}

// ---- planning a SQL Server connection ---------------------------------------------------------------

using DataSource = QList<std::pair<QString, QString>>;

bool IsSqlServerProvider(const QString& provider) {
    return provider.compare(u"SQLOLEDB"_qs, Qt::CaseInsensitive) == 0 ||
           provider.compare(u"SQLOLEDB.1"_qs, Qt::CaseInsensitive) == 0 || StartsWithCi(provider, "SQLNCLI") ||
           StartsWithCi(provider, "MSOLEDBSQL");
}

// The first installed driver in the order of preference; FreeTDS may be known by its library alone.
QString SqlServerDriver(const QStringList& installedDrivers) {
    static const char* const kPreferred[] = {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
                                             "FreeTDS"};
    for (const char* name : kPreferred) {
        for (const QString& d : installedDrivers) {
            if (d.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0 ||
                (QLatin1StringView(name) == QLatin1StringView("FreeTDS") && d.endsWith(u"libtdsodbc.so"_qs)))
                return d;
        }
    }
    throw DataLinkError("No ODBC driver for SQL Server is installed");
}

// The server as the data link names it, without a "tcp:" prefix, the local machine's aliases as localhost.
QString ServerName(const QMap<QString, QString>& p) {
    QString server = p.value(u"data source"_qs).trimmed();
    if (server.isEmpty()) server = p.value(u"server"_qs).trimmed();
    if (server.startsWith(u"tcp:"_qs, Qt::CaseInsensitive)) server = server.mid(4);
    if (server == u"."_qs || server.compare(u"(local)"_qs, Qt::CaseInsensitive) == 0) server = u"localhost"_qs;
    return server;
}

void AppendServer(DataSource& ds, const QString& server, bool freeTds) {
    const qsizetype comma = server.lastIndexOf(u',');
    if (freeTds && comma > 0) {
        // FreeTDS takes the port as an attribute of its own.
        const QString port = server.mid(comma + 1).trimmed();
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            throw DataLinkError("The data link's port is not a number from 1 to 65535");
        ds.append({u"Server"_qs, server.left(comma).trimmed()});
        ds.append({u"Port"_qs, QString::number(number)});
    } else {
        ds.append({u"Server"_qs, server});
    }
}

// Integrated security goes in the data source; a user and password go to the plan, passed on as arguments.
void PlanLogin(const QMap<QString, QString>& p, ConnectionPlan& plan) {
    const QString integrated = p.value(u"integrated security"_qs).trimmed();
    const bool trusted = integrated.compare(u"SSPI"_qs, Qt::CaseInsensitive) == 0 ||
                         integrated.compare(u"true"_qs, Qt::CaseInsensitive) == 0 ||
                         integrated.compare(u"yes"_qs, Qt::CaseInsensitive) == 0;
    if (trusted) {
        plan.dataSource.append({u"Trusted_Connection"_qs, u"yes"_qs});
    } else {
        plan.user = p.value(u"user id"_qs);
        plan.password = p.value(u"password"_qs);
        RefuseNul(u"user"_qs, plan.user);
        RefuseNul(u"password"_qs, plan.password);
    }
}

void AppendFreeTdsOptions(DataSource& ds) {
    // A fixed 7.4 rather than "auto": the server answers with the version it speaks, while
    // "auto" retries a server that lets the TDS 7 login time out with the Sybase login, which
    // carries the password in clear text and can hang on the way out.
    ds.append({u"TDS_Version"_qs, u"7.4"_qs});
    // The data source's own texts (the database) are written in UTF-8.
    ds.append({u"ClientCharset"_qs, u"UTF-8"_qs});
    // A statement on a link that went silent fails after a few seconds instead of waiting for TCP
    // to give up, so the board is marked stale and the monitor reconnects.
    ds.append({u"Timeout"_qs, QString::number(kQueryTimeoutSeconds)});
}

// Microsoft's driver checks the certificate against the system's authorities whenever it encrypts, unless told to
// trust it. A link that asks for no encryption connects as it always has (a certificate taken as it comes).
void AppendMicrosoftEncryption(const ConnectionPlan& plan, DataSource& ds) {
    if (!plan.encrypted) {
        ds.append({u"TrustServerCertificate"_qs, u"yes"_qs});
        return;
    }
    ds.append({u"Encrypt"_qs, u"yes"_qs});
    if (!plan.certificateChecked) ds.append({u"TrustServerCertificate"_qs, u"yes"_qs});
}

// FreeTDS reads the authorities' file and the host name check from freetds.conf alone: a link that checks the
// certificate names a server section of the private freetds.conf (Servername) in place of Server and Port.
void AppendFreeTdsEncryption(ConnectionPlan& plan, DataSource& ds) {
    if (!plan.encrypted) return;
    ds.append({u"Encryption"_qs, u"require"_qs});
    if (!plan.certificateChecked) return; // FreeTDS takes any certificate when it is given no authorities
    DataSource& server = plan.freeTdsServer;
    for (qsizetype i = 0; i < ds.size();) {
        const QString& key = ds[i].first;
        if (key == u"Server"_qs) {
            const QString name = ds[i].second;
            const qsizetype slash = name.indexOf(u'\\');
            server.append({u"host"_qs, slash < 0 ? name : name.left(slash)});
            if (slash >= 0) server.append({u"instance"_qs, name.mid(slash + 1)});
        } else if (key == u"Port"_qs) {
            server.append({u"port"_qs, ds[i].second});
        } else {
            ++i;
            continue;
        }
        ds.removeAt(i);
    }
    server.append({u"encryption"_qs, u"require"_qs});
    server.append({u"ca file"_qs, QString::fromLatin1(kSystemCertificateAuthorities)});
    server.append({u"check certificate hostname"_qs, u"yes"_qs});
    QByteArray attributes;
    for (const auto& [key, value] : std::as_const(server)) attributes += key.toUtf8() + '\0' + value.toUtf8() + '\0';
    const QString name =
        u"fornalha_"_qs +
        QString::fromLatin1(QCryptographicHash::hash(attributes, QCryptographicHash::Sha256).toHex().left(16));
    ds.insert(1, {u"Servername"_qs, name});
}

// What FreeTDS's reader of freetds.conf keeps of a line: up to 255 bytes, cut at ";" or "#", runs of spaces made
// one. A value is written only when it reads back as it is.
void CheckFreeTdsConfValue(const QString& what, const QString& value) {
    CheckIniValue(what, value);
    const auto refuse = [&](const char* why) {
        throw DataLinkError(QStringLiteral("The data link's %1 %2, which FreeTDS's configuration cannot hold")
                                .arg(what, QLatin1StringView(why))
                                .toStdString());
    };
    if (value.contains(u';') || value.contains(u'#')) refuse("holds a \";\" or a \"#\"");
    if (value.contains(u"  "_qs)) refuse("holds two spaces in a row");
    if (value.toUtf8().size() > 200) refuse("is too long");
}

// The first of the names the data link may use for a property.
QString PropertyOf(const QMap<QString, QString>& p, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (p.contains(QLatin1StringView(name))) return p.value(QLatin1StringView(name));
    return {};
}

} // namespace

bool SaysYes(const QString& value) {
    const QString v = value.trimmed();
    for (const char* yes : {"true", "yes", "mandatory", "strict"})
        if (v.compare(QLatin1StringView(yes), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool AsksForEncryption(const QMap<QString, QString>& properties) {
    return SaysYes(PropertyOf(properties, {"use encryption for data", "encrypt"}));
}

bool TrustsServerCertificate(const QMap<QString, QString>& properties) {
    return SaysYes(PropertyOf(properties, {"trust server certificate", "trustservercertificate"}));
}

bool IsEncryptionProperty(const QString& name) {
    const QString n = name.trimmed().toLower();
    return n == u"use encryption for data"_qs || n == u"encrypt"_qs;
}

bool IsTrustProperty(const QString& name) {
    const QString n = name.trimmed().toLower();
    return n == u"trust server certificate"_qs || n == u"trustservercertificate"_qs;
}

QString ReadDataLinkFile(const QString& path) {
    const StationFile file = ReadStationFile(path);
    if (file.status == StationFile::Status::Missing)
        throw DataLinkError(
            QStringLiteral("Cannot read the data link %1: there is no such file").arg(path).toStdString());
    if (!file.Ok()) throw DataLinkError(QStringLiteral("Cannot read the data link: %1").arg(file.error).toStdString());
    const QString text = DecodeDataLink(file.bytes);
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.compare(u"[oledb]"_qs, Qt::CaseInsensitive) == 0) continue;
        return line;
    }
    throw DataLinkError(QStringLiteral("The data link %1 holds no connection").arg(path).toStdString());
}

QList<std::pair<QString, QString>> ParseInitStringInOrder(const QString& s) {
    QList<std::pair<QString, QString>> props;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && (s[i] == u';' || s[i].isSpace()))
            ++i;
        if (i >= n) break;
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0) throw DataLinkError("Malformed data link: a property without a value");
        const QString name = s.mid(i, eq - i).trimmed();
        if (name.isEmpty()) throw DataLinkError("Malformed data link: a value without a property name");
        i = eq + 1;
        while (i < n && s[i] == u' ')
            ++i;
        QString value;
        if (i < n && (s[i] == u'"' || s[i] == u'\'')) {
            const QChar quote = s[i++];
            // A doubled quote inside a quoted value stands for one quote.
            for (;;) {
                if (i >= n) throw DataLinkError("Malformed data link: an unterminated quoted value");
                if (s[i] == quote) {
                    if (i + 1 < n && s[i + 1] == quote) {
                        value.append(quote);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.append(s[i++]);
            }
            while (i < n && s[i] != u';') {
                if (!s[i].isSpace()) throw DataLinkError("Malformed data link: text after a quoted value");
                ++i;
            }
        } else {
            const qsizetype end = s.indexOf(u';', i);
            value = s.mid(i, (end < 0 ? n : end) - i).trimmed();
            i = end < 0 ? n : end;
        }
        props.append({name, value});
    }
    return props;
}

QMap<QString, QString> ParseInitString(const QString& s) {
    QMap<QString, QString> props;
    for (const auto& [name, value] : ParseInitStringInOrder(s))
        if (!props.contains(name.toLower())) props.insert(name.toLower(), value);
    return props;
}

ConnectionPlan PlanConnection(const QString& initString, const QStringList& installedDrivers) {
    const QMap<QString, QString> p = ParseInitString(initString);
    const QString provider = p.value(u"provider"_qs).trimmed();
    ConnectionPlan plan;
    if (provider.compare(u"SQLite"_qs, Qt::CaseInsensitive) == 0) {
        plan.engine = ConnectionPlan::Engine::Sqlite;
        plan.sqliteFile = p.value(u"data source"_qs);
        if (plan.sqliteFile.isEmpty()) throw DataLinkError("The data link names no SQLite database file");
        return plan;
    }
    if (!IsSqlServerProvider(provider))
        throw DataLinkError(QStringLiteral("Unknown provider in the data link: %1").arg(provider).toStdString());

    plan.engine = ConnectionPlan::Engine::SqlServer;
    plan.driver = SqlServerDriver(installedDrivers);
    const bool freeTds = !plan.driver.startsWith(u"ODBC Driver"_qs);

    // The data source: everything but the login, which goes to the driver as arguments of its own, so no value
    // of it is ever read as anything but itself.
    auto& ds = plan.dataSource;
    ds.append({u"Driver"_qs, plan.driver});
    AppendServer(ds, ServerName(p), freeTds);
    const QString catalog = p.value(u"initial catalog"_qs);
    if (!catalog.isEmpty()) ds.append({u"Database"_qs, catalog});
    PlanLogin(p, plan);
    plan.encrypted = AsksForEncryption(p);
    plan.certificateChecked = plan.encrypted && !TrustsServerCertificate(p);
    if (freeTds) {
        AppendFreeTdsOptions(ds);
        AppendFreeTdsEncryption(plan, ds);
    } else {
        AppendMicrosoftEncryption(plan, ds);
    }
    for (const auto& [key, value] : std::as_const(ds))
        CheckIniValue(key == u"Driver"_qs ? u"ODBC driver"_qs : key.toLower(), value);
    for (const auto& [key, value] : std::as_const(plan.freeTdsServer))
        CheckFreeTdsConfValue(key == u"host"_qs ? u"server"_qs : key, value);
    bool ok = false;
    const int timeout = p.value(u"connect timeout"_qs).trimmed().toInt(&ok);
    if (ok && timeout > 0) plan.loginTimeoutSeconds = timeout;
    return plan;
}

// ---- the private odbc.ini ------------------------------------------------------------------------

namespace {

constexpr char kFolderPrefix[] = "fornalha-odbc-";

// One file of the private folder: where it lies, and what was last written to it.
struct PrivateFile {
    QByteArray path;
    QByteArray written;
};

// The private folder, its files, and the data sources (odbc.ini) and FreeTDS server sections (freetds.conf)
// written to them, in order.
struct PrivateIni {
    std::mutex mutex;
    QByteArray folder; // empty until made
    PrivateFile odbcIni, tdsConf;
    QString error; // why the folder could not be made
    QList<QByteArray> sections, tdsSections;
    QSet<QString> names, tdsNames;
};

PrivateIni& Ini() {
    static PrivateIni* ini = new PrivateIni; // outlives every static: removed at exit by RemovePrivateIni
    return *ini;
}

void RemoveFolder(const QByteArray& folder) {
    for (const char* name : kPrivateFolderFiles)
        ::unlink(QByteArray(folder + name).constData());
    ::rmdir(folder.constData());
}

void RemovePrivateIni() {
    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    if (!ini.folder.isEmpty()) RemoveFolder(ini.folder);
}

QString Decoded(const QByteArray& path) {
    return QFile::decodeName(path);
}

DataLinkError FolderError(const QString& what) {
    const QString text = what + u": the ODBC data source is not written there; set XDG_RUNTIME_DIR or XDG_STATE_HOME "
                                u"to a folder of this user's own"_qs;
    return DataLinkError(text.toStdString());
}

// Removes the folders that monitors killed by a signal left behind: ours, named after a process that is gone.
void SweepLeftFolders(const QByteArray& base) {
    const QDir dir(Decoded(base));
    for (const QString& name : dir.entryList({QLatin1StringView(kFolderPrefix) + u'*'}, QDir::Dirs | QDir::Hidden)) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(name.mid(sizeof kFolderPrefix - 1).section(u'-', 0, 0).toLongLong(&ok));
        if (!ok || pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const QByteArray folder = base + '/' + QFile::encodeName(name);
        struct stat st {};
        if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        RemoveFolder(folder);
    }
}

// Makes the folder and points ODBCINI at the odbc.ini in it (and FREETDSCONF at its freetds.conf), once; before
// any other ODBC call, since the driver manager reads the variable on every look-up. The program does it before it
// starts a thread (PreparePrivateOdbcIni); the variables are never set again. Called with the mutex held.
void PreparePrivateIni(PrivateIni& ini) {
    if (!ini.folder.isEmpty() || !ini.error.isEmpty()) return;
    QByteArray base;
    try {
        base = PrivateFolderBase(qgetenv("XDG_RUNTIME_DIR"), qgetenv("XDG_STATE_HOME"), qgetenv("HOME"));
    } catch (const DataLinkError& e) {
        ini.error = QString::fromUtf8(e.what());
        return;
    }
    SweepLeftFolders(base);
    // Named after this process, so a later monitor can tell a folder left behind from one in use.
    QByteArray folder = base + '/' + kFolderPrefix + QByteArray::number(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        ini.error = QStringLiteral("Cannot make a private folder for the ODBC data source: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    ini.folder = folder;
    ini.odbcIni.path = folder + "/odbc.ini";
    ini.tdsConf.path = folder + "/freetds.conf";
    ::setenv("ODBCINI", ini.odbcIni.path.constData(), 1);
    // FreeTDS reads it for a data source that names a Servername, and only then.
    ::setenv("FREETDSCONF", ini.tdsConf.path.constData(), 1);
    std::atexit(RemovePrivateIni);
}

[[noreturn]] void FailWrite(const char* what) {
    throw DataLinkError(QStringLiteral("Cannot write the private ODBC data source (%1: %2)")
                            .arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)))
                            .toStdString());
}

// Whether the file at path is the one written: a regular file of this user's (not a link), mode 0600, one link
// (no other name elsewhere through which it could be changed), holding text and nothing else.
bool HoldsWritten(const QByteArray& path, const QByteArray& text) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                (st.st_mode & 07777) == 0600 && st.st_nlink == 1 && st.st_size == text.size();
    QByteArray read(text.size(), '\0');
    qsizetype at = 0;
    while (same && at < read.size()) {
        const ssize_t n = ::read(fd, read.data() + at, static_cast<size_t>(read.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
    }
    ::close(fd);
    return same && at == text.size() && read == text;
}

// Writes text to a new file, readable by us alone, put in the old one's place (a link or another file there is
// replaced, never followed), so a reader sees the old text or all of the new.
void WriteWhole(const QByteArray& path, const QByteArray& text) {
    const QByteArray temporary = path + ".new";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) FailWrite("open");
    bool written = ::fchmod(fd, 0600) == 0;
    for (qsizetype at = 0; written && at < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + at, static_cast<size_t>(text.size() - at));
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        at += n > 0 ? n : 0;
    }
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        errno = error;
        FailWrite("write");
    }
}

// The file as it must be before a connection reads it: left alone when it holds what it must, else written
// again, with a warning when it had been changed since it was written.
void Ensure(PrivateFile& file, const QByteArray& text, bool folderMended) {
    if (!folderMended && HoldsWritten(file.path, text)) return;
    struct stat st {};
    const bool changed = !file.written.isEmpty() && ::lstat(file.path.constData(), &st) == 0 &&
                         (folderMended || !HoldsWritten(file.path, file.written));
    if (changed)
        LogWarning(QStringLiteral("the private ODBC file %1 was changed (its owner, mode, links or text): written "
                                  "again before the connection")
                       .arg(Decoded(file.path)));
    WriteWhole(file.path, text);
    file.written = text;
}

QByteArray FileText(const char* comment, const QList<QByteArray>& sections) {
    QByteArray text = QByteArray("# ") + comment + "\n";
    for (const QByteArray& section : sections) text += '\n' + section;
    return text;
}

// Checks the folder and its files before every connection, for a reader that takes the driver library to load
// from them: the folder a real one of this user's, mode 0700 (a wider mode taken back, and every file written
// again, since someone may have changed them meanwhile), each file as Ensure wants it. A folder gone (a runtime
// folder cleaned at logout) is made again; a link or another user's folder in its place refuses the connection.
void EnsurePrivateFiles(PrivateIni& ini) {
    const QByteArray& folder = ini.folder;
    bool mended = false;
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(folder.constData(), 0700) != 0) FailWrite("folder");
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw DataLinkError(QStringLiteral("The private ODBC folder %1 is no longer a folder of this user's own (a "
                                           "link or another user's folder stands in its place): the connection is "
                                           "refused")
                                .arg(Decoded(folder))
                                .toStdString());
    } else if ((st.st_mode & 07777) != 0700) {
        if (::chmod(folder.constData(), 0700) != 0) FailWrite("folder");
        LogWarning(QStringLiteral("the private ODBC folder %1 had mode 0%2: set to 0700")
                       .arg(Decoded(folder), QString::number(st.st_mode & 07777, 8)));
        mended = true;
    }
    Ensure(ini.odbcIni, FileText("The kitchen monitor's own ODBC data sources; no login is kept here.", ini.sections),
           mended);
    if (!ini.tdsSections.isEmpty())
        Ensure(ini.tdsConf, FileText("The kitchen monitor's own FreeTDS servers, for its encrypted links.", ini.tdsSections),
               mended);
}

QByteArray FreeTdsConfSection(const QString& name, const QList<std::pair<QString, QString>>& server) {
    CheckFreeTdsConfValue(u"server section"_qs, name);
    QByteArray section = '[' + name.toUtf8() + "]\n";
    for (const auto& [key, value] : server) {
        CheckFreeTdsConfValue(key, value);
        section += '\t' + key.toUtf8() + " = " + value.toUtf8() + '\n';
    }
    return section;
}

// A name for attributes: the same ones keep their name, and a name is never given other values.
QString NameOf(const char* prefix, const QList<std::pair<QString, QString>>& attributes) {
    QByteArray bytes;
    for (const auto& [key, value] : attributes) bytes += key.toUtf8() + '\0' + value.toUtf8() + '\0';
    return QLatin1StringView(prefix) +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

QByteArray PrivateFolderBase(const QByteArray& runtimeDir, const QByteArray& stateHome, const QByteArray& home) {
    struct stat st {};
    if (runtimeDir.startsWith('/') && ::stat(runtimeDir.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
        return runtimeDir;
    QByteArray state = stateHome.startsWith('/') ? stateHome : QByteArray();
    if (state.isEmpty()) {
        QByteArray user = home.startsWith('/') ? home : QByteArray();
        if (user.isEmpty())
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') user = pw->pw_dir;
        if (user.isEmpty()) throw FolderError(u"No home folder"_qs);
        ::mkdir(QByteArray(user + "/.local").constData(), 0700);
        state = user + "/.local/state";
    }
    ::mkdir(state.constData(), 0700);
    // Only this user (and root) may rename or replace what lies in it.
    if (::stat(state.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0)
        throw FolderError(QStringLiteral("The state folder %1 is not this user's own").arg(Decoded(state)));
    const QByteArray base = state + "/fornalha";
    if (::mkdir(base.constData(), 0700) != 0 && errno != EEXIST)
        throw FolderError(QStringLiteral("Cannot make the folder %1 (%2)")
                              .arg(Decoded(base), QString::fromLocal8Bit(std::strerror(errno))));
    if (::lstat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw FolderError(QStringLiteral("%1 is not a folder of this user's own").arg(Decoded(base)));
    if ((st.st_mode & 07777) != 0700 && ::chmod(base.constData(), 0700) != 0)
        throw FolderError(QStringLiteral("Cannot make %1 private").arg(Decoded(base)));
    return base;
}

QByteArray DataSourceSection(const QString& name, const ConnectionPlan& plan) {
    CheckIniValue(u"data source name"_qs, name);
    if (name.contains(u'[') || name.contains(u']')) throw DataLinkError("An ODBC data source name holds a bracket");
    QByteArray section = '[' + name.toUtf8() + "]\n";
    for (const auto& [key, value] : plan.dataSource) {
        CheckIniValue(key.toLower(), value);
        section += key.toUtf8() + " = " + value.toUtf8() + '\n';
    }
    return section;
}

QString PrivateOdbcIni() {
    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    PreparePrivateIni(ini);
    if (ini.folder.isEmpty()) throw DataLinkError(ini.error.toStdString());
    return Decoded(ini.odbcIni.path);
}

void PreparePrivateOdbcIni() {
    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    PreparePrivateIni(ini);
}

void RemovePrivateOdbcFolder() {
    PrivateIni& ini = Ini();
    // A thread left inside a write holds the lock at most for that write; the paths never change once made.
    const std::unique_lock lock(ini.mutex, std::try_to_lock);
    if (!ini.folder.isEmpty()) RemoveFolder(ini.folder);
}

QByteArray PrivateOdbcFolderPath() {
    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    return ini.folder;
}

QString PrivateDataSource(const ConnectionPlan& plan) {
    if (plan.engine != ConnectionPlan::Engine::SqlServer || plan.dataSource.isEmpty())
        throw DataLinkError("The connection has no ODBC data source");
    const QString name = NameOf("Fornalha_", plan.dataSource);
    const QByteArray section = DataSourceSection(name, plan);
    QString tdsName;
    QByteArray tdsSection;
    if (!plan.freeTdsServer.isEmpty()) {
        for (const auto& [key, value] : plan.dataSource)
            if (key == u"Servername"_qs) tdsName = value;
        if (tdsName.isEmpty()) throw DataLinkError("The FreeTDS server section has no name in the data source");
        tdsSection = FreeTdsConfSection(tdsName, plan.freeTdsServer);
    }

    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    PreparePrivateIni(ini);
    if (ini.folder.isEmpty()) throw DataLinkError(ini.error.toStdString());
    const bool known = ini.names.contains(name);
    const bool tdsKnown = tdsName.isEmpty() || ini.tdsNames.contains(tdsName);
    if (!known) {
        ini.sections.append(section);
        ini.names.insert(name);
    }
    if (!tdsKnown) {
        ini.tdsSections.append(tdsSection);
        ini.tdsNames.insert(tdsName);
    }
    try {
        EnsurePrivateFiles(ini);
    } catch (const DataLinkError&) {
        if (!known) {
            ini.sections.removeLast();
            ini.names.remove(name);
        }
        if (!tdsKnown) {
            ini.tdsSections.removeLast();
            ini.tdsNames.remove(tdsName);
        }
        throw;
    }
    return name;
}

QStringList InstalledOdbcDrivers() {
    {
        // The first ODBC call: the driver manager must see ODBCINI from here on.
        PrivateIni& ini = Ini();
        const std::lock_guard lock(ini.mutex);
        PreparePrivateIni(ini);
    }
    QStringList drivers;
    SQLHENV env = SQL_NULL_HENV;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLCHAR name[256];
        SQLCHAR attrs[1024];
        SQLSMALLINT nameLen = 0, attrLen = 0;
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLen, attrs, sizeof attrs, &attrLen))) {
            drivers.append(QString::fromUtf8(reinterpret_cast<const char*>(name)));
            direction = SQL_FETCH_NEXT;
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    const bool hasFreeTds = drivers.contains(u"FreeTDS"_qs, Qt::CaseInsensitive);
    if (!hasFreeTds) {
        for (const char* lib : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                                "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/odbc/libtdsodbc.so"}) {
            if (QFileInfo::exists(QLatin1StringView(lib))) {
                drivers.append(QLatin1StringView(lib));
                break;
            }
        }
    }
    return drivers;
}
