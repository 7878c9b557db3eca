#pragma once
#include "board/_dm.h"

#include <QObject>
#include <QThread>
#include <QMetaObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The statements of the kitchen database, all on one connection: the data module's and the main window's.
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
    // Waits for the job under way, drops the rest and closes the connection on its own thread.
    ~DatabaseThread();
    DatabaseThread(const DatabaseThread&) = delete;
    DatabaseThread& operator=(const DatabaseThread&) = delete;

    // Runs work(session) on the database thread, then done(Outcome) on the screen's thread.
    template <class Work, class Done>
    void Post(Work work, Done done) {
        using R = std::invoke_result_t<Work&, DatabaseSession&>;
        using V = std::conditional_t<std::is_void_v<R>, bool, R>;
        pending_.fetch_add(1);
        QMetaObject::invokeMethod(
            &worker_,
            [this, work = std::move(work), done = std::move(done)]() mutable {
                if (stopping_.load()) return;
                auto outcome = std::make_shared<Outcome<V>>();
                try {
                    if constexpr (std::is_void_v<R>) {
                        work(*session_);
                        outcome->value = true;
                    } else {
                        outcome->value.emplace(work(*session_));
                    }
                } catch (const std::exception& e) {
                    outcome->error = QString::fromUtf8(e.what());
                } catch (...) {
                    outcome->error = QStringLiteral("Unknown error");
                }
                QMetaObject::invokeMethod(
                    &receiver_,
                    [this, done = std::move(done), outcome]() mutable {
                        pending_.fetch_sub(1);
                        done(std::move(*outcome));
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    // Runs work on the database thread and waits for its result; raises what it raised. For tests and tools
    // only: the screen's thread posts.
    template <class Work>
    auto Call(Work work) {
        using R = std::invoke_result_t<Work&, DatabaseSession&>;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        QMetaObject::invokeMethod(
            &worker_,
            [&] {
                try {
                    if constexpr (std::is_void_v<R>) {
                        work(*session_);
                        result = true;
                    } else {
                        result.emplace(work(*session_));
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

    // Jobs posted whose answer has not been handled yet.
    int Pending() const { return pending_.load(); }

private:
    QThread thread_;
    QObject worker_;   // lives on the database thread
    QObject receiver_; // lives on the screen's thread
    std::unique_ptr<DatabaseSession> session_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> pending_{0};
};
