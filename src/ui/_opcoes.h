#pragma once
#include "kitchen/ChosenAction.h"

#include <QDialog>

#include <array>

class QAbstractButton;
class RaisedLabel;

// The chooser of what to do with a touched line or its order. Created for each touch, shown modally,
// destroyed once closed.
class Topcoes : public QDialog {
    Q_OBJECT
public:
    explicit Topcoes(QWidget* parent = nullptr);

    RaisedLabel* descricao;
    QAbstractButton* btok;
    QAbstractButton* btall;
    QAbstractButton* btdel;
    QAbstractButton* btdelall;
    QAbstractButton* btoff;
    QAbstractButton* btclose;

    // Sets the line's text at the top: quantity, one space, description.
    void SetLineText(const QString& text);
    // The action this chooser's buttons chose (see ChosenActionCode); NoAction until one is pressed, and
    // when the chooser is left by its close button or the window's own close command.
    ChosenActionCode ChosenAction() const { return chosen_; }

public slots:
    void FormCreate();
    void btokClick();
    void btallClick();
    void btdelClick();
    void btdelallClick();
    void btoffClick();
    void btcloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    // 1-5 choose the actions top to bottom, Up and Down move the mark between them, Return or Enter chooses
    // the one marked; Escape leaves, as the dialog's own key. The keys are taken before the buttons see them
    // (a focused button would move the focus in tab order, and click on Space).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The action buttons from top to bottom.
    std::array<QAbstractButton*, 5> ActionsTopDown() const { return {btok, btall, btdel, btdelall, btoff}; }
    void Choose(ChosenActionCode action);
    // Handles a key of the chooser; false for keys it leaves to the dialog.
    bool ChooserKey(QKeyEvent* event);
    ChosenActionCode chosen_ = NoAction;
};
