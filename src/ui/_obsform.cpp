/*
 * Builds a small read-only window, two headings above a comment text, and fills it. Open is the
 * usual way in: it constructs the dialog, sets the texts, then places and shows it, and returns at
 * once because the dialog is modeless. The child widgets are given the dialog as parent, so Qt
 * frees them with it.
 */
#include "ui/_obsform.h"

#include "translation/LanguagePacks.h"
#include "ui/BoardWidgets.h"

#include <QLabel>
#include <QPlainTextEdit>

Tobsform::Tobsform(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    SetUpKitchenDialog(this, u"obsform"_qs, u"Comentários"_qs, {422, 273}, palette().color(QPalette::ToolTipBase));
    setModal(false);

    mesa = new QLabel(this);
    mesa->setObjectName(u"mesa"_qs);
    mesa->setFont(Tahoma(19, true));
    mesa->move(16, 4);
    mesa->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetNavyText(mesa);
    descricao = new QLabel(this);
    descricao->setObjectName(u"descricao"_qs);
    descricao->setFont(Tahoma(16, true));
    descricao->move(16, 28);
    descricao->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetNavyText(descricao);
    obs = new QPlainTextEdit(this);
    obs->setObjectName(u"obs"_qs);
    obs->setReadOnly(true);
    obs->setFrameStyle(QFrame::NoFrame);
    obs->setFont(Tahoma(13));
    obs->setGeometry(16, 55, 392, 166);
    btclose = new PictureButton(QPixmap(u":/button-close.png"_qs), this);
    btclose->setObjectName(u"btclose"_qs);
    btclose->setGeometry(328, 227, 84, 36);
    connect(btclose, &QAbstractButton::clicked, this, &QDialog::close);
    TranslateOwnTexts();
}

void Tobsform::TranslateOwnTexts() {
    WindowLanguageStep(this);
}

void Tobsform::SetTexts(const QString& placeText, const QString& lineText, const QString& comment) {
    mesa->setText(placeText);
    // The constructor only places this label; without a new size here a longer text would be cut
    // off.
    mesa->adjustSize();
    descricao->setText(lineText);
    descricao->adjustSize();
    obs->setPlainText(comment);
}

Tobsform* Tobsform::Open(QWidget* owner, const QString& placeText, const QString& lineText, const QString& comment) {
    auto* form = new Tobsform(owner);
    form->SetTexts(placeText, lineText, comment);
    // Puts centre on centre. An owner of 800 x 600 at 0, 0 has its centre at 399, 299 and a form
    // of 422 x 273 has its own at 210, 136, so the form goes to 189, 163.
    if (owner) form->move(owner->geometry().center() - form->rect().center());
    // A viewer does not take the keys from the board (a bump bar's comment key closes it).
    form->setAttribute(Qt::WA_ShowWithoutActivating);
    // The attribute counts at the moment of showing, so it has to be set before this call.
    form->show();
    return form;
}
