#include "actions/TicketSpooler.h"

#include <QObject>
#include <QThread>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

TicketSpooler::TicketSpooler(std::chrono::milliseconds deadline)
    : deadline_(deadline), receiver_(std::make_unique<QObject>()), cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without an eventfd (no descriptors left) a stuck ticket still ends at its deadline; only the destructor
    // would then wait for it.
    worker_ = std::thread([this] { Run(); });
}

TicketSpooler::~TicketSpooler() {
    Q_ASSERT(QThread::currentThread() == receiver_->thread());
    delivery_->open = false;
    std::deque<Job> dropped; // let go of outside the lock
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    if (cancelFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
    }
    worker_.join();
    if (cancelFd_ >= 0) ::close(cancelFd_);
    // The worker has ended, so nothing is posted any more; the outcomes still waiting go with the receiver, or,
    // when a done is destroying the spooler from inside the receiver's own event, once that event is over.
    if (delivery_->running > 0)
        receiver_.release()->deleteLater();
    else
        receiver_.reset();
}

void TicketSpooler::Submit(QString path, QByteArray bytes, std::function<void(TicketOutcome)> done) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(path), std::move(bytes), std::move(done)});
    }
    wake_.notify_one();
}

void TicketSpooler::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        TicketOutcome outcome = WriteTicket(job.path, job.bytes, deadline_, cancelFd_);
        lock.lock();
        if (stopping_) return; // cancelled: its done is dropped with the rest
        if (!job.done) continue;
        QMetaObject::invokeMethod(
            receiver_.get(),
            [delivery = delivery_, done = std::move(job.done), outcome = std::move(outcome)] {
                if (!delivery->open) return;
                struct Running {
                    Delivery& d;
                    explicit Running(Delivery& delivery) : d(delivery) { ++d.running; }
                    ~Running() { --d.running; }
                } running(*delivery);
                done(outcome);
            },
            Qt::QueuedConnection);
    }
}
