#pragma once
#include <atomic>

class TConnection;

// Sees every statement of the catalogue a connection of this process runs, just before it goes: each is one round
// trip to the server. What a connection sends on its own (its set-up on connecting, BEGIN, COMMIT, ROLLBACK) is
// not seen. The program installs none; the benchmark installs one that counts the statements of each connection
// and holds each one back by a simulated network round trip.
class StatementObserver {
public:
    virtual ~StatementObserver() = default;
    // Called on the connection's own thread, so possibly on several threads at once.
    virtual void BeforeStatement(const TConnection& cn) = 0;

    // Installs the observer of every connection (nullptr: none). It must outlive its installation and any
    // statement under way when it is replaced.
    static void Install(StatementObserver* observer) { installed_.store(observer, std::memory_order_release); }
    // What a connection calls before each statement it sends.
    static void Notify(const TConnection& cn) {
        if (StatementObserver* observer = installed_.load(std::memory_order_acquire)) observer->BeforeStatement(cn);
    }

private:
    static inline std::atomic<StatementObserver*> installed_{nullptr};
};
