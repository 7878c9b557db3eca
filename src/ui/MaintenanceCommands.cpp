#include "ui/MaintenanceCommands.h"

#include "db/DatabaseThread.h"
#include "ui/Dialogs.h"
#include "translation/LanguagePacks.h"

#include <QMessageBox>
#include <QPointer>

namespace {
// Runs a write on the database thread and reports its failure; finished runs once it answered.
template <class Work>
void WriteAndFinish(DatabaseThread& db, Work work, const std::function<void()>& finished) {
    db.Post(
        std::move(work),
        [finished](Outcome<bool> done) {
            if (!done.Ok()) ShowErrorReport(done.error);
            if (finished) finished();
        },
        DatabaseThread::AtClose::Run);
}
} // namespace

// The questions open without waiting (no event loop runs inside a database answer); their replies carry on.
void SoldOutReset(DatabaseThread& db, QWidget* parent, std::function<void()> finished) {
    QPointer<QWidget> owner(parent);
    db.Post(
        [](DatabaseSession& s) {
            s.q_esgot.Close();
            s.q_esgot.Open();
            const bool any = !s.q_esgot.IsEmpty();
            s.q_esgot.Close();
            return any;
        },
        [&db, owner, finished](Outcome<bool> listed) {
            if (!listed.Ok()) ShowErrorReport(listed.error);
            if (!owner || !listed.Ok() || !*listed.value) {
                if (finished) finished();
                return;
            }
            AskQuestion(owner, u"SoldOutResetBox"_qs, MainText(Messages::Confirm), MainText(Messages::ResetSoldOut),
                        QMessageBox::Yes, QMessageBox::No, [&db, finished](QMessageBox::StandardButton reply) {
                            if (reply != QMessageBox::Yes) {
                                if (finished) finished();
                                return;
                            }
                            WriteAndFinish(
                                db,
                                [](DatabaseSession& s) {
                                    s.dm.q_init.ExecSQL();
                                    s.q_esgot.Close();
                                    s.q_esgot.Open();
                                },
                                finished);
                        });
        });
}

void DatabaseReset(DatabaseThread& db, QWidget* parent, std::function<void()> finished) {
    const QString text = MainText(Messages::CleanAllRequests) + u'\n' + MainText(Messages::CleanAllRequestsInfo);
    AskQuestion(parent, u"DatabaseResetBox"_qs, MainText(Messages::Confirm), text, QMessageBox::Ok,
                QMessageBox::Cancel, [&db, finished](QMessageBox::StandardButton reply) {
                    if (reply != QMessageBox::Ok) {
                        if (finished) finished();
                        return;
                    }
                    WriteAndFinish(
                        db,
                        [](DatabaseSession& s) {
                            TTransaction whole(s.dm.cn);
                            s.dm.q_restart.ExecSQL();
                            s.dm.q_restartmon.ExecSQL();
                            whole.Commit();
                        },
                        finished);
                });
}
