#include "kitchen/TicketSpooler.h"

#include "platform/Log.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace {
std::atomic<bool> gAbandoned{false};

QString ResultText(TicketResult result) {
    switch (result) {
    case TicketResult::Printed:
        return u"printed"_qs;
    case TicketResult::OpenFailed:
        return u"not opened"_qs;
    case TicketResult::CloseFailed:
        return u"closing failed"_qs;
    case TicketResult::WriteFailed:
        return u"writing failed"_qs;
    case TicketResult::TimedOut:
        break;
    }
    return u"not taken in time"_qs;
}
} // namespace

// Everything the worker touches. The worker holds it too, so a worker left inside a system call when the spooler
// goes keeps it until that call returns.
struct TicketSpooler::Core {
    struct Job {
        quint64 id;
        QString path;
        QByteArray bytes;
    };

    explicit Core(std::chrono::milliseconds ticketDeadline)
        : deadline(ticketDeadline), cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Core() {
        if (cancelFd >= 0) ::close(cancelFd);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const std::chrono::milliseconds deadline;
    // An eventfd, signalled once, by the spooler's destructor. Without one (no descriptors left) a stuck ticket
    // still ends at its deadline.
    const int cancelFd;
    std::mutex mutex;
    std::condition_variable wake;  // a ticket queued, or stopping
    std::condition_variable ended; // the worker has returned
    std::deque<Job> queue;
    bool stopping = false;
    bool workerEnded = false;
    // Set when a ticket is given up while the worker is still inside it, cleared once that call returns: until then
    // no ticket is queued, each comes back at once as not answered.
    bool wedged = false;
    quint64 finished = 0; // the last ticket whose outcome the worker has posted
    // Posted to under the mutex while !stopping only: the spooler's destructor sets stopping before it lets go of
    // the handover.
    Handover* handover = nullptr;
};

// The spooler's side, on the spooler's thread: the dones of the tickets not answered yet, and the backstop of the
// ticket under way. What is posted to it is dropped with it.
class TicketSpooler::Handover : public QObject {
public:
    Handover(std::shared_ptr<Core> core, std::chrono::milliseconds deadline, std::chrono::milliseconds grace)
        : core_(std::move(core)), deadline_(deadline), grace_(grace) {
        backstop_.setSingleShot(true);
        backstop_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&backstop_, &QTimer::timeout, this, [this] { GiveUp(); });
    }

    void Expect(quint64 id, QString path, std::function<void(TicketOutcome)> done) {
        waiting_.emplace(id, Waiting{std::move(path), std::move(done)});
    }

    // The worker started the ticket at `at`: its outcome is due by then + deadline + grace.
    void Started(quint64 id, std::chrono::steady_clock::time_point at) {
        if (!open_ || !waiting_.contains(id)) return;
        armed_ = id;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(at + deadline_ + grace_ - std::chrono::steady_clock::now());
        backstop_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    }

    void Finished(quint64 id, const TicketOutcome& outcome) {
        if (!open_) return;
        if (armed_ == id) {
            backstop_.stop();
            armed_ = 0;
        }
        Deliver(id, outcome); // nothing when the ticket was given up already
    }

    // Hands nothing over any more and lets go of the dones still waiting. Whether a done is running right now
    // (it may be destroying the spooler): the handover must then outlive it.
    bool Close() {
        open_ = false;
        backstop_.stop();
        waiting_.clear();
        return running_ > 0;
    }

    struct Waiting {
        QString path;
        std::function<void(TicketOutcome)> done;
    };

    // The ticket's done gets TimedOut because the worker is stuck: it is not taking tickets.
    void Refuse(quint64 id) {
        if (!open_) return;
        const auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        const QString text = u"The printer "_qs + it->second.path +
                             u" is not answering: an earlier ticket is still stuck on its way out"_qs;
        Deliver(id, TicketOutcome{TicketResult::TimedOut, text});
    }

private:
    void GiveUp() {
        const quint64 id = std::exchange(armed_, 0);
        if (!open_ || id == 0) return;
        std::deque<Core::Job> behind; // the tickets queued behind the stuck one
        {
            std::lock_guard lock(core_->mutex);
            // The worker was in time and its outcome is on its way; this thread was the one held up.
            if (core_->finished >= id) return;
            core_->wedged = true;
            behind.swap(core_->queue);
        }
        const auto it = waiting_.find(id);
        if (it != waiting_.end()) {
            const QString text = u"The printer "_qs + it->second.path + u" did not take the ticket within "_qs +
                                 QString::number(deadline_.count()) + u" ms"_qs;
            Deliver(id, TicketOutcome{TicketResult::TimedOut, text});
        }
        for (const Core::Job& job : behind)
            Refuse(job.id); // nothing once a done has destroyed the spooler
    }

