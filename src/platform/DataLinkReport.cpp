/*
 * Words what the log says about a data link: a warning when its mode leaves a password open to
 * others, and a line naming where the connection goes. A finding from FindExposedPassword feeds
 * ExposedPasswordWarning, which takes its command from ExposedPasswordFix. DescribeDataLink reads
 * the file and plans the connection, then DescribeConnection words the plan. A DataLinkError ends
 * here as no finding, blank details or the bare path.
 */
#include "platform/DataLinkReport.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// A path as a shell reads it: quoted when it holds anything but plain name characters.
QString ShellWord(const QString& path) {
    static const QRegularExpression plain(u"^[A-Za-z0-9._/+-]+$"_qs);
    if (plain.match(path).hasMatch()) return path;
    QString quoted = path;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', u"'\\''"_qs);
    return u'\'' + quoted + u'\'';
}

} // namespace

std::optional<ExposedPassword> FindExposedPassword(const QString& path) {
    struct stat st {};
    // stat follows a symbolic link, so the mode judged is that of the file it leads to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Tested before reading: 0640 leaves 040 and goes on, while 0600 leaves 0 and the file is not
    // opened.
    if ((st.st_mode & 077) == 0) return std::nullopt;
    try {
        if (ParseInitString(ReadDataLinkFile(path)).value(u"password"_qs).isEmpty()) return std::nullopt;
    } catch (const DataLinkError&) {
        return std::nullopt; // the connection reports what is wrong with it
    }
    // The mask drops the file-type bits: 0100644 is kept as 0644.
    return ExposedPassword{path, static_cast<unsigned>(st.st_mode & 07777)};
}

QString ExposedPasswordWarning(const ExposedPassword& finding) {
    // One arg() call fills all three places in a single pass, so a "%2" within the path stays as
    // it is.
    return QStringLiteral("the data link %1 holds a password that other users can read (mode %2): run %3")
        .arg(finding.path, u'0' + QString::number(finding.mode, 8), ExposedPasswordFix(finding));
}

QString ExposedPasswordFix(const ExposedPassword& finding) {
    return u"chmod 600 "_qs + ShellWord(finding.path);
}

QString DescribeConnection(const QString& initString, const ConnectionPlan& plan) {
    if (plan.engine == ConnectionPlan::Engine::Sqlite) return u"SQLite, file "_qs + plan.sqliteFile;
    QMap<QString, QString> p;
    // When parsing fails p stays empty, and the text still names the driver, with server and user
    // blank.
    try {
        p = ParseInitString(initString);
    } catch (const DataLinkError&) {
    }
    QString server = p.value(u"data source"_qs).trimmed();
    if (server.isEmpty()) server = p.value(u"server"_qs).trimmed();
    QString text = u"SQL Server through ODBC driver "_qs + plan.driver + u", server "_qs + server;
    const QString catalog = p.value(u"initial catalog"_qs).trimmed();
    if (!catalog.isEmpty()) text += u", database "_qs + catalog;
    const QString integrated = p.value(u"integrated security"_qs).trimmed();
    // The same values that make PlanConnection ask for a trusted connection.
    if (integrated.compare(u"SSPI"_qs, Qt::CaseInsensitive) == 0 || integrated.compare(u"true"_qs, Qt::CaseInsensitive) == 0 ||
        integrated.compare(u"yes"_qs, Qt::CaseInsensitive) == 0)
        text += u", integrated login"_qs;
    else
        text += u", user "_qs + p.value(u"user id"_qs);
    return text;
}

QString DescribeDataLink(const QString& path) {
    try {
        const QString init = ReadDataLinkFile(path);
        return DescribeConnection(init, PlanConnection(init, InstalledOdbcDrivers()));
    } catch (const DataLinkError&) {
        return u"data link "_qs + path;
    }
}
