/*
 * Puts the two maintenance questions through AskQuestion and turns the button chosen into a bool,
 * so callers deal with a yes or no and not with message box buttons.
 */
#include "ui/MaintenanceCommands.h"

#include "ui/Dialogs.h"
#include "translation/LanguagePacks.h"

#include <QMessageBox>

void AskSoldOutReset(QWidget* parent, std::function<void(bool)> reply) {
    AskQuestion(parent, u"SoldOutResetBox"_qs, MainText(Messages::Confirm), MainText(Messages::ResetSoldOut),
                QMessageBox::Yes, QMessageBox::No,
                [reply = std::move(reply)](QMessageBox::StandardButton chosen) { reply(chosen == QMessageBox::Yes); });
}

void AskDatabaseReset(QWidget* parent, std::function<void(bool)> reply) {
    const QString text = MainText(Messages::CleanAllRequests) + u'\n' + MainText(Messages::CleanAllRequestsInfo);
    // The callback must compare with the accepting button named here, Ok, not Yes as above; a
    // mismatch would answer false to every choice.
    AskQuestion(parent, u"DatabaseResetBox"_qs, MainText(Messages::Confirm), text, QMessageBox::Ok,
                QMessageBox::Cancel,
                [reply = std::move(reply)](QMessageBox::StandardButton chosen) { reply(chosen == QMessageBox::Ok); });
}
