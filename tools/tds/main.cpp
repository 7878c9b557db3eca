// fornalha-tds: a test and demo server that speaks TDS 7.4 on 127.0.0.1 and keeps its data in an SQLite
// kitchen database. It answers only the statements of the statement catalogue (matched by their SQL Server
// text) and runs their SQLite rendering, so the SQL Server path of the monitor can be tested end to end.
// It is never a way to run a kitchen.
//
//   fornalha-tds FILE.db [--port N] [--user U --password P] [--verbose] [--watch-stdin] [--ignore-noexec]
//
// Without --user/--password every login is accepted. --watch-stdin ends the server when its standard input
// closes, so one started by a test never outlives it; a line "requests" on that input is answered on stdout
// with "requests N statements M": the requests answered since the start (each one client round trip, login
// aside) and the catalogue statements run for them. --verbose (or FORNALHA_TDS_VERBOSE=1) logs every request
// on stderr.
//
// The first line on stdout is the port taken. Signals: SIGUSR1 toggles silence (connections stay open and
// nothing is answered until the next SIGUSR1), SIGUSR2 drops every connection, SIGHUP makes the next
// statement fail with a server error; each is acknowledged on stdout ("silent", "answering", "dropped",
// "failing next"). SIGSTOP / SIGCONT work as a silent server too.
//
// A station check compiles statements without running them, as a server does: SET NOEXEC ON makes the session
// prepare each statement's SQLite rendering without stepping it (SQLite also finds a missing table there, which
// SQL Server leaves for the run), a batch may start by declaring its int variables ("DECLARE @p_id int;"), and
// sp_describe_first_result_set describes a statement's result columns (its first nine columns, the numbers as int)
// or answers with the SQLite error as the server's. SELECT @@VERSION names this server and its SQLite. A batch
// may also be wrapped whole, exactly as
//     SET NOEXEC ON;\n<batch>;\nSET NOEXEC OFF;
// which compiles <batch> without running it and leaves the session's option off; <batch> may be SELECT 1 AS probe,
// and a statement inside "IF 1 = 0 BEGIN\n<statement>\nEND" is compiled and never run, NOEXEC or not.
// --ignore-noexec takes SET NOEXEC and does nothing with it, as a server or a layer that loses the option would:
// the wrapped batch then runs (SELECT 1 AS probe gives its row), and only IF 1 = 0 keeps a statement from running.
//
// Transactions come as Transaction Manager requests, as FreeTDS sends them for ODBC's autocommit switch and
// SQLEndTran: begin, commit and rollback (each optionally beginning the next), run as BEGIN IMMEDIATE, COMMIT and
// ROLLBACK on the session's SQLite connection (the next one that a commit or rollback begins is a deferred BEGIN)
// and answered with the ENVCHANGE tokens that carry the transaction descriptor. While a transaction is open, a
// request must carry its descriptor. A connection that ends rolls back what it left open.
//
// The program's parts: TdsPacket (packet framing, shared with the tests' bare client), Wire and Tokens (the
// token stream), SqlTypes, Values and Results (typed values both ways), Rendering (received texts resolved to
// the catalogue's SQLite renderings), Session with Login, Transactions, Statements and Rpc (one connection),
// ServerState (what the connections share) and this file (arguments, signals, the listening socket).
#include "ServerState.h"
#include "Session.h"

#include <QString>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tds {
namespace {

void SignalLoop(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // Each change is acknowledged with a line on stdout, so a test knows when it took effect.
        if (sig == SIGUSR1) {
            std::lock_guard lock(gStateMutex);
            gSilent = !gSilent;
            std::printf(gSilent ? "silent\n" : "answering\n");
            gStateChanged.notify_all();
        } else if (sig == SIGUSR2) {
            std::lock_guard lock(gStateMutex);
            ++gDropEpoch;
            for (int fd : gClients)
                ::shutdown(fd, SHUT_RDWR);
            std::printf("dropped\n");
            gStateChanged.notify_all();
        } else if (sig == SIGHUP) {
            gFailNext = true;
            std::printf("failing next\n");
        } else {
            std::fflush(stdout);
            std::_Exit(0);
        }
        std::fflush(stdout);
    }
}