    // Runs the ticket's done once; a later outcome of the same ticket finds nothing. A ticket not printed leaves a
    // line in the log with its printer and what went wrong.
    void Deliver(quint64 id, const TicketOutcome& outcome) {
        const auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        if (outcome.result != TicketResult::Printed)
            LogWarning(u"printer "_qs + it->second.path + u": "_qs + ResultText(outcome.result) + u": "_qs +
                       outcome.error);
        const std::function<void(TicketOutcome)> done = std::move(it->second.done);
        waiting_.erase(it);
        struct Running {
            int& n;
            explicit Running(int& count) : n(count) { ++n; }
            ~Running() { --n; }
        } running(running_);
        done(outcome);
    }

    const std::shared_ptr<Core> core_;
    const std::chrono::milliseconds deadline_;
    const std::chrono::milliseconds grace_;
    std::map<quint64, Waiting> waiting_;
    QTimer backstop_;
    quint64 armed_ = 0; // the ticket the backstop is for
    bool open_ = true;
    int running_ = 0; // dones running now
};

TicketSpooler::TicketSpooler(std::chrono::milliseconds deadline, std::chrono::milliseconds grace)
    : core_(std::make_shared<Core>(deadline)), handover_(new Handover(core_, deadline, grace)) {
    core_->handover = handover_;
    worker_ = std::thread([core = core_] { Work(core); });
}

TicketSpooler::~TicketSpooler() {
    Q_ASSERT(QThread::currentThread() == handover_->thread());
    const bool inDone = handover_->Close();
    std::deque<Core::Job> dropped; // let go of outside the lock
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->queue);
    }
    core_->wake.notify_all();
    if (core_->cancelFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(core_->cancelFd, &one, sizeof one);
    }
    bool ended = false;
    {
        std::unique_lock lock(core_->mutex);
        ended = core_->ended.wait_for(lock, kStopWait, [this] { return core_->workerEnded; });
    }
    if (ended) {
        worker_.join();
    } else {
        // Inside a call that waits regardless of the cancel fd (a hung network file system): the worker keeps
        // what it touches, posts nothing more, and the program must not wait for it.
        worker_.detach();
        gAbandoned.store(true);
    }
    // The outcomes still waiting go with the handover, or, when a done is destroying the spooler from inside the
    // handover's own event, once that event is over.
    if (inDone)
        handover_->deleteLater();
    else
        delete handover_;
}

void TicketSpooler::Submit(QString path, QByteArray bytes, std::function<void(TicketOutcome)> done) {
    const quint64 id = ++lastId_;
    const bool expected = static_cast<bool>(done);
    if (expected) handover_->Expect(id, path, std::move(done));
    bool wedged = false;
    {
        std::lock_guard lock(core_->mutex);
        wedged = core_->wedged;
        if (!wedged) core_->queue.push_back(Core::Job{id, std::move(path), std::move(bytes)});
    }
    if (!wedged) {
        core_->wake.notify_one();
    } else if (expected) {
        // Answered through the event loop, never from inside Submit.
        Handover* handover = handover_;
        QMetaObject::invokeMethod(
            handover, [handover, id] { handover->Refuse(id); }, Qt::QueuedConnection);
    }
}

bool TicketSpooler::AnyAbandoned() {
    return gAbandoned.load();
}

void TicketSpooler::Work(const std::shared_ptr<Core>& core) {
    ::pthread_setname_np(::pthread_self(), "tickets");
    // Called with the mutex held and stopping not set, so the handover is there.
    const auto post = [&core](auto call) {
        Handover* handover = core->handover;
        QMetaObject::invokeMethod(
            handover, [handover, call] { call(*handover); }, Qt::QueuedConnection);
    };
    std::unique_lock lock(core->mutex);
    for (;;) {
        core->wake.wait(lock, [&] { return core->stopping || !core->queue.empty(); });
        if (core->stopping) break;
        Core::Job job = std::move(core->queue.front());
        core->queue.pop_front();
        post([id = job.id, at = std::chrono::steady_clock::now()](Handover& h) { h.Started(id, at); });
        lock.unlock();
        TicketOutcome outcome = WriteTicket(job.path, job.bytes, core->deadline, core->cancelFd);
        lock.lock();
        core->wedged = false; // whatever call held it has returned
        if (core->stopping) break; // cancelled or abandoned: its done is dropped with the rest
        core->finished = job.id;
        post([id = job.id, outcome = std::move(outcome)](Handover& h) { h.Finished(id, outcome); });
    }
    core->workerEnded = true;
    core->ended.notify_all();
}
