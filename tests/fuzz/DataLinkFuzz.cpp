// The data-link reader and the private ODBC data source built from it.
// Properties: the init string of given values parses back to them; the data source, written as an odbc.ini section
// and read back line by line as the unixODBC driver manager reads it, holds exactly the attributes the monitor
// chose with the values the data link gave, so no value can add or replace a key (Driver, ...) or a section;
// the login goes apart, as given; no refusal message holds the password. The writer: fields written to a file read
// back through the reader exactly as they were, and what a file holds survives being written again.
#include "FuzzSupport.h"
#include "platform/DataLink.h"
#include "platform/DataLinkFile.h"

#include <QMap>
#include <QStringDecoder>
#include <QStringList>
#include <utility>

namespace {

using Attributes = QList<std::pair<QString, QString>>;

// unixODBC 2.3's ini reader: lines of at most 999 bytes (a longer one is read as several), each trimmed; '#' and
// ';' start a comment line, "[name]" a section; a key ends at the first '=', and key and value are trimmed.
std::pair<QStringList, Attributes> ReadAsDriverManager(const QByteArray& text) {
    QStringList sections;
    Attributes keys;
    // Bytes as they are: a value's leading byte-order mark is part of it.
    const auto text8 = [](const QByteArray& b) {
        return QString(QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)(b));
    };
    const auto trimmed = [](QByteArray b) {
        // isspace() of the C locale, as the reader sees bytes.
        while (!b.isEmpty() && (b.front() == ' ' || (b.front() >= '\t' && b.front() <= '\r'))) b.remove(0, 1);
        while (!b.isEmpty() && (b.back() == ' ' || (b.back() >= '\t' && b.back() <= '\r'))) b.chop(1);
        return b;
    };
    for (const QByteArray& whole : text.split('\n')) {
        for (qsizetype at = 0; at < whole.size() || (at == 0 && whole.isEmpty()); at += 999) {
            const QByteArray line = trimmed(whole.mid(at, 999));
            if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) continue;
            if (line.startsWith('[')) {
                sections << text8(line.mid(1, line.indexOf(']') - 1));
                continue;
            }
            const qsizetype eq = line.indexOf('=');
            keys.append({text8(trimmed(line.left(eq < 0 ? line.size() : eq))),
                         eq < 0 ? QString() : text8(trimmed(line.mid(eq + 1)))});
        }
    }
    return {sections, keys};
}

QString Show(const Attributes& a) {
    QString s;
    for (const auto& [k, v] : a)
        s += u'<' + k + u'|' + v + u'>';
    return s;
}

QString Value(const Attributes& a, const QString& key) {
    for (const auto& [k, v] : a)
        if (k == key) return v;
    return {};
}

const QStringList kDriverLists[] = {
    {u"FreeTDS"_qs},
    {u"/opt/odbc/libtdsodbc.so"_qs},
    {u"ODBC Driver 18 for SQL Server"_qs, u"FreeTDS"_qs},
    {u"ODBC Driver 17 for SQL Server"_qs},
};
const char* const kProviders[] = {"SQLOLEDB.1", "SQLNCLI11", "MSOLEDBSQL", "SQLite", "Microsoft.Jet.OLEDB.4.0"};

