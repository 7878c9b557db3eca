// Trying a data link's connection once: what a failed login means, over the real ODBC stack against
// fornalha-tds and on SQLite files.
#include "db/LoginCheck.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Googletest finds this overload through the namespace of the enum, which is why it stands outside
// the unnamed one. The names are picked by the enumerator's number, so they must follow the order
// of the enum, and a new enumerator needs its name at the same place.
void PrintTo(LoginProblem p, std::ostream* os) {
    static const char* const names[] = {"None",         "BadSettings",     "ServerNotFound", "LoginRefused",
                                        "DatabaseMissing", "Timeout",      "CertificateRefused", "FileMissing",
                                        "NotADatabase", "NoKitchenTables", "Other"};
    *os << names[static_cast<int>(p)];
}

namespace {

// One case for the classifier: the diagnostic records of a failed connection, each with its
// SQLSTATE, native error number and message, and the single problem they must be reduced to. No
// connection is made, so drivers that are not installed can be covered too.
struct Records {
    // This becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores and wants each name to be unique.
    const char* name;
    QList<OdbcRecord> records;
    LoginProblem expected;
    // The same records can mean different things with this set: FreeTDS's error 20002 gives
    // CertificateRefused on an encrypted link and ServerNotFound on a plain one.
    bool encrypted = false; // the link asked for encryption
};

// Without this overload googletest would describe a failing parameter by its raw bytes.
void PrintTo(const Records& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyOdbcFailureTest : public ::testing::TestWithParam<Records> {};

TEST_P(ClassifyOdbcFailureTest, NamesTheProblem) {
    // Several records may point to different problems, so the classifier has to rank them. Error
    // 4060 wins over 18456 in the same list, for example, and a list that is empty or has nothing
    // known in it gives Other.
    EXPECT_EQ(ClassifyOdbcFailure(GetParam().records, GetParam().encrypted), GetParam().expected);
}

// This record accompanies a wrong password, a missing database and a timeout as well as a dead
// server, and it may stand before or after the telling one. It therefore decides only when nothing
// beside it says more, and then means ServerNotFound.
const OdbcRecord kFreeTdsUnableToConnect{u"08001"_qs, 0, u"[FreeTDS][SQL Server]Unable to connect to data source"_qs};
// A general record too: with the network error 10057 beside it the answer is ServerNotFound, but
// with native error 258, itself a timeout, the answer stays Timeout.
const OdbcRecord kMsLoginTimeout{u"HYT00"_qs, 0, u"[Microsoft][ODBC Driver 18 for SQL Server]Login timeout expired"_qs};

// The records as FreeTDS gives them (seen on this machine) and as Microsoft's driver documents them.
INSTANTIATE_TEST_SUITE_P(
    Drivers, ClassifyOdbcFailureTest,
    ::testing::Values(
        Records{"FreeTdsWrongPassword",
                {{u"42000"_qs, 18456, u"Login failed for user 'cozinha'."_qs}, kFreeTdsUnableToConnect},
                LoginProblem::LoginRefused},
        Records{"FreeTdsMissingDatabase",
                {{u"42000"_qs, 4060, u"Cannot open database \"x\" requested by the login. The login failed."_qs},
                 kFreeTdsUnableToConnect},
                LoginProblem::DatabaseMissing},
        Records{"FreeTdsClosedPort",
                {{u"08S01"_qs, 20009, u"Unable to connect: Adaptive Server is unavailable or does not exist"_qs},
                 kFreeTdsUnableToConnect},
                LoginProblem::ServerNotFound},
        Records{"FreeTdsUnknownHost",
                {kFreeTdsUnableToConnect, {u"01000"_qs, 20013, u"Unknown host machine name."_qs}},
                LoginProblem::ServerNotFound},
        Records{"FreeTdsSilentServer",
                {{u"HYT00"_qs, 0, u"Timeout expired"_qs}, kFreeTdsUnableToConnect},
                LoginProblem::Timeout},
        Records{"FreeTdsBareFailure", {kFreeTdsUnableToConnect}, LoginProblem::ServerNotFound},
        Records{"MicrosoftWrongPassword",
                {{u"28000"_qs, 18456, u"[SQL Server]Login failed for user 'cozinha'."_qs}},
                LoginProblem::LoginRefused},
        Records{"MicrosoftPasswordMustChange",
                {{u"42000"_qs, 18488, u"[SQL Server]Login failed. The password must be changed."_qs}},
                LoginProblem::LoginRefused},
        // The database's refusal comes with the login's: the database is what is wrong.
        Records{"MicrosoftMissingDatabase",
                {{u"42000"_qs, 4060, u"[SQL Server]Cannot open database \"x\" requested by the login."_qs},
                 {u"28000"_qs, 18456, u"[SQL Server]Login failed for user 'cozinha'."_qs}},
                LoginProblem::DatabaseMissing},
        // An unreachable server comes with the login timeout: the network's own cause is what is wrong.
        Records{"MicrosoftServerNotFound",
                {{u"08001"_qs, 10057, u"TCP Provider: Error code 0x2749"_qs},
                 kMsLoginTimeout,
                 {u"08001"_qs, 10057, u"A network-related or instance-specific error has occurred"_qs}},
                LoginProblem::ServerNotFound},
        Records{"MicrosoftInstanceNotFound",
                {{u"08001"_qs, -1, u"SQL Server Network Interfaces: Error Locating Server/Instance Specified"_qs},
                 kMsLoginTimeout},
                LoginProblem::ServerNotFound},
        Records{"MicrosoftPreloginTimeout",
                {kMsLoginTimeout, {u"08001"_qs, 258, u"TCP Provider: Timeout error [258]."_qs}},
                LoginProblem::Timeout},
        Records{"MicrosoftQueryTimeout", {{u"HYT01"_qs, 0, u"Connection timeout expired"_qs}}, LoginProblem::Timeout},
        // A link that asks for encryption: FreeTDS says no more than that the connection failed once the server
        // was reached (seen on this machine against a server that offers no encryption); Microsoft's driver names
        // the certificate. A server that cannot be reached at all is still not found.
        Records{"FreeTdsEncryptedLinkNotMade",
                {kFreeTdsUnableToConnect, {u"01000"_qs, 20002, u"Adaptive Server connection failed"_qs}},
                LoginProblem::CertificateRefused, true},
        Records{"FreeTdsConnectionFailedWithoutEncryption",
                {kFreeTdsUnableToConnect, {u"01000"_qs, 20002, u"Adaptive Server connection failed"_qs}},
                LoginProblem::ServerNotFound},
        Records{"FreeTdsEncryptedButClosedPort",
                {{u"08S01"_qs, 20009, u"Unable to connect: Adaptive Server is unavailable or does not exist"_qs},
                 kFreeTdsUnableToConnect},
                LoginProblem::ServerNotFound, true},
        Records{"MicrosoftSelfSignedCertificate",
                {{u"08001"_qs, -1,
                  u"[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL routines::certificate "
                  u"verify failed:self-signed certificate]"_qs},
                 {u"08001"_qs, -1,
                  u"[Microsoft][ODBC Driver 18 for SQL Server]Client unable to establish connection"_qs}},
                LoginProblem::CertificateRefused, true},
        Records{"MicrosoftWrongPasswordOnAnEncryptedLink",
                {{u"28000"_qs, 18456, u"[SQL Server]Login failed for user 'cozinha'."_qs}},
                LoginProblem::LoginRefused, true},
        Records{"Unknown", {{u"HY000"_qs, 0, u"General error"_qs}}, LoginProblem::Other},
        Records{"NoRecords", {}, LoginProblem::Other}),
    [](const auto& info) { return std::string(info.param.name); });

// A port on 127.0.0.1 that nothing listens on (taken and given back at once).
int ClosedPort() {
    // The port in the zeroed address is 0, which makes bind choose a free one, and getsockname
    // then tells which. As the socket is closed without ever listening, a connection to that port
    // is refused at once instead of waiting.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    // The address holds the port in network byte order, while the init string needs the plain
    // number.
    return ntohs(addr.sin_port);
}

// Builds a link as SQL Server's OLE DB provider writes it, with the port after the host and a
// comma, and the timeout in seconds. It ends without a semicolon, so tests that append more
// settings begin theirs with one.
QString ServerInit(int port, const QString& password, int timeout = 5) {
    return QStringLiteral("Provider=SQLOLEDB.1;Password=%1;Persist Security Info=True;User ID=cozinha;"
                          "Initial Catalog=cozinha;Data Source=127.0.0.1,%2;Connect Timeout=%3")
        .arg(password)
        .arg(port)
        .arg(timeout);
}

// The fixture makes only the kitchen's SQLite file. Each test starts its own server on it, or
// none, because the state of the server is what most of these cases vary.
class LoginCheckOverTdsTest : public ::testing::Test {
protected:
    TempFolder tmp;
    KitchenDb kitchen{tmp.Path(u"cozinha.db"_qs)};
};

TEST_F(LoginCheckOverTdsTest, RightLoginOpensAndWrongPasswordIsRefused) {
    TdsServer server(kitchen.File());
    const LoginCheck good = CheckLogin(ServerInit(server.Port(), u"Forno#24"_qs));
    EXPECT_TRUE(good.Ok()) << good.detail.toStdString();
    EXPECT_TRUE(good.where.contains(u"user cozinha"_qs)) << good.where.toStdString();

    const LoginCheck wrong = CheckLogin(ServerInit(server.Port(), u"Forno#25"_qs));
    EXPECT_EQ(wrong.problem, LoginProblem::LoginRefused);
    EXPECT_TRUE(wrong.detail.contains(u"Login failed"_qs)) << wrong.detail.toStdString();
    // The detail and the place are texts meant to be shown, so neither may carry the password. The
    // search is for the part that the right and the wrong password share, so it would find either
    // of them.
    EXPECT_FALSE(wrong.detail.contains(u"Forno"_qs)) << wrong.detail.toStdString();
    EXPECT_FALSE(wrong.where.contains(u"Forno"_qs)) << wrong.where.toStdString();
}

TEST_F(LoginCheckOverTdsTest, NoServerAtThePort) {
    // No server is started here, and the refusal comes back at once, which is what sets this case
    // apart from a timeout.
    const LoginCheck check = CheckLogin(ServerInit(ClosedPort(), u"Forno#24"_qs));
    EXPECT_EQ(check.problem, LoginProblem::ServerNotFound) << check.detail.toStdString();
}

TEST_F(LoginCheckOverTdsTest, StoppedServerTimesOutWithinTheLoginTimeout) {
    TdsServer server(kitchen.File());
    // The stopped process answers nothing, but the system keeps its listening socket and still
    // completes connections to it. The login then waits for a reply that does not come, which
    // gives Timeout where a closed port gives ServerNotFound.
    server.Signal(SIGSTOP);
    // One second instead of the default five keeps the test short, and the check must report the
    // limit taken from the link.
    const LoginCheck check = CheckLogin(ServerInit(server.Port(), u"Forno#24"_qs, 1));
    EXPECT_EQ(check.problem, LoginProblem::Timeout) << check.detail.toStdString();
    EXPECT_EQ(check.timeoutSeconds, 1);
}

TEST_F(LoginCheckOverTdsTest, DatabaseGoneFromTheServer) {
    TdsServer server(kitchen.File());
    // The file is moved only once the server is running, so the connection is still made and it is
    // the database that cannot be opened. If the rename failed the login would simply succeed, so
    // the test stops here in that case.
    ASSERT_TRUE(QFile::rename(kitchen.File(), tmp.Path(u"elsewhere.db"_qs)));
    const LoginCheck check = CheckLogin(ServerInit(server.Port(), u"Forno#24"_qs));
    EXPECT_EQ(check.problem, LoginProblem::DatabaseMissing) << check.detail.toStdString();
}

// A link that asks for encryption never logs in in clear text: fornalha-tds offers none, and FreeTDS, told to
// require it (the certificate checked through the private freetds.conf, or trusted), refuses to go on; the check
// names the certificate and says how to go on. Without encryption the same server takes the login.
TEST_F(LoginCheckOverTdsTest, EncryptedLinkToAServerWithoutEncryptionIsRefusedAsACertificate) {
    TdsServer server(kitchen.File());
    // The first setting asks for encryption with the certificate checked, the second for
    // encryption with the certificate trusted. Both must end alike, because the server offers no
    // encryption for either.
    for (const QString& encryption :
         {u";Use Encryption for Data=True"_qs, u";Encrypt=yes;Trust Server Certificate=True"_qs}) {
        SCOPED_TRACE(encryption.toStdString());
        const LoginCheck check = CheckLogin(ServerInit(server.Port(), u"Forno#24"_qs) + encryption);
        EXPECT_EQ(check.problem, LoginProblem::CertificateRefused) << check.detail.toStdString();
        EXPECT_TRUE(check.encrypted);
        EXPECT_FALSE(check.detail.contains(u"Forno"_qs)) << check.detail.toStdString();
    }
    // Without a request to trust the certificate, the result also records that it was to be
    // checked.
    const LoginCheck checked = CheckLogin(ServerInit(server.Port(), u"Forno#24"_qs) + u";Use Encryption for Data=True"_qs);
    EXPECT_TRUE(checked.certificateChecked);
    // The same server and password succeed here, which shows that the refusals above came from the
    // request for encryption and not from the login.
    const LoginCheck plain = CheckLogin(ServerInit(server.Port(), u"Forno#24"_qs) + u";Use Encryption for Data=False"_qs);
    EXPECT_TRUE(plain.Ok()) << plain.detail.toStdString();
    EXPECT_FALSE(plain.encrypted);
    // The text is recognised inside a longer message, so a caller holding only the message can
    // still tell this refusal from an ordinary failed login.
    EXPECT_TRUE(IsCertificateRefusal(u"x "_qs + CertificateRefusedText() + u" y"_qs));
    EXPECT_FALSE(IsCertificateRefusal(u"Login failed for user 'cozinha'."_qs));
}

TEST(LoginCheckSettingsTest, InitStringThatCannotBePlanned) {
    // The first link names a provider that is not supported, and the second has a word where the
    // port number belongs. Both are reported as bad settings rather than as a server that was not
    // found, and the message must not repeat the password that the link contains.
    for (const QString& init : {u"Provider=MSDASQL;Password=Forno#24"_qs,
                                u"Provider=SQLOLEDB.1;Data Source=host,port;User ID=u;Password=Forno#24"_qs}) {
        const LoginCheck check = CheckLogin(init);
        EXPECT_EQ(check.problem, LoginProblem::BadSettings) << init.toStdString();
        EXPECT_FALSE(check.detail.contains(u"Forno"_qs)) << check.detail.toStdString();
    }
}

TEST(LoginCheckSqliteTest, FileMissingNotADatabaseOrWithoutTheKitchen) {
    TempFolder tmp;
    KitchenDb kitchen(tmp.Path(u"cozinha.db"_qs));
    // SQLite knows its files by a fixed text at their start, which this one lacks.
    tmp.Write(u"notes.db"_qs, "not a database, only some text that is long enough to be a header");
    {
        KitchenDb empty(tmp.Path(u"empty.db"_qs), false);
        // SQLite writes nothing to a new file before the first change, so the unrelated table
        // makes this a real database that lacks only the kitchen's tables. The block closes the
        // connection before the file is tried.
        empty.Exec(u"CREATE TABLE other (id integer)"_qs);
    }
    struct Case {
        QString file;
        LoginProblem expected;
    } const cases[] = {{u"cozinha.db"_qs, LoginProblem::None},
                       {u"missing.db"_qs, LoginProblem::FileMissing},
                       {u"notes.db"_qs, LoginProblem::NotADatabase},
                       {u"empty.db"_qs, LoginProblem::NoKitchenTables},
                       {u"."_qs, LoginProblem::NotADatabase}};
    // The last case, '.', is the folder itself: it exists, so it is not reported as missing, but
    // it cannot be a database.
    for (const Case& c : cases) {
        const LoginCheck check = CheckLogin(u"Provider=SQLite;Data Source="_qs + tmp.Path(c.file));
        EXPECT_EQ(check.problem, c.expected) << c.file.toStdString() << ": " << check.detail.toStdString();
    }
    // Trying does not make the file.
    EXPECT_FALSE(QFile::exists(tmp.Path(u"missing.db"_qs)));
}

} // namespace
