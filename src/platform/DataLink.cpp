#include "platform/DataLink.h"

#include "platform/CodePage.h"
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

void AppendEncryption(const QMap<QString, QString>& p, DataSource& ds) {
    const QString encrypt = p.value(u"use encryption for data"_qs, p.value(u"encrypt"_qs)).trimmed();
    const bool wantsEncryption = encrypt.compare(u"true"_qs, Qt::CaseInsensitive) == 0 ||
                                 encrypt.compare(u"yes"_qs, Qt::CaseInsensitive) == 0 ||
                                 encrypt.compare(u"mandatory"_qs, Qt::CaseInsensitive) == 0;
    if (!wantsEncryption)
        ds.append({u"TrustServerCertificate"_qs, u"yes"_qs});
    else
        ds.append({u"Encrypt"_qs, u"yes"_qs});
}

} // namespace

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
    if (freeTds)
        AppendFreeTdsOptions(ds);
    else
        AppendEncryption(p, ds);
    for (const auto& [key, value] : std::as_const(ds))
        CheckIniValue(key == u"Driver"_qs ? u"ODBC driver"_qs : key.toLower(), value);
    bool ok = false;
    const int timeout = p.value(u"connect timeout"_qs).trimmed().toInt(&ok);
    if (ok && timeout > 0) plan.loginTimeoutSeconds = timeout;
    return plan;
}

// ---- the private odbc.ini ------------------------------------------------------------------------

namespace {

// The folder and file of the private odbc.ini, and the data sources written to it, in order.
struct PrivateIni {
    std::mutex mutex;
    QByteArray folder, file; // empty until made
    QString error;           // why the folder could not be made
    QList<QByteArray> sections;
    QSet<QString> names;
};

PrivateIni& Ini() {
    static PrivateIni* ini = new PrivateIni; // outlives every static: removed at exit by RemovePrivateIni
    return *ini;
}

void RemovePrivateIni() {
    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    if (ini.folder.isEmpty()) return;
    ::unlink(ini.file.constData());
    ::rmdir(ini.folder.constData());
}

// A folder that is ours alone: made with 0700, or found so (a runtime folder cleaned while we ran is made again).
bool OwnFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

constexpr char kFolderPrefix[] = "fornalha-odbc-";

// Removes the folders that monitors killed by a signal left behind: ours, named after a process that is gone.
void SweepLeftFolders(const QByteArray& base) {
    const QDir dir(QFile::decodeName(base));
    for (const QString& name : dir.entryList({QLatin1StringView(kFolderPrefix) + u'*'}, QDir::Dirs | QDir::Hidden)) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(name.mid(sizeof kFolderPrefix - 1).section(u'-', 0, 0).toLongLong(&ok));
        if (!ok || pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const QByteArray folder = base + '/' + QFile::encodeName(name);
        struct stat st {};
        if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        ::unlink(QByteArray(folder + "/odbc.ini").constData());
        ::unlink(QByteArray(folder + "/odbc.ini.new").constData());
        ::rmdir(folder.constData());
    }
}

// Makes the folder and points ODBCINI at the file in it, once; before any other ODBC call, since the driver
// manager reads the variable on every look-up. The program does it before it starts a thread
// (PreparePrivateOdbcIni); the variable is never set again. Called with the mutex held.
void PreparePrivateIni(PrivateIni& ini) {
    if (!ini.folder.isEmpty() || !ini.error.isEmpty()) return;
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (base.isEmpty() || ::stat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        base = QFile::encodeName(QDir::tempPath());
    SweepLeftFolders(base);
    // Named after this process, so a later monitor can tell a folder left behind from one in use.
    QByteArray folder = base + '/' + kFolderPrefix + QByteArray::number(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        ini.error = QStringLiteral("Cannot make a private folder for the ODBC data source: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    ini.folder = folder;
    ini.file = folder + "/odbc.ini";
    ::setenv("ODBCINI", ini.file.constData(), 1);
    std::atexit(RemovePrivateIni);
}

// Writes every data source to the file at once: a new file, readable by us alone, put in the old one's place, so
// a reader sees the old sections or all of them.
void WritePrivateIni(const PrivateIni& ini) {
    const auto fail = [](const char* what) {
        throw DataLinkError(QStringLiteral("Cannot write the private ODBC data source (%1: %2)")
                                .arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)))
                                .toStdString());
    };
    if (!OwnFolder(ini.folder)) fail("folder");
    QByteArray text = "# The kitchen monitor's own ODBC data sources; no login is kept here.\n";
    for (const QByteArray& section : ini.sections) text += '\n' + section;
    const QByteArray temporary = ini.file + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("open");
    bool written = ::fchmod(fd, 0600) == 0;
    for (qsizetype at = 0; written && at < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + at, static_cast<size_t>(text.size() - at));
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        at += n > 0 ? n : 0;
    }
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temporary.constData(), ini.file.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        errno = error;
        fail("write");
    }
}

} // namespace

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
    return QFile::decodeName(ini.file);
}

void PreparePrivateOdbcIni() {
    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    PreparePrivateIni(ini);
}

QString PrivateDataSource(const ConnectionPlan& plan) {
    if (plan.engine != ConnectionPlan::Engine::SqlServer || plan.dataSource.isEmpty())
        throw DataLinkError("The connection has no ODBC data source");
    // Named after its attributes: the same data source keeps its name, and a name is never given other values.
    QByteArray attributes;
    for (const auto& [key, value] : plan.dataSource) attributes += key.toUtf8() + '\0' + value.toUtf8() + '\0';
    const QString name =
        u"Fornalha_"_qs +
        QString::fromLatin1(QCryptographicHash::hash(attributes, QCryptographicHash::Sha256).toHex().left(16));
    const QByteArray section = DataSourceSection(name, plan);

    PrivateIni& ini = Ini();
    const std::lock_guard lock(ini.mutex);
    PreparePrivateIni(ini);
    if (ini.folder.isEmpty()) throw DataLinkError(ini.error.toStdString());
    const bool known = ini.names.contains(name);
    if (!known) {
        ini.sections.append(section);
        ini.names.insert(name);
    }
    // Written again when the file went away with its folder (a runtime folder cleaned at logout).
    if (!known || ::access(ini.file.constData(), F_OK) != 0) {
        try {
            WritePrivateIni(ini);
        } catch (const DataLinkError&) {
            if (!known) {
                ini.sections.removeLast();
                ini.names.remove(name);
            }
            throw;
        }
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
