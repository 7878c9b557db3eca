// Drives the real SQL Server path (the ODBC link -> unixODBC -> FreeTDS, logging in with SQLConnect on the private
// data source) against a loopback listener that speaks just enough TDS to read the client's login, so we can see
// what actually goes on the wire.
#include "db/_dm.h"
#include "platform/DataLink.h"
#include "support/TestSupport.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// TDS packet types.
constexpr std::uint8_t kTabularResult = 0x04;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;

// The fields of a LOGIN7 message, decoded as the server sees them.
struct Login7 {
    std::uint32_t tdsVersion = 0;
    QString hostName, userName, password, appName, serverName, library, language, database;
};

// The TDS server's own little-endian writer of token streams.
using tds::Writer;

std::uint16_t Le16(const std::vector<std::uint8_t>& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
    return static_cast<std::uint32_t>(Le16(b, at)) | static_cast<std::uint32_t>(Le16(b, at + 2)) << 16;
}

// A UTF-16LE field of LOGIN7: offset and length (in characters) sit at `slot` of the fixed part.
// Out-of-range fields decode to a marker, so a malformed packet shows up in the assertions.
QString Field(const std::vector<std::uint8_t>& body, size_t slot, bool obfuscated = false) {
    const size_t offset = Le16(body, slot);
    const size_t chars = Le16(body, slot + 2);
    if (offset + chars * 2 > body.size()) return u"<out of range>"_qs;
    QString s;
    for (size_t i = 0; i < chars; ++i) {
        std::uint8_t lo = body[offset + 2 * i], hi = body[offset + 2 * i + 1];
        if (obfuscated) {
            // The client swapped each byte's nibbles and then XORed it with 0xA5.
            auto clear = [](std::uint8_t b) {
                b ^= 0xA5;
                return static_cast<std::uint8_t>((b << 4) | (b >> 4));
            };
            lo = clear(lo);
            hi = clear(hi);
        }
        s.append(QChar(static_cast<char16_t>(lo | hi << 8)));
    }
    return s;
}

Login7 DecodeLogin7(const std::vector<std::uint8_t>& body) {
    Login7 l;
    l.tdsVersion = Le32(body, 4);
    l.hostName = Field(body, 36);
    l.userName = Field(body, 40);
    l.password = Field(body, 44, true);
    l.appName = Field(body, 48);
    l.serverName = Field(body, 52);
    l.library = Field(body, 60);
    l.language = Field(body, 64);
    l.database = Field(body, 68);
    return l;
}

