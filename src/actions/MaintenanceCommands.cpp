/*
 * Asks before emptying tables, then has the deletion run as a job on the database thread's
 * session. Each command posts a first callable that works on the session and a second that
 * receives its outcome, shows any error and calls finished. The sold-out command needs two such
 * rounds, because whether there is anything to ask about has to be read first; the full reset asks
 * straight away and posts once.
 */
#include "actions/MaintenanceCommands.h"

#include "board/DatabaseThread.h"
#include "platform/Application.h"
#include "translation/LanguagePacks.h"

#include <QMessageBox>
#include <QPointer>

namespace {
// A question box with the second button preselected; returns the button chosen (the escape button,
// the second, when the box is closed without a choice).
QMessageBox::StandardButton Ask(QWidget* parent, const QString& name, const QString& text,
                                QMessageBox::StandardButton first, QMessageBox::StandardButton second) {
    QMessageBox box(QMessageBox::Question, MainText(Messages::Confirm), text, first | second, parent);
    box.setObjectName(name);
    box.setDefaultButton(second);
    box.setEscapeButton(second);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A null clicked button counts as the second, cautious answer.
    return clicked ? box.standardButton(clicked) : second;
}
} // namespace

void SoldOutReset(DatabaseThread& db, QWidget* parent, std::function<void()> finished) {
    // The reply runs later, when the parent may already be destroyed; the guarded pointer then
    // reads null and no question is asked.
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
            // The order of these tests matters: the value is read only after Ok, and the box opens
            // only when rows exist and the parent is still there.
            if (!owner || !listed.Ok() || !*listed.value ||
                Ask(owner, u"SoldOutResetBox"_qs, MainText(Messages::ResetSoldOut), QMessageBox::Yes,
                    QMessageBox::No) != QMessageBox::Yes) {
                if (finished) finished();
                return;
            }
            db.Post(
                [](DatabaseSession& s) {
                    // The list is reopened after the statement and left open, unlike in the check
                    // above.
                    s.dm.q_init.ExecSQL();
                    s.q_esgot.Close();
                    s.q_esgot.Open();
                },
                [finished](Outcome<bool> done) {
                    if (!done.Ok()) ShowErrorReport(done.error);
                    if (finished) finished();
                });
        });
}

void DatabaseReset(DatabaseThread& db, QWidget* parent, std::function<void()> finished) {
    const QString text =
        MainText(Messages::CleanAllRequests) + u'\n' +
        MainText(Messages::CleanAllRequestsInfo);
    if (Ask(parent, u"DatabaseResetBox"_qs, text, QMessageBox::Ok, QMessageBox::Cancel) != QMessageBox::Ok) {
        // Declining still calls finished, so a caller waiting on it can go on.
        if (finished) finished();
        return;
    }
    db.Post(
        [](DatabaseSession& s) {
            s.dm.q_restart.ExecSQL();
            s.dm.q_restartmon.ExecSQL();
        },
        [finished](Outcome<bool> done) {
            if (!done.Ok()) ShowErrorReport(done.error);
            if (finished) finished();
        });
}
