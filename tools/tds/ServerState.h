#pragma once
// What every connection of fornalha-tds shares: the command line's options, the state the signals change
// (silence, dropped connections, a failure injected), the counts a test asks for, and the verbose log.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace tds {

struct Options {
    QString file;
    int port = 0;
    QString user, password;
    bool checkLogin = false;
    bool verbose = false;
    bool watchStdin = false;
    bool ignoreNoexec = false;
};
extern Options gOptions;

// The next statement fails with a server error (SIGHUP).
extern std::atomic<bool> gFailNext;
// The last transaction descriptor handed out; each transaction gets the next.
extern std::atomic<std::uint64_t> gTransactions;
// Requests after login and statements run, counted before the answer goes out.
extern std::atomic<std::uint64_t> gRequests, gStatements;
// Silence (SIGUSR1) and dropped connections (SIGUSR2, each drop a new epoch), under gStateMutex; gClients holds
// the sockets of the open connections.
extern std::mutex gStateMutex;
extern std::condition_variable gStateChanged;
extern bool gSilent;
extern std::uint64_t gDropEpoch;
extern std::set<int> gClients;

// A line on stderr when --verbose is on.
void Log(const QString& text);

} // namespace tds