// Checks the data source and login of a plan against the properties the init string gave.
void CheckPlan(const ConnectionPlan& plan, const QMap<QString, QString>& p) {
    if (plan.engine != ConnectionPlan::Engine::SqlServer) return;
    const QByteArray section = DataSourceSection(u"Fornalha_0"_qs, plan);

    const bool freeTds = !plan.driver.startsWith(u"ODBC Driver"_qs);
    const auto is = [](const QString& v, const char* word) {
        return v.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0;
    };
    const QString integrated = p.value(u"integrated security"_qs).trimmed();
    const bool trusted = is(integrated, "SSPI") || is(integrated, "true") || is(integrated, "yes");

    // FreeTDS takes "host,port" apart.
    QString server = p.value(u"data source"_qs).trimmed();
    if (server.isEmpty()) server = p.value(u"server"_qs).trimmed();
    if (server.startsWith(u"tcp:"_qs, Qt::CaseInsensitive)) server = server.mid(4);
    if (server == u"."_qs || is(server, "(local)")) server = u"localhost"_qs;
    const qsizetype comma = server.lastIndexOf(u',');
    const bool port = freeTds && comma > 0;
    const QString encrypt = p.value(u"use encryption for data"_qs, p.value(u"encrypt"_qs)).trimmed();
    const bool encrypted = is(encrypt, "true") || is(encrypt, "yes") || is(encrypt, "mandatory") || is(encrypt, "strict");
    const QString trust = p.value(u"trust server certificate"_qs, p.value(u"trustservercertificate"_qs)).trimmed();
    const bool trustCertificate = is(trust, "true") || is(trust, "yes") || is(trust, "mandatory") || is(trust, "strict");
    // FreeTDS checking a certificate names a server section of freetds.conf in place of Server and Port.
    const bool tdsSection = freeTds && encrypted && !trustCertificate;

    // The attributes the monitor writes, in order, and nothing else.
    const auto [sections, read] = ReadAsDriverManager(section);
    const QString shown = QString::fromUtf8(section) + u"\n"_qs + Show(read);
    FUZZ_CHECK(sections == QStringList{u"Fornalha_0"_qs}, shown);
    QStringList expected{u"Driver"_qs};
    if (tdsSection)
        expected << u"Servername"_qs;
    else
        expected << u"Server"_qs;
    if (port && !tdsSection) expected << u"Port"_qs;
    if (!p.value(u"initial catalog"_qs).isEmpty()) expected << u"Database"_qs;
    if (trusted) expected << u"Trusted_Connection"_qs;
    if (freeTds) {
        expected << u"TDS_Version"_qs << u"ClientCharset"_qs << u"Timeout"_qs;
        if (encrypted) expected << u"Encryption"_qs;
    } else if (!encrypted) {
        expected << u"TrustServerCertificate"_qs;
    } else {
        expected << u"Encrypt"_qs;
        if (trustCertificate) expected << u"TrustServerCertificate"_qs;
    }
    QStringList keys;
    for (const auto& [k, v] : read) keys << k;
    FUZZ_CHECK(keys == expected, shown);
    FUZZ_CHECK(read == plan.dataSource, shown);

    // Each value as the data link gave it.
    FUZZ_CHECK(Value(read, u"Driver"_qs) == plan.driver, shown);
    if (!tdsSection) {
        FUZZ_CHECK(Value(read, u"Server"_qs) == (port ? server.left(comma).trimmed() : server), shown);
        if (port) FUZZ_CHECK(Value(read, u"Port"_qs).toInt() == server.mid(comma + 1).trimmed().toInt(), shown);
    } else {
        FUZZ_CHECK(Show(plan.freeTdsServer).contains(u"host="_qs), shown);
    }
    FUZZ_CHECK(Value(read, u"Database"_qs) == p.value(u"initial catalog"_qs), shown);
    FUZZ_CHECK(plan.user == (trusted ? QString() : p.value(u"user id"_qs)), shown);
    FUZZ_CHECK(plan.password == (trusted ? QString() : p.value(u"password"_qs)), shown);
}

// The given passwords carry a mark that no message text or provider holds: a refusal must not carry it.
const QChar kPasswordMark(0x2603);

void Plan(const QString& init, const QStringList& drivers) {
    QMap<QString, QString> p;
    try {
        p = ParseInitString(init);
    } catch (const DataLinkError&) {
        return;
    }
    try {
        CheckPlan(PlanConnection(init, drivers), p);
    } catch (const DataLinkError& e) {
        if (p.value(u"password"_qs).contains(kPasswordMark))
            FUZZ_CHECK(!QString::fromUtf8(e.what()).contains(kPasswordMark), QString::fromUtf8(e.what()));
    }
}

QString Show(const DataLinkFields& f) {
    return QStringList{f.server, f.database, f.user, f.password, f.sqliteFile, f.provider, Show(f.others)}.join(u'|');
}

