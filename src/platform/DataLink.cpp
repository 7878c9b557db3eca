#include "platform/DataLink.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>

#include <sql.h>
#include <sqlext.h>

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

// Every value is read twice: by the unixODBC driver manager, which picks the driver library from DRIVER,
// and by the driver. FreeTDS 1.3 ends a braced value at the first "};" (or "}" at the end) and takes "}}"
// literally; the driver manager ends it at the first '}' not followed by another and goes on reading
// attributes right there. A braced value is therefore written only when every run of '}' in it has an even
// length and it holds no "};": then both end it at the same place. Values without ';', without a leading
// '{' and without edge spaces go unbraced, which both read alike whatever they hold. The password is
// braced whenever that is safe.
bool EvenBraceRuns(const QString& value) {
    qsizetype run = 0;
    for (QChar c : value) {
        if (c == u'}') {
            ++run;
        } else {
            if (run % 2) return false;
            run = 0;
        }
    }
    return run % 2 == 0;
}

QString FreeTdsValue(const QString& value, bool braceWhenSafe = false) {
    const bool plain = !value.contains(u';') && !value.startsWith(u'{') && value.trimmed() == value;
    const bool braceable = EvenBraceRuns(value) && !value.contains(u"};"_qs);
    if (plain && !(braceWhenSafe && braceable)) return value;
    if (!braceable)
        throw DataLinkError("The data link holds a user, password or name with ';', a leading '{' or edge "
                            "spaces together with '}', which the FreeTDS driver cannot take");
    return u'{' + value + u'}';
}

// A NUL ends the connection string where the driver manager and the drivers read it: what follows (the
// TDS version, the encryption settings) would silently be lost.
void RefuseNul(const QString& connection) {
    if (connection.contains(QChar(0)))
        throw DataLinkError("The data link holds a NUL character, which no ODBC connection string can carry");
}

} // namespace

QString ReadDataLinkFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DataLinkError(QStringLiteral("Cannot read the data link %1").arg(path).toStdString());
    const QString text = DecodeDataLink(f.readAll());
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.compare(u"[oledb]"_qs, Qt::CaseInsensitive) == 0) continue;
        return line;
    }
    throw DataLinkError(QStringLiteral("The data link %1 holds no connection").arg(path).toStdString());
}

QMap<QString, QString> ParseInitString(const QString& s) {
    QMap<QString, QString> props;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && (s[i] == u';' || s[i].isSpace()))
            ++i;
        if (i >= n) break;
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0) throw DataLinkError("Malformed data link: a property without a value");
        const QString name = s.mid(i, eq - i).trimmed().toLower();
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
        if (!props.contains(name)) props.insert(name, value);
    }
    return props;
}

