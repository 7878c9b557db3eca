// Turning a data link's init string into a private ODBC data source and a login handed over apart.
#include "platform/DataLink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <odbcinst.h>
#include <sys/stat.h>

namespace {

const QStringList kFreeTdsOnly{u"PostgreSQL Unicode"_qs, u"FreeTDS"_qs};
const QString kFreeTdsTail = u"TDS_Version=7.4|ClientCharset=UTF-8|Timeout=3"_qs;

QString Show(const QList<std::pair<QString, QString>>& attributes) {
    QStringList out;
    for (const auto& [key, value] : attributes) out << key + u'=' + value;
    return out.join(u'|');
}

struct PlanCase {
    const char* name;
    QString init;
    QStringList drivers;
    QString dataSource; // the attributes, "Key=value|..."
    QString user, password;
};

class PlanConnectionTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanConnectionTest, BuildsDataSourceAndLogin) {
    const PlanCase& c = GetParam();
    const ConnectionPlan plan = PlanConnection(c.init, c.drivers);
    EXPECT_EQ(plan.engine, ConnectionPlan::Engine::SqlServer);
    EXPECT_EQ(Show(plan.dataSource), c.dataSource);
    EXPECT_EQ(plan.user, c.user);
    EXPECT_EQ(plan.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    InitStrings, PlanConnectionTest,
    ::testing::Values(
        PlanCase{"NamedInstance",
                 u"Provider=SQLOLEDB.1;Password=x1;User ID=sa;Initial Catalog=Petisco;Data Source=CAIXA\\SQLEXPRESS"_qs,
                 kFreeTdsOnly, u"Driver=FreeTDS|Server=CAIXA\\SQLEXPRESS|Database=Petisco|"_qs + kFreeTdsTail, u"sa"_qs,
                 u"x1"_qs},
        // FreeTDS takes the port as its own attribute.
        PlanCase{"HostCommaPort",
                 u"Provider=SQLOLEDB;Data Source=tcp:10.0.0.5, 1500;Initial Catalog=Petisco;User ID=cozinha;Password=a"_qs,
                 kFreeTdsOnly, u"Driver=FreeTDS|Server=10.0.0.5|Port=1500|Database=Petisco|"_qs + kFreeTdsTail,
                 u"cozinha"_qs, u"a"_qs},
        PlanCase{"LocalDot", u"Provider=SQLNCLI11;Data Source=.;User ID=u;Password=p"_qs, kFreeTdsOnly,
                 u"Driver=FreeTDS|Server=localhost|"_qs + kFreeTdsTail, u"u"_qs, u"p"_qs},
        PlanCase{"LocalParenthesised", u"Provider=MSOLEDBSQL19;Data Source=(local);User ID=u;Password=p"_qs,
                 kFreeTdsOnly, u"Driver=FreeTDS|Server=localhost|"_qs + kFreeTdsTail, u"u"_qs, u"p"_qs},
        PlanCase{"IntegratedSecurityHasNoLogin",
                 u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=Petisco;"
                 u"Data Source=CAIXA;User ID=u;Password=p"_qs,
                 kFreeTdsOnly, u"Driver=FreeTDS|Server=CAIXA|Database=Petisco|Trusted_Connection=yes|"_qs + kFreeTdsTail,
                 {}, {}},
        // The login is taken as it stands, whatever it holds: it never goes into any text read by a parser.
        PlanCase{"LoginOfAnyCharacters",
                 u"Provider=SQLOLEDB.1;User ID='co;zi}nha';Password=\" {p;a}}s=s'}w\"\"0rd çã€ \";"
                 u"Initial Catalog='Pe=ti[s]co';Data Source=h"_qs,
                 kFreeTdsOnly, u"Driver=FreeTDS|Server=h|Database=Pe=ti[s]co|"_qs + kFreeTdsTail, u"co;zi}nha"_qs,
                 u" {p;a}}s=s'}w\"0rd çã€ "_qs},
        PlanCase{"FreeTdsRegisteredOnlyAsLibrary", u"Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=h,1433"_qs,
                 QStringList{u"/opt/odbc/libtdsodbc.so"_qs},
                 u"Driver=/opt/odbc/libtdsodbc.so|Server=h|Port=1433|"_qs + kFreeTdsTail, u"u"_qs, u"p"_qs},
        // Microsoft's drivers keep "host,port" whole.
        PlanCase{"MicrosoftDriver18Preferred",
                 u"Provider=SQLOLEDB.1;User ID=co;Password=\"pa;ss}w0rd\";Initial Catalog=Petisco;Data Source=h,1500"_qs,
                 QStringList{u"FreeTDS"_qs, u"ODBC Driver 17 for SQL Server"_qs, u"ODBC Driver 18 for SQL Server"_qs},
                 u"Driver=ODBC Driver 18 for SQL Server|Server=h,1500|Database=Petisco|TrustServerCertificate=yes"_qs,
                 u"co"_qs, u"pa;ss}w0rd"_qs},
        PlanCase{"MicrosoftDriver17BeforeFreeTds", u"Provider=SQLOLEDB.1;User ID=co;Password=p;Data Source=h"_qs,
                 QStringList{u"FreeTDS"_qs, u"ODBC Driver 17 for SQL Server"_qs},
                 u"Driver=ODBC Driver 17 for SQL Server|Server=h|TrustServerCertificate=yes"_qs, u"co"_qs, u"p"_qs},
        PlanCase{"MicrosoftDriverEncrypted",
                 u"Provider=MSOLEDBSQL;User ID=co;Password=p;Data Source=h;Use Encryption for Data=Mandatory"_qs,
                 QStringList{u"ODBC Driver 18 for SQL Server"_qs},
                 u"Driver=ODBC Driver 18 for SQL Server|Server=h|Encrypt=yes"_qs, u"co"_qs, u"p"_qs}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    QString init;
    QStringList drivers;
};

class PlanConnectionRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Refusals name the problem and never the password.
TEST_P(PlanConnectionRefusedTest, RaisesDataLinkErrorWithoutPassword) {
    const RefusedCase& c = GetParam();
    try {
        PlanConnection(c.init, c.drivers);
        FAIL() << "no DataLinkError";
    } catch (const DataLinkError& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cr"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    InitStrings, PlanConnectionRefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownProvider", u"Provider=Microsoft.Jet.OLEDB.4.0;Password=s3cr;Data Source=x.mdb"_qs,
                    kFreeTdsOnly},
        RefusedCase{"NoDriverInstalled", u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=h"_qs, QStringList{}},
        RefusedCase{"NoSqlServerDriver", u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=h"_qs,
                    QStringList{u"PostgreSQL Unicode"_qs, u"SQLite3"_qs}},
        RefusedCase{"UnterminatedQuote", u"Provider=SQLOLEDB.1;User ID=u;Password=\"s3cr;Data Source=h"_qs,
                    kFreeTdsOnly},
        // A line break would start a key or a section of its own in the data source.
        RefusedCase{"LineBreakInServer",
                    u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=\"h\nDriver=/tmp/x.so\""_qs, kFreeTdsOnly},
        RefusedCase{"LineBreakInDatabase",
                    u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Initial Catalog=\"P\r\n[Evil]\";Data Source=h"_qs,
                    QStringList{u"ODBC Driver 18 for SQL Server"_qs}},
        RefusedCase{"TabInDatabase", u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Initial Catalog=\"a\tb\";Data Source=h"_qs,
                    kFreeTdsOnly},
        // The driver manager trims a value: the server would be asked for another database.
        RefusedCase{"DatabaseWithEdgeSpaces",
                    u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Initial Catalog=\" Petisco\";Data Source=h"_qs,
                    kFreeTdsOnly},
        // Longer than the driver manager's line, whose rest would be read as a line of its own.
        RefusedCase{"OverlongDatabase",
                    u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Initial Catalog="_qs + QString(990, u'x') +
                        u"Timeout=0;Data Source=h"_qs,
                    kFreeTdsOnly},
        RefusedCase{"PortNotANumber", u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=h,14x3"_qs, kFreeTdsOnly},
        RefusedCase{"PortOutOfRange", u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=h,70000"_qs,
                    kFreeTdsOnly},
        // A NUL would cut the login short in whatever C code carries it.
        RefusedCase{"NulInThePassword", QString(u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr"_qs + QChar(0) + u"x"_qs),
                    QStringList{u"ODBC Driver 18 for SQL Server"_qs}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(PlanConnectionOptionsTest, ConnectTimeoutAndSqlite) {
    EXPECT_EQ(PlanConnection(u"Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=h"_qs, kFreeTdsOnly)
                  .loginTimeoutSeconds,
              15);
    EXPECT_EQ(PlanConnection(u"Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=h;Connect Timeout=3"_qs,
                             kFreeTdsOnly)
                  .loginTimeoutSeconds,
              3);

    const ConnectionPlan sqlite = PlanConnection(u"Provider=SQLite;Data Source=dados/Petisco.db"_qs, QStringList{});
    EXPECT_EQ(sqlite.engine, ConnectionPlan::Engine::Sqlite);
    EXPECT_EQ(sqlite.sqliteFile, u"dados/Petisco.db"_qs);
}

// The keys of a data source and their values as the driver manager's own reader gives them from the private file.
QList<std::pair<QString, QString>> ReadBack(const QString& dataSource) {
    const QByteArray section = dataSource.toUtf8();
    char keys[4096] = {};
    SQLSetConfigMode(ODBC_USER_DSN);
    SQLGetPrivateProfileString(section.constData(), nullptr, "", keys, sizeof keys, "odbc.ini");
    QList<std::pair<QString, QString>> out;
    for (const char* key = keys; *key; key += std::strlen(key) + 1) {
        char value[4096] = {};
        SQLGetPrivateProfileString(section.constData(), key, "", value, sizeof value, "odbc.ini");
        out.append({QString::fromUtf8(key), QString::fromUtf8(value)});
    }
    SQLSetConfigMode(ODBC_BOTH_DSN);
    return out;
}

// The private odbc.ini: ours alone, no login in it, and every value read back by the driver manager as the plan
// holds it, however it looks like ini syntax; a section written is never rewritten.
TEST(PrivateDataSourceTest, FileIsPrivateHoldsNoLoginAndReadsBackAsWritten) {
    InstalledOdbcDrivers(); // points ODBCINI at the private file, as the program's first ODBC call does
    const QString ini = PrivateOdbcIni();
    EXPECT_EQ(qgetenv("ODBCINI"), QFile::encodeName(ini));

    const ConnectionPlan hostile = PlanConnection(
        u"Provider=SQLOLEDB.1;User ID=cozinha;Password='s3cr=t;}\n[x]';Initial Catalog='P]e=t[i]s;c#o';"
        u"Data Source='h]=x;Driver=/tmp/evil.so,1500'"_qs,
        kFreeTdsOnly);
    const QString first = PrivateDataSource(hostile);
    EXPECT_EQ(PrivateDataSource(hostile), first) << "the same data source keeps its name";
    EXPECT_EQ(ReadBack(first), hostile.dataSource);

    const ConnectionPlan other =
        PlanConnection(u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=outro"_qs, kFreeTdsOnly);
    const QString second = PrivateDataSource(other);
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadBack(second), other.dataSource);
    EXPECT_EQ(ReadBack(first), hostile.dataSource) << "the first data source was rewritten";

    struct stat file {}, folder {};
    ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(ini).path()).constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_uid, ::getuid());

    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("s3cr")) << text.constData();
    EXPECT_FALSE(text.contains("cozinha")) << text.constData();
}

// A folder that a monitor killed by a signal left behind goes when the next one makes its own; one of a process
// still running stays, and the new one goes at exit. The other program is this suite, run again.
TEST(PrivateDataSourceTest, FoldersLeftByGoneProcessesAreRemoved) {
    TempFolder tmp;
    QProcess gone;
    gone.start(u"sleep"_qs, {u"0.2"_qs});
    ASSERT_TRUE(gone.waitForStarted(5000));
    const qint64 gonePid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(5000));
    const QString left = tmp.Path(QStringLiteral("fornalha-odbc-%1-AbC123").arg(gonePid));
    const QString running = tmp.Path(QStringLiteral("fornalha-odbc-%1-XyZ789").arg(QCoreApplication::applicationPid()));
    for (const QString& folder : {left, running}) {
        ASSERT_TRUE(QDir().mkdir(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile ini(folder + u"/odbc.ini"_qs);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    }

    QProcess next;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_qs, tmp.Path());
    env.remove(u"XDG_RUNTIME_DIR"_qs);
    next.setProcessEnvironment(env);
    next.start(QCoreApplication::applicationFilePath(),
               {u"--gtest_filter=PrivateDataSourceTest.FileIsPrivateHoldsNoLoginAndReadsBackAsWritten"_qs});
    ASSERT_TRUE(next.waitForFinished(30000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardOutput().toStdString();

    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(running + u"/odbc.ini"_qs));
    EXPECT_EQ(QDir(tmp.Path()).entryList({u"fornalha-odbc-*"_qs}, QDir::Dirs), QStringList{QFileInfo(running).fileName()})
        << "the new folder was not removed at exit";
}

// The writer checks values itself, whoever made the plan: a line break never reaches the file.
TEST(PrivateDataSourceTest, ValueThatWouldAddAKeyIsRefusedAndNothingIsWritten) {
    ConnectionPlan plan;
    plan.engine = ConnectionPlan::Engine::SqlServer;
    plan.dataSource = {{u"Driver"_qs, u"FreeTDS"_qs}, {u"Server"_qs, u"h\nDriver = /tmp/refused.so"_qs}};
    EXPECT_THROW(PrivateDataSource(plan), DataLinkError);
    plan.dataSource = {{u"Driver"_qs, u"FreeTDS"_qs}, {u"Server"_qs, u"h"_qs}, {u"Database"_qs, u"a\r[refused]"_qs}};
    EXPECT_THROW(PrivateDataSource(plan), DataLinkError);

    QFile f(PrivateOdbcIni());
    if (f.open(QIODevice::ReadOnly)) EXPECT_FALSE(f.readAll().contains("refused")) << "a refused value was written";
}

} // namespace