bool ParseArguments(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto next = [&]() -> QString {
            if (k + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return QString::fromLocal8Bit(argv[++k]);
        };
        if (a == "--port")
            gOptions.port = next().toInt();
        else if (a == "--user")
            gOptions.user = next(), gOptions.checkLogin = true;
        else if (a == "--password")
            gOptions.password = next(), gOptions.checkLogin = true;
        else if (a == "--verbose")
            gOptions.verbose = true;
        else if (a == "--ignore-noexec")
            gOptions.ignoreNoexec = true;
        else if (a == "--watch-stdin")
            gOptions.watchStdin = true;
        else if (!a.empty() && a[0] != '-' && gOptions.file.isEmpty())
            gOptions.file = QString::fromLocal8Bit(argv[k]);
        else
            throw std::invalid_argument("unknown argument " + a);
    }
    if (qEnvironmentVariableIsSet("FORNALHA_TDS_VERBOSE")) gOptions.verbose = true;
    return !gOptions.file.isEmpty();
}

// The arguments read into gOptions; the exit status (2) when they are wrong, with the usage or the fault said.
std::optional<int> ReadArguments(int argc, char** argv) {
    try {
        if (!ParseArguments(argc, argv)) {
            std::fprintf(stderr,
                         "usage: fornalha-tds FILE.db [--port N] [--user U --password P] [--verbose] [--watch-stdin] "
                         "[--ignore-noexec]\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fornalha-tds: %s\n", e.what());
        return 2;
    }
    return std::nullopt;
}

// Whether the database file opens for writing, said on stderr when it does not.
bool DatabaseOpens() {
    sqlite3* probe = nullptr;
    const bool opens =
        sqlite3_open_v2(gOptions.file.toUtf8().constData(), &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (!opens) std::fprintf(stderr, "fornalha-tds: cannot open %s\n", gOptions.file.toUtf8().constData());
    sqlite3_close(probe);
    return opens;
}

// Signals are taken by one thread with sigwait, so the connection threads never see them.
void StartSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGTERM})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(SignalLoop, set).detach();
}

// Ends the server when standard input closes; a line "requests" is answered with the counts.
void StartStdinWatcher() {
    std::thread([] {
        std::string line;
        char buffer[256];
        for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
            line.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
                if (line.compare(0, end, "requests") != 0) continue;
                std::printf("requests %llu statements %llu\n", static_cast<unsigned long long>(gRequests.load()),
                            static_cast<unsigned long long>(gStatements.load()));
                std::fflush(stdout);
            }
        }
        std::_Exit(0);
    }).detach();
}

// A socket listening on 127.0.0.1 at the port asked for (0: any), its port printed as stdout's first line;
// -1 when it cannot listen.
int Listen() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(gOptions.port));
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "fornalha-tds: cannot listen on 127.0.0.1:%d: %s\n", gOptions.port, std::strerror(errno));
        return -1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    return listener;
}

// Serves each connection on a thread of its own, for as long as the process runs.
[[noreturn]] void AcceptLoop(int listener) {
    const int yes = 1;
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // A reply of several packets goes out at once, as a server's does: without this, its last short
        // packet waits for the client's delayed acknowledgement of the first (tens of milliseconds).
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::uint64_t epoch;
        {
            std::lock_guard lock(gStateMutex);
            gClients.insert(client);
            epoch = gDropEpoch;
        }
        std::thread([client, epoch] {
            {
                Session session(client, epoch);
                session.Serve();
            }
            std::lock_guard lock(gStateMutex);
            gClients.erase(client);
            ::close(client);
        }).detach();
    }
}

} // namespace
} // namespace tds

int main(int argc, char** argv) {
    using namespace tds;
    if (const auto rc = ReadArguments(argc, argv)) return *rc;
    if (!DatabaseOpens()) return 1;
    StartSignalThread();
    if (gOptions.watchStdin) StartStdinWatcher();
    const int listener = Listen();
    if (listener < 0) return 1;
    AcceptLoop(listener);
}