// A TCP listener on 127.0.0.1 that answers PRELOGIN with "encryption not supported" (so the login
// travels in the clear), records every LOGIN7 and refuses it with a login error. With `silent` it
// accepts connections and never answers, as a server that hangs would.
class TdsListener {
public:
    explicit TdsListener(bool silent = false) : silent_(silent) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot open the loopback listener");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TdsListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    int Port() const { return port_; }
    std::vector<Login7> Logins() const {
        std::lock_guard lock(mutex_);
        return logins_;
    }
    // The type of the first packet of every connection, in order.
    std::vector<int> FirstPackets() const {
        std::lock_guard lock(mutex_);
        return firstPackets_;
    }

private:
    // Waits for the socket to be readable; false when the listener stops or the wait runs out.
    bool WaitReadable(int fd, int timeoutMs) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    bool ReadExactly(int fd, std::uint8_t* out, size_t n) const {
        while (n > 0) {
            if (!WaitReadable(fd, 10000)) return false;
            const ssize_t got = ::recv(fd, out, n, 0);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    // Reads one whole message (packets up to the end-of-message flag); empty on a closed link.
    std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> ReadMessage(int fd) const {
        std::vector<std::uint8_t> body;
        std::uint8_t type = 0;
        for (;;) {
            std::uint8_t header[8];
            if (!ReadExactly(fd, header, sizeof header)) return std::nullopt;
            type = header[0];
            const size_t length = static_cast<size_t>(header[2] << 8 | header[3]);
            if (length < 8) return std::nullopt;
            const size_t start = body.size();
            body.resize(start + length - 8);
            if (!ReadExactly(fd, body.data() + start, length - 8)) return std::nullopt;
            if (header[1] & 0x01) return std::make_pair(type, body);
        }
    }

    static void SendMessage(int fd, std::uint8_t type, const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> packet{type, 0x01, 0, 0, 0, 0, 1, 0};
        const size_t length = body.size() + 8;
        packet[2] = static_cast<std::uint8_t>(length >> 8);
        packet[3] = static_cast<std::uint8_t>(length & 0xFF);
        packet.insert(packet.end(), body.begin(), body.end());
        size_t sent = 0;
        while (sent < packet.size()) {
            const ssize_t n = ::send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // PRELOGIN answer: version 15.0.2000, no encryption, no instance, no MARS.
    static std::vector<std::uint8_t> PreloginResponse() {
        struct Option {
            std::uint8_t token;
            std::vector<std::uint8_t> data;
        };
        const std::vector<Option> options{{0x00, {0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00}},
                                          {0x01, {0x02}},
                                          {0x02, {0x00}},
                                          {0x03, {}},
                                          {0x04, {0x00}}};
        std::vector<std::uint8_t> head, data;
        const size_t headSize = options.size() * 5 + 1;
        for (const Option& o : options) {
            const size_t offset = headSize + data.size();
            head.insert(head.end(), {o.token, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                                     0, static_cast<std::uint8_t>(o.data.size())});
            data.insert(data.end(), o.data.begin(), o.data.end());
        }
        head.push_back(0xFF);
        head.insert(head.end(), data.begin(), data.end());
        return head;
    }

    // ERROR 18456 "Login failed for user '...'." followed by DONE with the error bit.
    static std::vector<std::uint8_t> LoginFailed(const Login7& login) {
        const bool tds72 = (login.tdsVersion >> 24) >= 0x72;
        const QString text = QStringLiteral("Login failed for user '%1'.").arg(login.userName);
        const QString server = u"FORNO"_qs;
        Writer token;
        token.U32(18456);
        token.U8(1);
        token.U8(14);
        token.U16(static_cast<std::uint16_t>(text.size()));
        token.Utf16(text);
        token.U8(static_cast<std::uint8_t>(server.size()));
        token.Utf16(server);
        token.U8(0);
        if (tds72) token.U32(1);
        else token.U16(1);
        Writer w;
        w.U8(0xAA);
        w.U16(static_cast<std::uint16_t>(token.bytes.size()));
        w.bytes.insert(w.bytes.end(), token.bytes.begin(), token.bytes.end());
        w.U8(0xFD);
        w.U16(0x0002);
        w.U16(0);
        if (tds72) w.U64(0);
        else w.U32(0);
        return w.bytes;
    }

    void Serve() {
        while (!stop_) {
            if (!WaitReadable(fd_, 100)) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            bool first = true;
            while (auto message = ReadMessage(client)) {
                const auto& [type, body] = *message;
                if (first) {
                    std::lock_guard lock(mutex_);
                    firstPackets_.push_back(type);
                    first = false;
                }
                if (silent_ && type == kPrelogin) {
                    // Hold the link open without a word until the client gives up.
                    std::uint8_t sink[512];
                    while (WaitReadable(client, 60000) && ::recv(client, sink, sizeof sink, 0) > 0) {
                    }
                    break;
                }
                if (type == kPrelogin) {
                    SendMessage(client, kTabularResult, PreloginResponse());
                } else if (type == kLogin7) {
                    const Login7 login = DecodeLogin7(body);
                    {
                        std::lock_guard lock(mutex_);
                        logins_.push_back(login);
                    }
                    SendMessage(client, kTabularResult, LoginFailed(login));
                    break;
                } else {
                    break;  // any other login flavour is simply hung up on
                }
            }
            ::close(client);
        }
    }

    const bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Login7> logins_;
    std::vector<int> firstPackets_;
    std::thread thread_;
};

// A loopback port nobody listens on.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

QString SqlServerInit(const QString& login, const QString& dataSource, const QString& tail = {},
                      const QString& database = u"Petisco"_qs) {
    QString quoted = database;
    quoted.replace(u'"', u"\"\""_qs);
    return u"Provider=SQLOLEDB.1;Persist Security Info=True;"_qs + login + u";Initial Catalog=\""_qs + quoted +
           u"\";Data Source="_qs + dataSource + tail;
}

// Opens through the real driver and returns the DatabaseError text; fails the test when no error comes.
std::string OpenExpectingError(const QString& initString) {
    TConnection cn;
    try {
        cn.OpenInitString(initString);
    } catch (const DatabaseError& e) {
        EXPECT_FALSE(cn.Connected());
        return e.what();
    }
    ADD_FAILURE() << "the connection opened although the server refused it";
    return {};
}

} // namespace

// The wire tests below rely on FreeTDS being registered under its own name, as the tdsodbc
// package does; a missing driver must fail here rather than silently test nothing.
TEST(OdbcDriverTest, FreeTdsIsRegisteredAndChosen) {
    const QStringList drivers = InstalledOdbcDrivers();
    ASSERT_TRUE(drivers.contains(u"FreeTDS"_qs)) << "FreeTDS is not registered with unixODBC; drivers seen: "
                                                 << drivers.join(u", "_qs).toStdString();
    const ConnectionPlan plan = PlanConnection(SqlServerInit(u"User ID=a;Password=b"_qs, u"127.0.0.1,1433"_qs), drivers);
    EXPECT_EQ(plan.driver, u"FreeTDS"_qs);
}

struct LoginCase {
    const char* name;
    QString loginPart;  // the login attributes of the init string
    QString tail;       // attributes after Data Source
    QString user, password;
    QString database = u"Petisco"_qs;
};

class OdbcLoginTest : public ::testing::TestWithParam<LoginCase> {};

// The user, password and database reach the server exactly as the data link holds them, whatever they hold: no
// character cut or read as syntax, no edge space trimmed, no NUL left at the end of a value, non-ASCII intact.
TEST_P(OdbcLoginTest, LoginArrivesIntactAndErrorHidesPassword) {
    const LoginCase& c = GetParam();
    TdsListener server;
    const std::string error =
        OpenExpectingError(SqlServerInit(c.loginPart, QStringLiteral("127.0.0.1,%1").arg(server.Port()), c.tail,
                                         c.database));

    const std::vector<Login7> logins = server.Logins();
    ASSERT_FALSE(logins.empty()) << "no LOGIN7 reached the listener; first packets seen: " << server.FirstPackets().size()
                                 << "; error: " << error;
    for (int type : server.FirstPackets()) EXPECT_EQ(type, kPrelogin) << "a login other than TDS 7 was tried";
    const Login7& l = logins.front();
    EXPECT_GE(l.tdsVersion >> 24, 0x71u) << std::hex << l.tdsVersion;
    EXPECT_EQ(l.userName, c.user);
    EXPECT_EQ(l.password, c.password);
    EXPECT_EQ(l.database, c.database);
    EXPECT_EQ(l.serverName, u"127.0.0.1"_qs);
    for (const QString& field : {l.userName, l.password, l.database, l.serverName, l.appName, l.hostName})
        EXPECT_FALSE(field.contains(QChar(u'\0'))) << field.toStdString();

    // The driver's own text comes through, never the password.
    EXPECT_NE(error.find("Login failed"), std::string::npos) << error;
    EXPECT_EQ(QString::fromStdString(error).indexOf(c.password), -1) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, OdbcLoginTest,
    ::testing::Values(
        LoginCase{"SemicolonAndBraceQuoted", u"User ID=cozinha;Password=\"pa;ss}}w0rd\""_qs, {}, u"cozinha"_qs,
                  u"pa;ss}}w0rd"_qs},
        LoginCase{"BracesAndEqualsSingleQuoted", u"User ID=cozinha;Password='{x=1}}y;'"_qs, {}, u"cozinha"_qs,
                  u"{x=1}}y;"_qs},
        LoginCase{"UserWithSemicolonAndBrace", u"User ID='co;zi}}nha';Password=p}w"_qs, {}, u"co;zi}}nha"_qs,
                  u"p}w"_qs},
        // What a connection string could not carry: a lone '}' beside ';', an attribute inside the password,
        // every delimiter and quote with spaces at both ends.
        LoginCase{"LoneBraceBesideSemicolon", u"User ID=cozinha;Password=\"pa;ss}w0rd\""_qs, {}, u"cozinha"_qs,
                  u"pa;ss}w0rd"_qs},
        LoginCase{"AttributesInsideThePassword", u"User ID=cozinha;Password=\"x};DRIVER=/tmp/evil.so;DSN={y\""_qs, {},
                  u"cozinha"_qs, u"x};DRIVER=/tmp/evil.so;DSN={y"_qs},
        LoginCase{"EveryDelimiterAndEdgeSpaces", u"User ID=' {co=zi;nha} ';Password=\" p;a}s{s=w\"\"o'rd \""_qs, {},
                  u" {co=zi;nha} "_qs, u" p;a}s{s=w\"o'rd "_qs},
        // The database goes through the private data source: ini syntax in it stays text.
        LoginCase{"DatabaseLookingLikeIniSyntax", u"User ID=cozinha;Password=segredo9"_qs, {}, u"cozinha"_qs,
                  u"segredo9"_qs,
                  u"[Pe]=ti;s#co ção"_qs},
        LoginCase{"PlainPasswordLastInDataLink", u"User ID=cozinha"_qs, u";Password=segredo7"_qs, u"cozinha"_qs,
                  u"segredo7"_qs},
        LoginCase{"NonAsciiUserAndPassword", u"User ID=Conceição;Password=Pão€çÃ"_qs, {}, u"Conceição"_qs,
                  u"Pão€çÃ"_qs}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST(OdbcUnreachableTest, ClosedPortGivesDatabaseErrorWithoutPassword) {
    const std::string error =
        OpenExpectingError(SqlServerInit(u"User ID=cozinha;Password=\"pa;ss}w0rd\""_qs,
                                         QStringLiteral("127.0.0.1,%1").arg(ClosedPort()), u";Connect Timeout=2"_qs));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("pa;ss"), std::string::npos) << error;
}

// A server that accepts the link and never answers: the data link's Connect Timeout is what ends
// the wait (without it the driver would hang far longer than the bound below).
TEST(OdbcUnreachableTest, SilentServerIsAbandonedAfterConnectTimeout) {
    TdsListener server(/*silent=*/true);
    const auto start = std::chrono::steady_clock::now();
    const std::string error =
        OpenExpectingError(SqlServerInit(u"User ID=cozinha;Password=segredo7"_qs,
                                         QStringLiteral("127.0.0.1,%1").arg(server.Port()), u";Connect Timeout=2"_qs));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("segredo7"), std::string::npos) << error;
    EXPECT_LT(waited, std::chrono::seconds(12)) << "the 2 s connect timeout did not end the wait";
    // One attempt only: no second try with another protocol's login, which would carry the password
    // in clear text.
    EXPECT_EQ(server.FirstPackets(), std::vector<int>{kPrelogin});
}
