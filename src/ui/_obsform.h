#pragma once
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QAbstractButton;

// The comments viewer: one line's comment with the order's place and the line's quantity and description.
// Modeless, owned by the main window, destroyed when closed.
class Tobsform : public QDialog {
    Q_OBJECT
public:
    explicit Tobsform(QWidget* owner);
    void SetTexts(const QString& placeText, const QString& lineText, const QString& comment);

    QLabel* mesa;
    QLabel* descricao;
    QPlainTextEdit* obs;
    QAbstractButton* btclose;

    // Creates a viewer owned by owner, fills it and shows it without waiting.
    static Tobsform* Open(QWidget* owner, const QString& placeText, const QString& lineText, const QString& comment);

private:
    // The window language step fills this in (section "obsform" of the language file).
    void TranslateOwnTexts();
};
