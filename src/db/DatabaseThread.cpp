#include "db/DatabaseThread.h"

#include <mutex>
#include <vector>

DatabaseSession::DatabaseSession()
    : q_totpedidos(dm.cn, FindStatementDef("q_totpedidos")), q_esgot(dm.cn, FindStatementDef("q_esgot")),
      q_esgotlist(dm.cn, FindStatementDef("q_esgot")) {}

namespace {
std::atomic<bool> gAbandoned{false};
// The abandoned threads' state stays reachable: it is in use until the program ends.
std::mutex gAbandonedLock;
std::vector<void*> gAbandonedCores;
} // namespace

DatabaseThread::DatabaseThread() : core_(new Core) {
    core_->thread.setObjectName(QStringLiteral("database"));
    core_->worker.moveToThread(&core_->thread);
    core_->thread.start();
    // The connection belongs to the thread that makes it.
    Core* core = core_;
    QMetaObject::invokeMethod(
        &core->worker, [core] { core->session = std::make_unique<DatabaseSession>(); }, Qt::BlockingQueuedConnection);
}

DatabaseThread::~DatabaseThread() {
    Core* core = core_;
    core->stopping.store(true);
    core->session->dm.cn.BeginClose();
    // After the job under way: close the connection on its own thread, then end the thread.
    QMetaObject::invokeMethod(
        &core->worker,
        [core] {
            core->session.reset();
            core->thread.quit();
        },
        Qt::QueuedConnection);
    const int wait = stopWaitMs_ >= 0 ? stopWaitMs_ : core->writes.load() > 0 ? kStopWaitMs : kStopWaitIdleMs;
    if (core->thread.wait(wait)) {
        delete core;
        return;
    }
    // A job still waits on the database: leave the thread with everything it may touch.
    gAbandoned.store(true);
    std::lock_guard<std::mutex> hold(gAbandonedLock);
    gAbandonedCores.push_back(core);
}

void DatabaseThread::BeginClose() {
    core_->closing.store(true);
    // The session is made before the constructor returns and lives until the thread ends.
    core_->session->dm.cn.BeginClose();
}

bool DatabaseThread::AnyAbandoned() {
    return gAbandoned.load();
}
