/*
 * Offers five actions on a touched line or its order as large buttons and keeps the one picked for
 * the caller. Keys and clicks meet on one path: eventFilter hands a key press to ChooserKey, which
 * moves the focus or clicks a button, and an action button's slot passes its code to Choose, which
 * stores it and closes. Showing the dialog clears the stored choice, so it is to be read after
 * closing and before another show.
 */
#include "ui/_opcoes.h"

#include "kitchen/LineActions.h"
#include "translation/LanguagePacks.h"
#include "ui/BoardWidgets.h"

#include <QKeyEvent>

#include <algorithm>

namespace {
// The tops in use, 65, 152, 239, 327 and 414, are 87 or 88 apart, so a height of 81 leaves a gap
// of 6 or 7 between buttons.
QAbstractButton* ActionButton(const QString& name, const QString& caption, const char* picture, int top,
                              QWidget* parent) {
    auto* b = new RoundButton(caption, QPixmap(QString::fromLatin1(picture)), parent);
    b->setObjectName(name);
    b->setFont(Tahoma(16, true));
    b->setGeometry(16, top, 373, 81);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}
} // namespace

Topcoes::Topcoes(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    SetUpKitchenDialog(this, u"opcoes"_qs, u"Seleccione a opção"_qs, {407, 568}, Qt::white);
    descricao = DialogHeading(u"descrição"_qs, this);
    descricao->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    descricao->setGeometry(24, 8, 131, 36);

    // Made in the design's order, which is the order of their keys in a language file.
    btclose = new PictureButton(QPixmap(u":/button-exit.png"_qs), this);
    btclose->setObjectName(u"btclose"_qs);
    btclose->setGeometry(304, 507, 95, 53);
    // Clicks and Tab cannot bring the focus here, away from the action that is marked.
    btclose->setFocusPolicy(Qt::NoFocus);
    btok = ActionButton(u"btok"_qs, u"Linha pronta"_qs, ":/ok.png", 65, this);
    btdel = ActionButton(u"btdel"_qs, u"Eliminar linha"_qs, ":/cancel.png", 239, this);
    btoff = ActionButton(u"btoff"_qs, u"Produto esgotado"_qs, ":/sold-out.png", 414, this);
    btdelall = ActionButton(u"btdelall"_qs, u"Eliminar todo o pedido"_qs, ":/order-delete.png", 327, this);
    btall = ActionButton(u"btall"_qs, u"Pedido completo"_qs, ":/order-ready.png", 152, this);

    // Tab order differs from the order on screen, where btall is second; Up and Down follow
    // ActionsTopDown instead.
    setTabOrder(btok, btdel);
    setTabOrder(btdel, btdelall);
    setTabOrder(btdelall, btoff);
    setTabOrder(btoff, btall);

    // The chooser's keys, whichever of its controls has the focus.
    installEventFilter(this);
    // Reads the five button pointers, so it must come after they are all made.
    for (QAbstractButton* b : ActionsTopDown()) b->installEventFilter(this);
    connect(btok, &QAbstractButton::clicked, this, &Topcoes::btokClick);
    connect(btall, &QAbstractButton::clicked, this, &Topcoes::btallClick);
    connect(btdel, &QAbstractButton::clicked, this, &Topcoes::btdelClick);
    connect(btdelall, &QAbstractButton::clicked, this, &Topcoes::btdelallClick);
    connect(btoff, &QAbstractButton::clicked, this, &Topcoes::btoffClick);
    connect(btclose, &QAbstractButton::clicked, this, &Topcoes::btcloseClick);
    FormCreate();
}

void Topcoes::FormCreate() {
    WindowLanguageStep(this);
}

void Topcoes::SetLineText(const QString& text) {
    descricao->setText(text);
    // The label grows with its text from its design place; a text wider than the dialog is set smaller
    // (down to 16 px) so that the cook can still read which line was touched.
    const int room = width() - descricao->x() - 8;
    // In a dialog 407 wide room is 375. The first size that fits wins; if none does, the font
    // stays at 16 and the text is cut at the label's edge.
    for (int px = 27; px >= 16; --px) {
        descricao->setFont(Tahoma(px, true));
        if (descricao->sizeHint().width() <= room) break;
    }
    // Adds 4 pixels to spare within the two limits: with a room of 375, a hint of 100 gives 131,
    // 200 gives 204 and 373 gives 375.
    descricao->resize(std::clamp(descricao->sizeHint().width() + 4, 131, room), 36);
}

void Topcoes::showEvent(QShowEvent* event) {
    chosen_ = NoAction;
    QDialog::showEvent(event);
    // Return pressed straight after opening therefore chooses btok.
    btok->setFocus();
}

bool Topcoes::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) return ChooserKey(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

bool Topcoes::ChooserKey(QKeyEvent* event) {
    const auto actions = ActionsTopDown();
    const auto marked = std::find(actions.begin(), actions.end(), focusWidget());
    // Focus outside the five buttons counts as the top one.
    const int at = marked == actions.end() ? 0 : static_cast<int>(marked - actions.begin());
    QAbstractButton* target = nullptr;
    bool choose = false;
    switch (event->key()) {
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
        // Digit key codes are consecutive: Key_3 minus Key_1 is 2, which is btdel.
        target = actions[event->key() - Qt::Key_1];
        choose = true;
        break;
    case Qt::Key_Up:
        // The mark stops at the ends and does not wrap round: Up at 0 stays at 0, Down at 4 stays
        // at 4.
        target = actions[std::max(at - 1, 0)];
        break;
    case Qt::Key_Down:
        target = actions[std::min(at + 1, int(actions.size()) - 1)];
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        target = actions[at];
        choose = true;
        break;
    case Qt::Key_Space:
        return true; // a focused button would click on it: only the keys above choose
    default:
        return false;
    }
    event->accept();
    // Repeats of Up and Down pass, so holding one walks the mark along.
    if (event->isAutoRepeat() && choose) return true; // a held key chooses once
    // From the first key on, the marked button shows its mark.
    for (QAbstractButton* b : actions) {
        b->setProperty("markFocus", true);
        b->update();
    }
    // The focus moves first, because click() runs the slot at once and that closes the dialog.
    target->setFocus(Qt::TabFocusReason);
    if (choose) target->click();
    return true;
}

void Topcoes::Choose(ChosenActionCode action) {
    // Set before closing, so that code resuming on the close already finds the choice.
    chosen_ = action;
    close();
}

void Topcoes::btokClick() {
    Choose(LineReady);
}
void Topcoes::btallClick() {
    Choose(OrderComplete);
}
void Topcoes::btdelClick() {
    Choose(DeleteLine);
}
void Topcoes::btdelallClick() {
    Choose(DeleteOrder);
}
void Topcoes::btoffClick() {
    Choose(ProductSoldOut);
}
void Topcoes::btcloseClick() {
    close();
}
