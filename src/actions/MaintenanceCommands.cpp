#include "actions/MaintenanceCommands.h"

#include "board/_dm.h"
#include "translation/LanguagePacks.h"

#include <QMessageBox>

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
    return clicked ? box.standardButton(clicked) : second;
}
} // namespace

void SoldOutReset(Tdm& dm, TDataSet& q_esgot, QWidget* parent) {
    q_esgot.Close();
    q_esgot.Open();
    const bool any = !q_esgot.IsEmpty();
    q_esgot.Close();
    if (!any) return;
    const auto answer =
        Ask(parent, u"SoldOutResetBox"_qs, MainText(Messages::ResetSoldOut),
            QMessageBox::Yes, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    dm.q_init.ExecSQL();
    q_esgot.Close();
    q_esgot.Open();
}

void DatabaseReset(Tdm& dm, QWidget* parent) {
    const QString text =
        MainText(Messages::CleanAllRequests) + u'\n' +
        MainText(Messages::CleanAllRequestsInfo);
    if (Ask(parent, u"DatabaseResetBox"_qs, text, QMessageBox::Ok, QMessageBox::Cancel) != QMessageBox::Ok) return;
    dm.q_restart.ExecSQL();
    dm.q_restartmon.ExecSQL();
}
