/*
 * Builds the database session on the worker thread and destroys it there too. Both calls block
 * until done, so neither may come from that thread itself.
 */
#include "board/DatabaseThread.h"

DatabaseSession::DatabaseSession()
    : q_totpedidos(dm.cn, FindStatementDef("q_totpedidos")), q_esgot(dm.cn, FindStatementDef("q_esgot")),
      q_esgotlist(dm.cn, FindStatementDef("q_esgot")) {}

DatabaseThread::DatabaseThread() {
    thread_.setObjectName(QStringLiteral("database"));
    worker_.moveToThread(&thread_);
    thread_.start();
    // The connection belongs to the thread that makes it.
    QMetaObject::invokeMethod(
        &worker_, [this] { session_ = std::make_unique<DatabaseSession>(); }, Qt::BlockingQueuedConnection);
}

DatabaseThread::~DatabaseThread() {
    // Set before the reset is queued, so jobs still waiting ahead of it return without running.
    stopping_.store(true);
    QMetaObject::invokeMethod(&worker_, [this] { session_.reset(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}
