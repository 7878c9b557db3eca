// Turning a data link's init string into the ODBC connection string each driver reads.
#include "platform/DataLink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

namespace {

const QStringList kFreeTdsOnly{u"PostgreSQL Unicode"_qs, u"FreeTDS"_qs};
const QString kFreeTdsTail = u"TDS_Version=7.4;ClientCharset=UTF-8;Timeout=3;"_qs;

struct PlanCase {
    const char* name;
    QString init;
    QStringList drivers;
    QString expected;  // the full connection string
};

class PlanConnectionTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanConnectionTest, BuildsConnectionString) {
    const PlanCase& c = GetParam();
    const ConnectionPlan plan = PlanConnection(c.init, c.drivers);
    EXPECT_EQ(plan.engine, ConnectionPlan::Engine::SqlServer);
    EXPECT_EQ(plan.odbcConnection, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    InitStrings, PlanConnectionTest,
    ::testing::Values(
        PlanCase{"NamedInstance",
                 u"Provider=SQLOLEDB.1;Password=x1;User ID=sa;Initial Catalog=Petisco;Data Source=CAIXA\\SQLEXPRESS"_qs,
                 kFreeTdsOnly,
                 u"DRIVER=FreeTDS;SERVER=CAIXA\\SQLEXPRESS;DATABASE=Petisco;UID=sa;PWD={x1};"_qs + kFreeTdsTail},
        // FreeTDS takes the port as its own attribute.
        PlanCase{"HostCommaPort",
                 u"Provider=SQLOLEDB;Data Source=tcp:10.0.0.5, 1500;Initial Catalog=Petisco;User ID=cozinha;Password=a"_qs,
                 kFreeTdsOnly,
                 u"DRIVER=FreeTDS;SERVER=10.0.0.5;PORT=1500;DATABASE=Petisco;UID=cozinha;PWD={a};"_qs + kFreeTdsTail},
        PlanCase{"LocalDot", u"Provider=SQLNCLI11;Data Source=.;User ID=u;Password=p"_qs, kFreeTdsOnly,
                 u"DRIVER=FreeTDS;SERVER=localhost;UID=u;PWD={p};"_qs + kFreeTdsTail},
        PlanCase{"LocalParenthesised", u"Provider=MSOLEDBSQL19;Data Source=(local);User ID=u;Password=p"_qs,
                 kFreeTdsOnly, u"DRIVER=FreeTDS;SERVER=localhost;UID=u;PWD={p};"_qs + kFreeTdsTail},
        PlanCase{"IntegratedSecurity",
                 u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=Petisco;"
                 u"Data Source=CAIXA"_qs,
                 kFreeTdsOnly, u"DRIVER=FreeTDS;SERVER=CAIXA;DATABASE=Petisco;Trusted_Connection=yes;"_qs + kFreeTdsTail},
        // FreeTDS 1.3 closes a braced value at "};" and reads "}}" as two braces, the driver manager as one
        // brace: '}' runs of even length are read alike by both, so the value goes out as it is.
        PlanCase{"FreeTdsSemicolonAndBrace",
                 u"Provider=SQLOLEDB.1;User ID='co;zi}}nha';Password=\"pa;ss}}w0rd\";Initial Catalog='{Pe}}tisco';"
                 u"Data Source=h"_qs,
                 kFreeTdsOnly,
                 u"DRIVER=FreeTDS;SERVER=h;DATABASE={{Pe}}tisco};UID={co;zi}}nha};PWD={pa;ss}}w0rd};"_qs +
                     kFreeTdsTail},
        // A lone '}' needs a value without braces; the password too then goes unbraced.
        PlanCase{"FreeTdsPlainValuesWithBraceAndEquals",
                 u"Provider=SQLOLEDB.1;User ID=a=b}c;Password='x}'; Data Source=h"_qs, kFreeTdsOnly,
                 u"DRIVER=FreeTDS;SERVER=h;UID=a=b}c;PWD=x};"_qs + kFreeTdsTail},
        PlanCase{"FreeTdsRegisteredOnlyAsLibrary", u"Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=h,1433"_qs,
                 QStringList{u"/opt/odbc/libtdsodbc.so"_qs},
                 u"DRIVER=/opt/odbc/libtdsodbc.so;SERVER=h;PORT=1433;UID=u;PWD={p};"_qs + kFreeTdsTail},
        // Microsoft's drivers double a '}' inside braces and keep "host,port" whole.
        PlanCase{"MicrosoftDriver18Preferred",
                 u"Provider=SQLOLEDB.1;User ID=co;Password=\"pa;ss}w0rd\";Initial Catalog=Petisco;Data Source=h,1500"_qs,
                 QStringList{u"FreeTDS"_qs, u"ODBC Driver 17 for SQL Server"_qs, u"ODBC Driver 18 for SQL Server"_qs},
                 u"DRIVER=ODBC Driver 18 for SQL Server;SERVER=h,1500;DATABASE=Petisco;UID=co;PWD={pa;ss}}w0rd};"
                 u"TrustServerCertificate=yes;"_qs},
        PlanCase{"MicrosoftDriver17BeforeFreeTds", u"Provider=SQLOLEDB.1;User ID=co;Password=p;Data Source=h"_qs,
                 QStringList{u"FreeTDS"_qs, u"ODBC Driver 17 for SQL Server"_qs},
                 u"DRIVER=ODBC Driver 17 for SQL Server;SERVER=h;UID=co;PWD={p};TrustServerCertificate=yes;"_qs},
        PlanCase{"MicrosoftDriverEncrypted",
                 u"Provider=MSOLEDBSQL;User ID=co;Password=p;Data Source=h;Use Encryption for Data=Mandatory"_qs,
                 QStringList{u"ODBC Driver 18 for SQL Server"_qs},
                 u"DRIVER=ODBC Driver 18 for SQL Server;SERVER=h;UID=co;PWD={p};Encrypt=yes;"_qs}),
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
        // FreeTDS has no way to read "};" inside a braced value.
        RefusedCase{"FreeTdsBraceSemicolon", u"Provider=SQLOLEDB.1;User ID=u;Password=\"s3cr};x\";Data Source=h"_qs,
                    kFreeTdsOnly},
        // A lone '}' in a value that needs braces: the driver manager would end the value there.
        RefusedCase{"FreeTdsLoneBraceInBracedValue",
                    u"Provider=SQLOLEDB.1;User ID=u;Password=\"s3cr}DRIVER=x.so;\";Data Source=h"_qs, kFreeTdsOnly},
        // A NUL would end the connection string early for the driver manager and the driver alike.
        RefusedCase{"NulInAValue",
                    QString(u"Provider=SQLOLEDB.1;User ID=u;Password=s3cr;Data Source=ca"_qs + QChar(0) + u"ixa"_qs),
                    QStringList{u"ODBC Driver 18 for SQL Server"_qs}},
        RefusedCase{"UnterminatedQuote", u"Provider=SQLOLEDB.1;User ID=u;Password=\"s3cr;Data Source=h"_qs,
                    kFreeTdsOnly}),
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

// The unixODBC driver manager reads DRIVER from the connection string to choose the library it loads. No
// value of the data link may add a DRIVER of its own: each connection string goes to the real driver manager
// for a closed local port, and the attempt must reach FreeTDS, never a library named by a value.
TEST(PlanConnectionDriverManagerTest, NoValueChoosesTheDriverLibrary) {
    TempFolder tmp;
    const QString injected = u"}DRIVER="_qs + tmp.Path(u"injected.so"_qs);
    const QString values[] = {
        u"User ID=u;Password=\"s3cr"_qs + injected + u'"',      // no ';': unbraced
        u"User ID=u;Password=\"s3cr"_qs + injected + u";\""_qs, // ';' and a lone '}': refused
        u"User ID=\"a;b"_qs + injected + u";\";Password=s3cr"_qs,
        u"User ID=u;Password=s3cr;Initial Catalog=\"{x"_qs + injected + u'"',
    };
    for (const QString& value : values) {
        const QString init = u"Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;"_qs + value;
        ConnectionPlan plan;
        try {
            plan = PlanConnection(init, QStringList{u"FreeTDS"_qs});
        } catch (const DataLinkError&) {
            continue; // refused: nothing reaches the driver manager
        }
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0);
        const QByteArray cs = plan.odbcConnection.toUtf8();
        const SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.constData())),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        QString diagnostics;
        SQLCHAR state[6], message[512];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, message,
                                                            sizeof message, &length));
             ++i)
            diagnostics += QString::fromUtf8(reinterpret_cast<const char*>(message)) + u'\n';
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        EXPECT_FALSE(SQL_SUCCEEDED(r)) << cs.constData();
        EXPECT_FALSE(diagnostics.contains(u"injected.so"_qs)) << cs.constData() << "\n" << diagnostics.toStdString();
        EXPECT_TRUE(diagnostics.contains(u"[FreeTDS]"_qs)) << cs.constData() << "\n" << diagnostics.toStdString();
    }
}

} // namespace
