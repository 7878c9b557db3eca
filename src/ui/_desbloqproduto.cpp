/*
 * Lists the sold-out products and lifts the selected one through CookActions. The first showing
 * and each unlock both go through ReadList, which sends one request and refills the table when the
 * answer comes; waiting_ bars another unlock until then. Each row carries its product's code
 * beside the text, so an unlock needs only the selected row.
 */
#include "ui/_desbloqproduto.h"

#include "kitchen/CookActions.h"
#include "ui/Dialogs.h"
#include "translation/LanguagePacks.h"
#include "ui/BoardWidgets.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>

namespace {
constexpr int kCodeRole = Qt::UserRole + 1;

// Sizes the heading to its text from its place; a text wider than the room is set smaller (down to 16 px)
// so that it is not cut.
void SizeHeading(QLabel* heading, int room) {
    // The first size that fits wins, trying from the largest down. In a dialog 599 wide with the
    // heading at 24, the room is 599 - 24 - 8 = 567. If even 16 px is too wide, the loop ends
    // there and the width is capped at the room.
    for (int px = 27; px >= 16; --px) {
        heading->setFont(Tahoma(px, true));
        if (heading->sizeHint().width() + 4 <= room) break;
    }
    heading->resize(std::min(heading->sizeHint().width() + 4, room), heading->sizeHint().height() + 4);
}

QAbstractButton* BarButton(const QString& name, const char* picture, int left, QWidget* parent) {
    auto* b = new PictureButton(QPixmap(QString::fromLatin1(picture)), parent);
    b->setObjectName(name);
    // The grid ends at 57 + 287 = 344, so the buttons start 6 px below it.
    b->setGeometry(left, 350, 95, 53);
    return b;
}
} // namespace

Tdesbloqproduto::Tdesbloqproduto(CookActions& actions, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), actions_(actions) {
    SetUpKitchenDialog(this, u"desbloqproduto"_qs, u"Desbloquear Produtos"_qs, {599, 409}, Qt::white);
    descricao = DialogHeading(u"Desbloquear produtos"_qs, this);
    descricao->move(24, 8);

    list_ = new QStandardItemModel(0, 1, this);
    // The column's title is its field's name, as a language file may hold it; the title row is hidden.
    list_->setHorizontalHeaderLabels({u"descricao"_qs});
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(u"DBGrid1"_qs);
    DBGrid1->setModel(list_);
    DBGrid1->setGeometry(8, 57, 583, 287);
    DBGrid1->setFrameStyle(QFrame::Box | QFrame::Plain);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->horizontalHeader()->hide();
    DBGrid1->verticalHeader()->hide();
    DBGrid1->setShowGrid(false);
    DBGrid1->setWordWrap(false);
    DBGrid1->setFont(Tahoma(27, true));
    DBGrid1->verticalHeader()->setDefaultSectionSize(QFontMetrics(Tahoma(27, true)).height() + 6);
    // The grid is 583 wide and its frame takes a pixel on each side, which leaves 581 for the only
    // column.
    DBGrid1->setColumnWidth(0, 581);
    QPalette gp = DBGrid1->palette();
    gp.setColor(QPalette::Text, Qt::black);
    DBGrid1->setPalette(gp);
    KeepSelectionMarked(DBGrid1);

    SpeedButton1 = BarButton(u"SpeedButton1"_qs, ":/button-down.png", 8, this);
    SpeedButton2 = BarButton(u"SpeedButton2"_qs, ":/button-up.png", 109, this);
    btnDesbloquear = BarButton(u"btnDesbloquear"_qs, ":/button-unlock.png", 232, this);
    btclose = BarButton(u"btclose"_qs, ":/button-exit.png", 496, this);

    connect(SpeedButton1, &QAbstractButton::clicked, this, &Tdesbloqproduto::SpeedButton1Click);
    connect(SpeedButton2, &QAbstractButton::clicked, this, &Tdesbloqproduto::SpeedButton2Click);
    connect(btnDesbloquear, &QAbstractButton::clicked, this, &Tdesbloqproduto::btnDesbloquearClick);
    // The slot takes no index: a double click unlocks whatever SelectedRow gives, just as the
    // button does.
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this, &Tdesbloqproduto::btnDesbloquearClick);
    connect(btclose, &QAbstractButton::clicked, this, &Tdesbloqproduto::btcloseClick);
    FormCreate();
    // The heading is sized to the text it shows once translated.
    SizeHeading(descricao, width() - descricao->x() - 8);
}

void Tdesbloqproduto::FormCreate() {
    WindowLanguageStep(this);
}

void Tdesbloqproduto::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window gets a show event each time it is shown, so the flag keeps the opening read to the
    // first one.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void Tdesbloqproduto::FormShow() {
    ReadList();
}

// The answer clears waiting_ before looking at the outcome; otherwise a failed read would leave
// unlocking barred for good. On failure the old rows stay and listRead is not emitted.
void Tdesbloqproduto::ReadList(std::optional<int> lift) {
    waiting_ = true;
    actions_.ReadSoldOut(lift, this, [this, lift](const Outcome<CookActions::SoldOutList>& read) {
        waiting_ = false;
        if (!read.Ok()) {
            ShowErrorReport(read.error);
            return;
        }
        list_->removeRows(0, list_->rowCount());
        for (const CookActions::SoldOutProduct& p : *read.value) {
            auto* item = new QStandardItem(p.description);
            item->setData(p.code, kCodeRole);
            item->setTextAlignment(Qt::AlignCenter);
            list_->appendRow(item);
        }
        Select(0);
        emit listRead();
        // Only a lift that empties the list closes the dialog; an opening read that finds nothing
        // leaves it open.
        if (lift && list_->rowCount() == 0) close();
    });
}

// When there are rows but none is current, the first one counts as selected.
int Tdesbloqproduto::SelectedRow() const {
    if (list_->rowCount() == 0) return -1;
    const QModelIndex current = DBGrid1->currentIndex();
    return current.isValid() ? current.row() : 0;
}

// Ignoring rows out of range is what stops the arrow buttons at the ends: with 5 rows, down from
// row 4 asks for 5 and nothing moves. On an empty list no row passes, so callers need not check.
void Tdesbloqproduto::Select(int row) {
    if (row < 0 || row >= list_->rowCount()) return;
    // Both calls matter: SelectedRow reads the current index, while the mark the cook sees follows
    // the selection.
    DBGrid1->setCurrentIndex(list_->index(row, 0));
    DBGrid1->selectRow(row);
}

void Tdesbloqproduto::SpeedButton1Click() {
    Select(SelectedRow() + 1);
}

void Tdesbloqproduto::SpeedButton2Click() {
    Select(SelectedRow() - 1);
}

void Tdesbloqproduto::btnDesbloquearClick() {
    const int row = SelectedRow();
    // While a request is out the table still shows the old rows, so another touch could send the
    // code of a product already being lifted.
    if (row < 0 || waiting_) return;
    ReadList(list_->item(row)->data(kCodeRole).toInt());
}

void Tdesbloqproduto::btcloseClick() {
    close();
}
