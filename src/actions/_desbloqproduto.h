#pragma once
#include "board/_dm.h"

#include <QDialog>

class QAbstractButton;
class QStandardItemModel;
class QTableView;
class RaisedLabel;

// The list of sold-out products, lifted one at a time. It reads its own q_esgot when shown and after each
// lift; refresh cycles do not touch it. Created for each use, shown modally, destroyed once closed.
class Tdesbloqproduto : public QDialog {
    Q_OBJECT
public:
    Tdesbloqproduto(Tdm& dm, QWidget* parent = nullptr);

    TDataSet q_esgot;

    RaisedLabel* descricao;
    QTableView* DBGrid1;
    QAbstractButton* SpeedButton1;
    QAbstractButton* SpeedButton2;
    QAbstractButton* btnDesbloquear;
    QAbstractButton* btclose;

    // The row of the list that is selected (0 is the first); -1 when the list is empty.
    int SelectedRow() const;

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
    // Reads the list again and selects its first row.
    void ReadList();
    void Select(int row);

    Tdm& dm_;
    QStandardItemModel* list_;
    bool shown_ = false;
};