QString OdbcValue(const QString& value) {
    if (!value.contains(u';') && !value.contains(u'{') && !value.contains(u'}') && !value.contains(u'=') &&
        value.trimmed() == value)
        return value;
    QString v = value;
    v.replace(u'}', u"}}"_qs);
    return u'{' + v + u'}';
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
    const bool sqlServer = provider.compare(u"SQLOLEDB"_qs, Qt::CaseInsensitive) == 0 ||
                           provider.compare(u"SQLOLEDB.1"_qs, Qt::CaseInsensitive) == 0 ||
                           StartsWithCi(provider, "SQLNCLI") || StartsWithCi(provider, "MSOLEDBSQL");
    if (!sqlServer)
        throw DataLinkError(QStringLiteral("Unknown provider in the data link: %1").arg(provider).toStdString());

    plan.engine = ConnectionPlan::Engine::SqlServer;
    static const char* const kPreferred[] = {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
                                             "FreeTDS"};
    for (const char* name : kPreferred) {
        for (const QString& d : installedDrivers) {
            if (d.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0 ||
                (QLatin1StringView(name) == QLatin1StringView("FreeTDS") && d.endsWith(u"libtdsodbc.so"_qs))) {
                plan.driver = d;
                break;
            }
        }
        if (!plan.driver.isEmpty()) break;
    }
    if (plan.driver.isEmpty()) throw DataLinkError("No ODBC driver for SQL Server is installed");
    const bool freeTds = !plan.driver.startsWith(u"ODBC Driver"_qs);

    QString server = p.value(u"data source"_qs).trimmed();
    if (server.isEmpty()) server = p.value(u"server"_qs).trimmed();
    if (server.startsWith(u"tcp:"_qs, Qt::CaseInsensitive)) server = server.mid(4);
    if (server == u"."_qs || server.compare(u"(local)"_qs, Qt::CaseInsensitive) == 0) server = u"localhost"_qs;

    // Each driver reads braces its own way (see FreeTdsValue).
    const auto quote = [freeTds](const QString& v) { return freeTds ? FreeTdsValue(v) : OdbcValue(v); };
    QString cs = u"DRIVER="_qs + OdbcValue(plan.driver) + u';';
    const qsizetype comma = server.lastIndexOf(u',');
    if (freeTds && comma > 0) {
        cs += u"SERVER="_qs + quote(server.left(comma).trimmed()) + u";PORT="_qs +
              quote(server.mid(comma + 1).trimmed()) + u';';
    } else {
        cs += u"SERVER="_qs + quote(server) + u';';
    }
    const QString catalog = p.value(u"initial catalog"_qs);
    if (!catalog.isEmpty()) cs += u"DATABASE="_qs + quote(catalog) + u';';

    const QString integrated = p.value(u"integrated security"_qs).trimmed();
    const bool trusted = integrated.compare(u"SSPI"_qs, Qt::CaseInsensitive) == 0 ||
                         integrated.compare(u"true"_qs, Qt::CaseInsensitive) == 0 ||
                         integrated.compare(u"yes"_qs, Qt::CaseInsensitive) == 0;
    if (trusted) {
        cs += u"Trusted_Connection=yes;"_qs;
    } else {
        const QString user = p.value(u"user id"_qs);
        QString pwd = p.value(u"password"_qs);
        if (freeTds) {
            cs += u"UID="_qs + FreeTdsValue(user) + u";PWD="_qs + FreeTdsValue(pwd, true) + u';';
        } else {
            pwd.replace(u'}', u"}}"_qs);
            cs += u"UID="_qs + OdbcValue(user) + u";PWD={"_qs + pwd + u"};"_qs;
        }
    }
    if (freeTds) {
        // A fixed 7.4 rather than "auto": the server answers with the version it speaks, while
        // "auto" retries a server that lets the TDS 7 login time out with the Sybase login, which
        // carries the password in clear text and can hang on the way out.
        cs += u"TDS_Version=7.4;ClientCharset=UTF-8;"_qs;
        // A statement on a link that went silent fails after a few seconds instead of waiting for TCP
        // to give up, so the board is marked stale and the monitor reconnects.
        cs += QStringLiteral("Timeout=%1;").arg(kQueryTimeoutSeconds);
    } else {
        const QString encrypt = p.value(u"use encryption for data"_qs, p.value(u"encrypt"_qs)).trimmed();
        const bool wantsEncryption = encrypt.compare(u"true"_qs, Qt::CaseInsensitive) == 0 ||
                                     encrypt.compare(u"yes"_qs, Qt::CaseInsensitive) == 0 ||
                                     encrypt.compare(u"mandatory"_qs, Qt::CaseInsensitive) == 0;
        if (!wantsEncryption)
            cs += u"TrustServerCertificate=yes;"_qs;
        else
            cs += u"Encrypt=yes;"_qs;
    }
    RefuseNul(cs);
    plan.odbcConnection = cs;
    bool ok = false;
    const int timeout = p.value(u"connect timeout"_qs).trimmed().toInt(&ok);
    if (ok && timeout > 0) plan.loginTimeoutSeconds = timeout;
    return plan;
}

QStringList InstalledOdbcDrivers() {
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