// Fields written to a file come back from it as they were; a value the file cannot hold is refused, with no
// message that holds the password.
void WriteAndReadBack(const DataLinkFields& f) {
    const QString path = fuzz::ScratchPath(u"written.udl"_qs);
    try {
        WriteDataLinkFile(path, InitStringOfFields(f));
    } catch (const DataLinkError& e) {
        if (f.password.contains(kPasswordMark))
            FUZZ_CHECK(!QString::fromUtf8(e.what()).contains(kPasswordMark), QString::fromUtf8(e.what()));
        return;
    }
    DataLinkFields back;
    try {
        back = FieldsOfInitString(ReadDataLinkFile(path));
    } catch (const DataLinkError& e) {
        fuzz::Fail("a written data link did not read back", Show(f) + u"\n"_qs + QString::fromUtf8(e.what()));
    }
    FUZZ_CHECK(back == f, Show(f) + u"\n"_qs + Show(back));
}

QString Quoted(const QString& v) {
    QString q = v;
    return u'"' + q.replace(u'"', u"\"\""_qs) + u'"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const QStringList& drivers = kDriverLists[in.ConsumeIntegralInRange<size_t>(0, 3)];

    if (in.ConsumeBool()) {
        // Given values written as an init string: each must come back from the parser as it went in.
        QMap<QString, QString> given;
        given[u"provider"_qs] = QString::fromLatin1(kProviders[in.ConsumeIntegralInRange<size_t>(0, 4)]);
        const char* const names[] = {"data source",         "initial catalog",         "user id",        "password",
                                     "integrated security", "use encryption for data", "connect timeout"};
        for (const char* name : names)
            if (in.ConsumeBool())
                given[QString::fromLatin1(name)] = in.ConsumeBool() ? fuzz::AnyText(in, 24) : fuzz::Text1252(in, 24);
        if (given.contains(u"password"_qs)) given[u"password"_qs].append(kPasswordMark);
        QString init;
        for (auto it = given.cbegin(); it != given.cend(); ++it)
            init += it.key() + u'=' + Quoted(it.value()) + u';';
        QMap<QString, QString> parsed;
        try {
            parsed = ParseInitString(init);
        } catch (const DataLinkError& e) {
            fuzz::Fail("a written init string did not parse", init);
        }
        FUZZ_CHECK(parsed == given, init);
        Plan(init, drivers);

        DataLinkFields f;
        f.engine = f.othersEngine =
            in.ConsumeBool() ? DataLinkFields::Engine::Sqlite : DataLinkFields::Engine::SqlServer;
        if (f.engine == DataLinkFields::Engine::SqlServer) {
            f.provider = QString::fromLatin1(kProviders[in.ConsumeIntegralInRange<size_t>(0, 2)]);
            f.server = given.value(u"data source"_qs);
            f.database = given.value(u"initial catalog"_qs);
            f.user = given.value(u"user id"_qs);
            // The password stands only with a user; without one the file names a Windows login.
            if (!f.user.isEmpty()) f.password = given.value(u"password"_qs);
        } else {
            f.sqliteFile = given.value(u"data source"_qs);
        }
        if (in.ConsumeBool()) f.others.append({u"Connect Timeout"_qs, fuzz::AnyText(in, 8)});
        WriteAndReadBack(f);
        return 0;
    }

    // A data-link file as it lies on disk.
    const QString path = fuzz::ScratchPath(u"link.udl"_qs);
    fuzz::WriteFile(path, fuzz::Bytes(in, 2048));
    QString init;
    try {
        init = ReadDataLinkFile(path);
    } catch (const DataLinkError&) {
        return 0;
    }
    FUZZ_CHECK(!init.isEmpty() && !init.contains(u'\n'), init);
    Plan(init, drivers);
    // What the file holds, written again, reads back the same.
    try {
        WriteAndReadBack(FieldsOfInitString(init));
    } catch (const DataLinkError&) {
    }
    return 0;
}
