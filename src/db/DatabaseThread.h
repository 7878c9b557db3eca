#pragma once
#include "db/_dm.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Every statement of the kitchen database, on the one connection the database thread owns: the data module's,
// and those the windows read (the totals grid's, the board's sold-out check, the sold-out dialog's list).
struct DatabaseSession {
    DatabaseSession();

    Tdm dm;
    TDataSet q_totpedidos; // the totals grid
    TDataSet q_esgot;      // the sold-out products the board checks
    TDataSet q_esgotlist;  // the sold-out dialog's own list
};

// What a job on the database thread came back with: its value, or the text of the error it raised.
template <class T>
struct Outcome {
    std::optional<T> value;
    QString error;
    bool Ok() const { return value.has_value(); }
};

// The database thread: it owns the session and runs every statement, one job after another, so the screen's
// thread never waits for the database. A job's answer comes back to the screen's thread through its event
// loop; answers still on their way when the thread is destroyed are dropped.
class DatabaseThread {
public:
    DatabaseThread();
    // Runs the writes already posted (AtClose::Run), without a new login, drops every answer and closes the
    // connection on its own thread. A job that does not end within kStopWaitMs (kStopWaitIdleMs when no write is
    // left) (a login or a statement waiting on a silent server) is
    // left to the thread, which is abandoned: its answer is dropped, and the program ends without waiting for it
    // (AnyAbandoned).
    ~DatabaseThread();
    DatabaseThread(const DatabaseThread&) = delete;
    DatabaseThread& operator=(const DatabaseThread&) = delete;

    // While writes are still to run: long enough for a statement under way to reach its query timeout.
    static constexpr int kStopWaitMs = (kQueryTimeoutSeconds + 1) * 1000;
    // With no write left: a login or a read under way is not waited for.
    static constexpr int kStopWaitIdleMs = 1000;

    // The program begins to stop: jobs that would be skipped at close (reads, refresh cycles) and have not begun
    // are dropped from now on, unanswered; writes still run, but none logs in again (TConnection::BeginClose).
    void BeginClose();
    bool Closing() const { return core_->closing.load(); }
    // Writes posted that have not run yet.
    int WritesWaiting() const { return core_->writes.load(); }
    // How long the destructor waits for a job under way (by default kStopWaitMs with writes left, else
    // kStopWaitIdleMs): a stop that has already waited for its writes does not wait twice.
    void SetStopWaitMs(int ms) { stopWaitMs_ = ms; }

    // Whether a job still runs when the window closes before the job has started: a write a cook made must
    // not be lost; a read or a refresh cycle (which acknowledges lines and clears comment marks that no viewer
    // would then show) must not run unseen.
    enum class AtClose { Skip, Run };

    // Runs work(session) on the database thread, then done(Outcome) on the screen's thread.
    template <class Work, class Done>
    void Post(Work work, Done done, AtClose atClose = AtClose::Skip) {
        using R = std::invoke_result_t<Work&, DatabaseSession&>;
        using V = std::conditional_t<std::is_void_v<R>, bool, R>;
        Core* core = core_;
        core->pending.fetch_add(1);
        if (atClose == AtClose::Run) core->writes.fetch_add(1);
        QMetaObject::invokeMethod(
            &core->worker,
            [core, work = std::move(work), done = std::move(done), atClose]() mutable {
                // A write counts as waiting until it has run.
                struct WriteRan {
                    Core* core;
                    bool write;
                    ~WriteRan() {
                        if (write) core->writes.fetch_sub(1);
                    }
                } ran{core, atClose == AtClose::Run};
                if ((core->stopping.load() || core->closing.load()) && atClose == AtClose::Skip) {
                    core->pending.fetch_sub(1); // dropped unanswered
                    return;
                }
                auto outcome = std::make_shared<Outcome<V>>();
                try {
                    if constexpr (std::is_void_v<R>) {
                        work(*core->session);
                        outcome->value = true;
                    } else {
                        outcome->value.emplace(work(*core->session));
                    }
                } catch (const std::exception& e) {
                    outcome->error = QString::fromUtf8(e.what());
                } catch (...) {
                    outcome->error = QStringLiteral("Unknown error");
                }
                QMetaObject::invokeMethod(
                    &core->receiver,
                    [core, done = std::move(done), outcome]() mutable {
                        // An abandoned thread's receiver outlives the window: its answers go nowhere.
                        if (core->stopping.load()) return;
                        core->pending.fetch_sub(1);
                        done(std::move(*outcome));
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    // Runs work on the database thread and waits for its result; raises what it raised. The program only posts;
    // the tests and the benchmark read and set the session's state with it.
    template <class Work>
    auto Call(Work work) {
        using R = std::invoke_result_t<Work&, DatabaseSession&>;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        Core* core = core_;
        QMetaObject::invokeMethod(
            &core->worker,
            [&] {
                try {
                    if constexpr (std::is_void_v<R>) {
                        work(*core->session);
                        result = true;
                    } else {
                        result.emplace(work(*core->session));
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

    // Jobs posted whose answer has not been handled yet: the tests and the benchmark wait for none to be left.
    int Pending() const { return core_->pending.load(); }

    // True once a database thread had to be abandoned: the program must then end without the orderly
    // clean-up of the libraries that thread may still be inside.
    static bool AnyAbandoned();

private:
    // Everything a job touches; it outlives this object when the thread is abandoned.
    struct Core {
        QThread thread;
        QObject worker;   // lives on the database thread
        QObject receiver; // lives on the screen's thread
        std::unique_ptr<DatabaseSession> session;
        std::atomic<bool> stopping{false};
        std::atomic<bool> closing{false};
        std::atomic<int> writes{0}; // writes posted that have not run yet
        std::atomic<int> pending{0};
    };
    Core* core_;
    int stopWaitMs_ = -1;
};
