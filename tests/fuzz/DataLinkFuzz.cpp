// The data-link reader and the connection string built from it.
// Properties: the init string of given values parses back to them; the connection string holds no NUL;
// the unixODBC driver manager and the chosen driver each read exactly the attributes the monitor wrote,
// with the password in PWD alone, so no value can add or replace an attribute (DRIVER, DSN, ...);
// no refusal message holds the password.
#include "FuzzSupport.h"
#include "platform/DataLink.h"

#include <QMap>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<QString, QString>>;

// unixODBC 2.3 (driver manager): a braced value ends at a '}' not followed by '}', "}}" stands for '}', and
// reading goes on right after the closing brace; an unbraced value ends at ';'.
Attributes ReadAsDriverManager(const QString& s) {
    Attributes out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    for (;;) {
        // isspace() of the C locale, as the driver manager reads bytes.
        while (i < n && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r') || s[i] == u';'))
            ++i;
        if (i >= n) break;
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0) break;
        const QString key = s.mid(i, eq - i);
        i = eq + 1;
        QString value;
        if (i < n && s[i] == u'{') {
            ++i;
            while (i < n && (s[i] != u'}' || (i + 1 < n && s[i + 1] == u'}'))) {
                value.append(s[i]);
                i += s[i] == u'}' ? 2 : 1;
            }
            if (i < n) ++i;
        } else {
            const qsizetype end = s.indexOf(u';', i);
            value = s.mid(i, (end < 0 ? n : end) - i);
            i = end < 0 ? n : end;
        }
        out.emplace_back(key, value);
    }
    return out;
}

// FreeTDS 1.3: a braced value ends at the first "};" (or at the end of the text), taken literally.
Attributes ReadAsFreeTds(const QString& s) {
    Attributes out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && s[i] == u';')
            ++i;
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0) break;
        while (i < eq && s[i] == u' ')
            ++i;
        const QString key = s.mid(i, eq - i);
        i = eq + 1;
        qsizetype end;
        if (i < n && s[i] == u'{') {
            ++i;
            end = s.indexOf(u"};"_qs, i);
            if (end < 0) end = n;
        } else {
            end = s.indexOf(u';', i);
            if (end < 0) end = n;
        }
        out.emplace_back(key, s.mid(i, end - i));
        i = end;
        if (i >= n) break;
        if (s[i] == u'}') ++i;
        ++i;
    }
    return out;
}

// Microsoft's drivers: the ODBC rules, "}}" for '}' inside braces and nothing but ';' after the closing one.
std::optional<Attributes> ReadAsMicrosoft(const QString& s) {
    Attributes out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        if (s[i] == u';') {
            ++i;
            continue;
        }
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0) return std::nullopt;
        const QString key = s.mid(i, eq - i);
        i = eq + 1;
        QString value;
        if (i < n && s[i] == u'{') {
            ++i;
            for (;;) {
                if (i >= n) return std::nullopt;
                if (s[i] == u'}') {
                    if (i + 1 < n && s[i + 1] == u'}') {
                        value.append(u'}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.append(s[i++]);
            }
            if (i < n && s[i] != u';') return std::nullopt;
        } else {
            const qsizetype end = s.indexOf(u';', i);
            value = s.mid(i, (end < 0 ? n : end) - i);
            if (value.contains(u'{') || value.contains(u'}')) return std::nullopt;
            i = end < 0 ? n : end;
        }
        out.emplace_back(key, value);
    }
    return out;
}

QStringList Keys(const Attributes& a) {
    QStringList keys;
    for (const auto& [k, v] : a)
        keys << k;
    return keys;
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

// Checks the connection string of a plan against the properties the init string gave.
void CheckPlan(const ConnectionPlan& plan, const QMap<QString, QString>& p) {
    if (plan.engine != ConnectionPlan::Engine::SqlServer) return;
    const QString& cs = plan.odbcConnection;
    FUZZ_CHECK(!cs.contains(QChar(0)), cs);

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
    const bool port = freeTds && server.lastIndexOf(u',') > 0;
    const QString encrypt = p.value(u"use encryption for data"_qs, p.value(u"encrypt"_qs)).trimmed();
    const bool encrypted = is(encrypt, "true") || is(encrypt, "yes") || is(encrypt, "mandatory");

    // The attributes the monitor writes, in order.
    const Attributes manager = ReadAsDriverManager(cs);
    QStringList expected{u"DRIVER"_qs, u"SERVER"_qs};
    if (port) expected << u"PORT"_qs;
    if (!p.value(u"initial catalog"_qs).isEmpty()) expected << u"DATABASE"_qs;
    if (trusted)
        expected << u"Trusted_Connection"_qs;
    else
        expected << u"UID"_qs << u"PWD"_qs;
    if (freeTds)
        expected << u"TDS_Version"_qs << u"ClientCharset"_qs << u"Timeout"_qs;
    else
        expected << (encrypted ? u"Encrypt"_qs : u"TrustServerCertificate"_qs);

    FUZZ_CHECK(Keys(manager) == expected, cs + u"\n"_qs + Show(manager));
    FUZZ_CHECK(Value(manager, u"DRIVER"_qs) == plan.driver, cs);

    Attributes driver;
    if (freeTds) {
        driver = ReadAsFreeTds(cs);
    } else {
        const auto ms = ReadAsMicrosoft(cs);
        FUZZ_CHECK(ms.has_value(), cs);
        driver = *ms;
        FUZZ_CHECK(Show(driver) == Show(manager), cs);
    }
    FUZZ_CHECK(Keys(driver) == expected, cs + u"\n"_qs + Show(driver));
    FUZZ_CHECK(Value(driver, u"DATABASE"_qs) == p.value(u"initial catalog"_qs), cs);
    if (!trusted) {
        FUZZ_CHECK(Value(driver, u"UID"_qs) == p.value(u"user id"_qs), cs);
        FUZZ_CHECK(Value(driver, u"PWD"_qs) == p.value(u"password"_qs), cs);
    }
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
    return 0;
}
