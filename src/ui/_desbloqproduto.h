#pragma once
#include <QDialog>

#include <optional>

class QAbstractButton;
class QStandardItemModel;
class QTableView;
class RaisedLabel;
class CookActions;

// The list of sold-out products, lifted one at a time. It reads its own q_esgot when shown and after each
// lift, through the kitchen's actions on the database thread; refresh cycles do not touch it. Created for each use, shown modally,
// destroyed once closed. A touch while a lift is on its way is ignored.
class Tdesbloqproduto : public QDialog {
    Q_OBJECT
public:
    Tdesbloqproduto(CookActions& actions, QWidget* parent = nullptr);

    RaisedLabel* descricao;
    QTableView* DBGrid1;
    QAbstractButton* SpeedButton1;
    QAbstractButton* SpeedButton2;
    QAbstractButton* btnDesbloquear;
    QAbstractButton* btclose;

    // The row of the list that is selected (0 is the first); -1 when the list is empty.
    int SelectedRow() const;
    // True while a read or a lift is on its way to the database.
    bool Waiting() const { return waiting_; }

signals:
    // The list was read again (after showing or after a lift).
    void listRead();

public slots:
    void FormCreate();
    void FormShow();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void btnDesbloquearClick();
    void btcloseClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Reads the list again and selects its first row; with a code, lifts that product first.
    void ReadList(std::optional<int> lift = std::nullopt);
    void Select(int row);

    CookActions& actions_;
    bool waiting_ = false;
    QStandardItemModel* list_;
    bool shown_ = false;
};
