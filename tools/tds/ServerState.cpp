/*
 * Gives the shared globals of the namespace their single definitions and starting values, and
 * writes log lines to stderr only when the verbose option is set.
 */
#include "ServerState.h"

#include <cstdio>

namespace tds {

Options gOptions;
std::atomic<bool> gFailNext{false};
std::atomic<std::uint64_t> gTransactions{0};
std::atomic<std::uint64_t> gRequests{0}, gStatements{0};
std::mutex gStateMutex;
std::condition_variable gStateChanged;
bool gSilent = false;
std::uint64_t gDropEpoch = 0;
std::set<int> gClients;

void Log(const QString& text) {
    if (gOptions.verbose) std::fprintf(stderr, "fornalha-tds: %s\n", text.toUtf8().constData());
}

} // namespace tds
