/*
 * Feeds the totals table and keeps one of its rows marked. Reload compares the new rows with those
 * held, sends row-by-row change notices when the count is the same and a full reset when it is
 * not, then emits reloaded. The connections made in ShapeTotalsGrid answer that signal by going
 * back to the first row, and restore the mark whenever the selection becomes empty.
 */
#include "ui/TotalsModel.h"

#include "kitchen/BoardModel.h"
#include "ui/BoardWidgets.h"

#include <QApplication>
#include <QFont>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>

namespace {
// Paints a cell as usual, then the line along its right edge, in the style's grid colour.
class ColumnLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        const QRgb line = QRgb(style->styleHint(QStyle::SH_Table_GridLineColor, &option, option.widget));
        // The view goes on to paint other cells with the same painter, so the pen must be given
        // back as it was.
        painter->save();
        painter->setPen(QColor::fromRgba(line));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};
} // namespace

// Example: three rows are held and three arrive, the second with a new quantity: one dataChanged
// goes out, for row 1, columns 0 to 1. If four arrive, the model is reset, which also clears the
// view's selection and current cell.
void TotalsModel::Reload(std::vector<TotalsRow> rows) {
    if (rows.size() == rows_.size()) {
        // The same number of rows: only the rows whose texts changed are redrawn (usually none).
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].quantity == rows_[i].quantity && rows[i].description == rows_[i].description) continue;
            rows_[i] = std::move(rows[i]);
            emit dataChanged(index(int(i), 0), index(int(i), 1));
        }
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    emit reloaded();
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TotalsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}
int TotalsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant TotalsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const TotalsRow& r = rows_[index.row()];
    if (role == Qt::DisplayRole) return index.column() == 0 ? r.quantity : r.description;
    if (role == Qt::TextAlignmentRole && index.column() == 0) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TotalsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return section >= 0 && section < 2 ? titles_[section] : QVariant();
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
}

// A refused call returns false and leaves the titles alone. The role must be passed as
// DisplayRole: a call through QAbstractItemModel that leaves it out sends EditRole and is refused.
bool TotalsModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 2) return false;
    titles_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

// The grid must already have its model: setModel gives a view a new selection model, and the
// second connection below is tied to the one present now.
void ShapeTotalsGrid(QTableView* grid, TotalsModel* totals) {
    // The view's own grid would draw the lines between the rows too.
    grid->setShowGrid(false);
    grid->setItemDelegate(new ColumnLinesDelegate(grid));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    KeepSelectionMarked(grid);
    // Every reload of the rows makes the first row current, as a reopened query does; a row is always marked.
    QObject::connect(totals, &TotalsModel::reloaded, grid, [grid] {
        if (grid->model()->rowCount() == 0) return;
        if (grid->currentIndex().row() != 0 || !grid->selectionModel()->isRowSelected(0, {})) grid->selectRow(0);
    });
    // selectRow raises selectionChanged again from inside this handler; by then a selection
    // exists, so the second call returns at once.
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, grid, [grid] {
        if (grid->model()->rowCount() == 0 || grid->selectionModel()->hasSelection()) return;
        grid->selectRow(grid->currentIndex().isValid() ? grid->currentIndex().row() : 0);
    });
}
