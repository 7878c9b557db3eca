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

// Encryption as the data link asks, for each driver: what the private data source (and for FreeTDS with the
// certificate checked, the server's section of the private freetds.conf) asks of it.
struct EncryptionCase {
    const char* name;
    QString properties; // appended to the init string
    QStringList drivers;
    QString dataSource;
    QString freeTdsServer; // "key=value|..."
    bool encrypted, checked;
};

class PlanEncryptionTest : public ::testing::TestWithParam<EncryptionCase> {};

TEST_P(PlanEncryptionTest, AsksTheDriverForWhatTheDataLinkSays) {
    const EncryptionCase& c = GetParam();
    const ConnectionPlan plan =
        PlanConnection(u"Provider=SQLOLEDB.1;User ID=u;Password=p;Initial Catalog=Petisco;Data Source="_qs + c.properties,
                       c.drivers);
    EXPECT_EQ(Show(plan.dataSource), c.dataSource);
    EXPECT_EQ(Show(plan.freeTdsServer), c.freeTdsServer);
    EXPECT_EQ(plan.encrypted, c.encrypted);
    EXPECT_EQ(plan.certificateChecked, c.checked);
}

const QStringList kMicrosoft18{u"ODBC Driver 18 for SQL Server"_qs};
const QString kCheckedTds = u"encryption=require|ca file=/etc/ssl/certs/ca-certificates.crt|check certificate hostname=yes"_qs;
// The section's name follows from its attributes.
QString TdsName(const QString& server) {
    ConnectionPlan plan = PlanConnection(
        u"Provider=SQLOLEDB.1;User ID=u;Password=p;Use Encryption for Data=True;Data Source="_qs + server, kFreeTdsOnly);
    for (const auto& [key, value] : plan.dataSource)
        if (key == u"Servername"_qs) return value;
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    InitStrings, PlanEncryptionTest,
    ::testing::Values(
        EncryptionCase{"FreeTdsPlain", u"h,1500"_qs, kFreeTdsOnly,
                       u"Driver=FreeTDS|Server=h|Port=1500|Database=Petisco|"_qs + kFreeTdsTail, {}, false, false},
        EncryptionCase{"FreeTdsSaidFalse", u"h;Use Encryption for Data=False;Trust Server Certificate=True"_qs,
                       kFreeTdsOnly, u"Driver=FreeTDS|Server=h|Database=Petisco|"_qs + kFreeTdsTail, {}, false, false},
        // FreeTDS takes an authorities' file from freetds.conf alone: the server moves into a section of it.
        EncryptionCase{"FreeTdsChecked", u"h,1500;Use Encryption for Data=True"_qs, kFreeTdsOnly,
                       u"Driver=FreeTDS|Servername="_qs + TdsName(u"h,1500"_qs) + u"|Database=Petisco|"_qs +
                           kFreeTdsTail + u"|Encryption=require"_qs,
                       u"host=h|port=1500|"_qs + kCheckedTds, true, true},
        EncryptionCase{"FreeTdsCheckedNamedInstance", u"CAIXA\\SQLEXPRESS;Encrypt=Mandatory"_qs, kFreeTdsOnly,
                       u"Driver=FreeTDS|Servername="_qs + TdsName(u"CAIXA\\SQLEXPRESS"_qs) +
                           u"|Database=Petisco|"_qs + kFreeTdsTail + u"|Encryption=require"_qs,
                       u"host=CAIXA|instance=SQLEXPRESS|"_qs + kCheckedTds, true, true},
        // Trusted: required encryption, and no authorities, with which FreeTDS takes the certificate as it comes.
        EncryptionCase{"FreeTdsTrusted", u"h;Use Encryption for Data=yes;TrustServerCertificate=yes"_qs, kFreeTdsOnly,
                       u"Driver=FreeTDS|Server=h|Database=Petisco|"_qs + kFreeTdsTail + u"|Encryption=require"_qs, {},
                       true, false},
        EncryptionCase{"MicrosoftPlain", u"h"_qs, kMicrosoft18,
                       u"Driver=ODBC Driver 18 for SQL Server|Server=h|Database=Petisco|TrustServerCertificate=yes"_qs,
                       {}, false, false},
        EncryptionCase{"MicrosoftChecked", u"h;Encrypt=True"_qs, kMicrosoft18,
                       u"Driver=ODBC Driver 18 for SQL Server|Server=h|Database=Petisco|Encrypt=yes"_qs, {}, true,
                       true},
        EncryptionCase{"MicrosoftTrusted", u"h;Use Encryption for Data=True;Trust Server Certificate=True"_qs,
                       kMicrosoft18,
                       u"Driver=ODBC Driver 18 for SQL Server|Server=h|Database=Petisco|Encrypt=yes|"
                       u"TrustServerCertificate=yes"_qs,
                       {}, true, false}),
    [](const ::testing::TestParamInfo<EncryptionCase>& info) { return std::string(info.param.name); });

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
        // FreeTDS's configuration reader cuts a value at ";" or "#".
        RefusedCase{"CommentInACheckedFreeTdsServer",
                    u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Use Encryption for Data=True;Data Source=\"h#1\""_qs,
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
// still running stays, and the new one goes at exit. The other program is this suite, run again, without a runtime
// folder: its folder goes under the state folder, never into the shared temporary folder.
TEST(PrivateDataSourceTest, FoldersLeftByGoneProcessesAreRemoved) {
    TempFolder state;
    ASSERT_TRUE(QDir().mkdir(state.Path(u"fornalha"_qs)));
    ::chmod(QFile::encodeName(state.Path(u"fornalha"_qs)).constData(), 0700);
    ::chmod(QFile::encodeName(state.Path()).constData(), 0700);
    struct Base {
        QString path;
        QString Path(const QString& name = {}) const { return name.isEmpty() ? path : path + u'/' + name; }
    } const tmp{state.Path(u"fornalha"_qs)};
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
    env.insert(u"XDG_STATE_HOME"_qs, state.Path());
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

// Without a runtime folder of the user's own, the private folders go into "fornalha" under the user's state folder,
// made 0700; a state folder others may write to, or a link in the place of "fornalha", gives no folder at all.
TEST(PrivateFolderBaseTest, RuntimeFolderElseTheUsersOwnStateFolder) {
    TempFolder tmp;
    const QByteArray root = QFile::encodeName(tmp.Path());
    ::chmod(root.constData(), 0700);
    const auto mode = [](const QByteArray& path) {
        struct stat st {};
        return ::lstat(path.constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(PrivateFolderBase(root, root + "/unused", {}), root) << "a private runtime folder is taken";

    const QByteArray shared = root + "/shared";
    ::mkdir(shared.constData(), 0777);
    ::chmod(shared.constData(), 01777);
    const QByteArray state = root + "/state";
    EXPECT_EQ(PrivateFolderBase(shared, state, {}), state + "/fornalha") << "a shared runtime folder is not";
    EXPECT_EQ(mode(state), 0700u);
    EXPECT_EQ(mode(state + "/fornalha"), 0700u);
    EXPECT_EQ(PrivateFolderBase({}, {}, root), root + "/.local/state/fornalha");
    EXPECT_EQ(mode(root + "/.local/state/fornalha"), 0700u);

    ::chmod(QByteArray(state + "/fornalha").constData(), 0755);
    EXPECT_EQ(PrivateFolderBase({}, state, {}), state + "/fornalha");
    EXPECT_EQ(mode(state + "/fornalha"), 0700u) << "a wider mode of its own folder is taken back";

    EXPECT_THROW(PrivateFolderBase({}, shared, {}), DataLinkError) << "a state folder others may write to";
    const QByteArray linked = root + "/linked";
    ::mkdir(linked.constData(), 0700);
    ASSERT_EQ(::symlink(shared.constData(), QByteArray(linked + "/fornalha").constData()), 0);
    EXPECT_THROW(PrivateFolderBase({}, linked, {}), DataLinkError) << "a link in the place of its own folder";
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(shared + "/fornalha")));
}

// The private files are checked before every connection: each change below is written over or refused, never
// read by the driver manager. Another user's file or folder is made with chown when the suite runs as root.
TEST(PrivateDataSourceTest, HostileChangesAreWrittenOverOrRefused) {
    InstalledOdbcDrivers();
    const QString ini = PrivateOdbcIni();
    const QByteArray file = QFile::encodeName(ini);
    const QByteArray folder = QFile::encodeName(QFileInfo(ini).path());
    const ConnectionPlan plan =
        PlanConnection(u"Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=cozinha"_qs, kFreeTdsOnly);
    const QString name = PrivateDataSource(plan);
    const QByteArray written = [&] {
        QFile f(ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(written.isEmpty());
    const QByteArray evil = "[" + name.toUtf8() + "]\nDriver = /tmp/evil.so\nServer = elsewhere\n";
    TempFolder tmp;
    const QByteArray decoy = QFile::encodeName(tmp.Path(u"decoy.ini"_qs));
    const auto writeFile = [](const QByteArray& path, const QByteArray& text) {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    const auto readFile = [](const QByteArray& path) {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto expectOurs = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(PrivateDataSource(plan), name);
        struct stat st {};
        ASSERT_EQ(::lstat(file.constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(readFile(file), written);
        EXPECT_EQ(ReadBack(name), plan.dataSource);
        ASSERT_EQ(::lstat(folder.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    };

    ASSERT_TRUE(writeFile(file, evil));
    expectOurs("the file's text replaced");

    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    expectOurs("the file's mode widened");

    ASSERT_TRUE(writeFile(decoy, evil));
    ASSERT_EQ(::unlink(file.constData()), 0);
    ASSERT_EQ(::symlink(decoy.constData(), file.constData()), 0);
    expectOurs("a link in the file's place");
    EXPECT_EQ(readFile(decoy), evil) << "the link was followed";

    const QByteArray second = QFile::encodeName(QFileInfo(ini).path() + u"/../"_qs) + "fornalha-second-link";
    ::unlink(second.constData());
    if (::link(file.constData(), second.constData()) == 0) {
        expectOurs("a second link to the file");
        struct stat a {}, b {};
        ::stat(file.constData(), &a);
        ::stat(second.constData(), &b);
        EXPECT_NE(a.st_ino, b.st_ino) << "the file still has another name";
        ::unlink(second.constData());
    }

    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    expectOurs("the folder's mode widened");

    if (::getuid() == 0) {
        ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
        expectOurs("the file given to another user");
    }

    // A link in the folder's place, to a folder with a hostile odbc.ini: refused, and nothing written there.
    const QByteArray moved = folder + "-moved";
    const QByteArray hostile = QFile::encodeName(tmp.Path(u"hostile"_qs));
    ASSERT_EQ(::mkdir(hostile.constData(), 0700), 0);
    ASSERT_TRUE(writeFile(hostile + "/odbc.ini", evil));
    ASSERT_EQ(::rename(folder.constData(), moved.constData()), 0);
    ASSERT_EQ(::symlink(hostile.constData(), folder.constData()), 0);
    EXPECT_THROW(PrivateDataSource(plan), DataLinkError);
    EXPECT_EQ(readFile(hostile + "/odbc.ini"), evil);
    ::unlink(folder.constData());
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
        ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
        EXPECT_THROW(PrivateDataSource(plan), DataLinkError) << "another user's folder in its place";
        ::rmdir(folder.constData());
    }
    ASSERT_EQ(::rename(moved.constData(), folder.constData()), 0);
    expectOurs("the folder back");

    // Gone altogether (a runtime folder cleaned at logout): made again.
    ASSERT_EQ(::unlink(file.constData()), 0);
    ASSERT_EQ(::rmdir(folder.constData()), 0);
    expectOurs("the folder gone");
}

// FreeTDS's server section, for a link whose certificate is checked, lies in the private freetds.conf, under the
// same checks, and FREETDSCONF points FreeTDS at it.
TEST(PrivateDataSourceTest, CheckedFreeTdsServerGoesToThePrivateFreeTdsConf) {
    InstalledOdbcDrivers();
    const QString conf = QFileInfo(PrivateOdbcIni()).path() + u"/freetds.conf"_qs;
    EXPECT_EQ(qgetenv("FREETDSCONF"), QFile::encodeName(conf));
    const ConnectionPlan plan = PlanConnection(
        u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Use Encryption for Data=True;Data Source=caixa,1500"_qs,
        kFreeTdsOnly);
    PrivateDataSource(plan);
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    const QString name = plan.dataSource[1].second;
    EXPECT_TRUE(text.contains(QByteArray("[" + name.toUtf8() + "]\n\thost = caixa\n\tport = 1500\n\tencryption = require\n"
                              "\tca file = /etc/ssl/certs/ca-certificates.crt\n\tcheck certificate hostname = yes\n")))
        << text.constData();
    EXPECT_FALSE(text.contains("s3cr"));
    EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    f.close();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[" + name.toUtf8() + "]\n\thost = elsewhere\n");
    f.close();
    PrivateDataSource(plan);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text) << "a changed freetds.conf was not written over";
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
