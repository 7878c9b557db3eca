#pragma once
#include "kitchen/BoardModel.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class QTableView;

// The totals grid's model: quantity ("#0.###") and description of every row of the totals query.
class TotalsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Takes the rows of the totals query (reopened at every refresh); reloaded() follows.
    void Reload(std::vector<TotalsRow> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Column titles can be replaced (translation).
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

signals:
    void reloaded();

private:
    std::vector<TotalsRow> rows_;
    QString titles_[2] = {QStringLiteral("Qtd."), QStringLiteral("Descrição")};
};

// Gives a grid whose model is totals the design's look: lines between its columns and none
// between its rows, and its current row marked across the whole row at all times, with or without the focus.
// Each reload makes the first row current again, as a reopened query does; a touch marks the touched row
// until then.
void ShapeTotalsGrid(QTableView* grid, TotalsModel* totals);
