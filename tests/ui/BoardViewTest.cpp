#include "ui/_obsform.h"
#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
#include "ui/_main.h"
#include "ui/Dialogs.h"
#include "platform/LocaleFormats.h"
#include "platform/TonePlayer.h"
#include "support/BoardFixture.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

QByteArray ScreenIni(int width, int height, const QByteArray& extra = {}) {
    return "[OPCOES]\r\nResolucao horizontal=" + QByteArray::number(width) + "\r\nResolucao vertical=" +
           QByteArray::number(height) + "\r\n" + extra;
}

QColor Window(const QWidget* w) { return w->palette().color(QPalette::Window); }
QColor Text(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

class BoardViewTest : public BoardFixture {
protected:
    // Writes the settings file (unless one is there already) and shows the window.
    void Start(const QByteArray& ini) {
        if (!QFileInfo::exists(work.Path(u"Fornalha.ini"_qs))) work.Write(u"Fornalha.ini"_qs, ini);
        ShowWindow();
    }

    void Cycle() {
        RunOneCycle();
        ASSERT_FALSE(w->BoardIsStale()) << errors.join(u" | "_qs).toStdString();
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u" | "_qs).toStdString();
    }

    // An order waiting for 50 minutes with 10 minutes left (yellow, "00:10:00"); orders sort by their number.
    void Order(int numero, int mesa = 12, int lugar = 0) {
        db->AddOrder(numero, now.addSecs(-3000 + numero), now.addSecs(600), mesa, lugar);
    }

    // Touches a comment marker and waits until the comment has been read.
    void TouchMarker(TouchLabel* marker) {
        QTest::mouseClick(marker, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->ActionWaiting(marker); }, 10000));
    }

    TicketPanel* P(int n) const { return w->panels[n]; }
    TouchLabel* C(int n, int j) const { return P(n)->descriptions[j - 1]; }
    TouchLabel* O(int n, int j) const { return P(n)->markers[j - 1]; }
    QLabel* Q(int n, int j) const { return P(n)->quantities[j - 1]; }

    // The open comments viewers.
    static QList<Tobsform*> Viewers() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<Tobsform*> out;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == u"obsform"_qs && top->isVisible())
                if (auto* form = qobject_cast<Tobsform*>(top)) out << form;
        return out;
    }
};

TEST_F(BoardViewTest, PanelsShowTheirOrdersAndLines) {
    Order(101, 12, 0);
    Order(102, 1005, 2);
    Order(103, 2003, 0);
    db->AddOrder(104, now.addSecs(-3000 + 104), now.addSecs(-600), 4, 0); // overdue by 10 minutes
    db->AddOrder(105, now.addSecs(-3000 + 105), now.addSecs(3000), 5, 0); // 50 minutes left, past half time
    Order(106);
    Order(107);
    const int bife = db->AddLine(101, 1, u"Bife"_qs, u"2"_qs, 10, 1, u"bem passado"_qs);
    const int sopa = db->AddLine(101, 2, u"Sopa"_qs, u"0.5"_qs, 3, 1);
    const int arroz = db->AddLine(101, 3, u"Arroz"_qs, u"1"_qs, 1, 1);
    const int salada = db->AddLine(101, 4, u"Salada"_qs, u"1"_qs, 10, 1);
    for (int numero = 102; numero <= 107; ++numero) db->AddLine(numero, 9, u"Pão"_qs, u"1"_qs, 10, 1);
    Start(ScreenIni(800, 600));
    Cycle();

    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(testing::Message() << "panel " << k);
        EXPECT_TRUE(P(k)->isVisible());
        EXPECT_EQ(P(k)->pos(), PanelPosition(ScreenClass::Small, k));
        EXPECT_EQ(P(k)->size(), QSize(kPanelWidth, kPanelHeight));
        EXPECT_EQ(Tag(P(k)->closeButton), 100 + k);
    }
    // Seven orders on a six-panel screen: panel 7 is never shown, however often the board refreshes.
    EXPECT_FALSE(P(7)->isVisible());
    EXPECT_TRUE(w->pagseguinte->isVisible());

    struct Header {
        int n;
        QString time, kind, number;
        Colour urgency;
    };
    const Header headers[] = {
        {1, u"00:10:00"_qs, u"M"_qs, u"12"_qs, Colours::Yellow}, {2, u"00:10:00"_qs, u"B"_qs, u"5/2"_qs, Colours::Yellow},
        {3, u"00:10:00"_qs, u"C"_qs, u"3"_qs, Colours::Yellow},  {4, u"00:10:00"_qs, u"M"_qs, u"4"_qs, Colours::Red},
        {5, u"00:50:00"_qs, u"M"_qs, u"5"_qs, Colours::Lime},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(testing::Message() << "panel " << h.n);
        EXPECT_EQ(P(h.n)->time->text(), h.time);
        EXPECT_EQ(P(h.n)->kind->text(), h.kind);
        EXPECT_EQ(P(h.n)->placeNumber->text(), h.number);
        EXPECT_EQ(Window(P(h.n)), ToQColor(h.urgency));
        // Without family colours a plain line takes the panel's colour.
        EXPECT_EQ(Window(C(h.n, 1)), ToQColor(h.urgency));
        EXPECT_TRUE(C(h.n, 1)->autoFillBackground());
    }
    EXPECT_EQ(ToQColor(Colours::Red), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(Colours::Lime), QColor(0, 255, 0));

    // Lines of panel 1: tags, marker, quantity and the look of each status.
    EXPECT_EQ(Tag(C(1, 1)), bife);
    EXPECT_EQ(Tag(C(1, 2)), sopa);
    EXPECT_EQ(Tag(C(1, 3)), arroz);
    EXPECT_EQ(Tag(C(1, 4)), salada);
    EXPECT_EQ(C(1, 1)->text(), u"Bife"_qs);
    EXPECT_TRUE(O(1, 1)->isVisible());
    EXPECT_EQ(Tag(O(1, 1)), bife);
    for (int j = 2; j <= 4; ++j) EXPECT_FALSE(O(1, j)->isVisible()) << "line " << j;
    EXPECT_EQ(Q(1, 1)->text(), u"2"_qs);
    EXPECT_EQ(Q(1, 2)->text(), u"0.5"_qs);

    struct Look {
        int j;
        bool struck;
        QColor text, back;
    };
    const Look looks[] = {
        {1, false, QColor(0, 0, 0), ToQColor(Colours::Yellow)},
        {2, true, QColor(255, 0, 0), QColor(192, 192, 192)}, // cancelled
        {3, false, QColor(192, 192, 192), ToQColor(Colours::Yellow)}, // ready
        {4, false, QColor(0, 0, 0), ToQColor(Colours::Yellow)},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(testing::Message() << "line " << l.j);
        EXPECT_TRUE(C(1, l.j)->isVisible());
        EXPECT_TRUE(C(1, l.j)->font().bold());
        EXPECT_EQ(C(1, l.j)->font().strikeOut(), l.struck);
        EXPECT_EQ(Text(C(1, l.j)), l.text);
        EXPECT_EQ(Window(C(1, l.j)), l.back);
    }
    for (int j = 5; j <= 6; ++j) {
        EXPECT_FALSE(C(1, j)->isVisible());
        EXPECT_FALSE(Q(1, j)->isVisible());
        EXPECT_FALSE(O(1, j)->isVisible());
    }
    EXPECT_FALSE(P(1)->up->isVisible());
    EXPECT_FALSE(P(1)->down->isVisible());

    // The user's decimal separator.
    LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs);
    Cycle();
    EXPECT_EQ(Q(1, 2)->text(), u"0,5"_qs);
    LocaleFormats::SetForTesting({}, {});

    // The commented line goes: the next line moves up, and the hidden marker keeps the old tag.
    db->Exec(QStringLiteral("DELETE FROM pedidosext WHERE id=%1").arg(bife));
    Cycle();
    EXPECT_EQ(C(1, 1)->text(), u"Sopa"_qs);
    EXPECT_EQ(Tag(C(1, 1)), sopa);
    EXPECT_FALSE(O(1, 1)->isVisible());
    EXPECT_EQ(Tag(O(1, 1)), bife);
    EXPECT_FALSE(C(1, 4)->isVisible());
    EXPECT_FALSE(Q(1, 4)->isVisible());
    // A cancelled line moving into a row that showed a plain one takes the cancelled look.
    EXPECT_TRUE(C(1, 1)->font().strikeOut());
    EXPECT_EQ(Window(C(1, 1)), QColor(192, 192, 192));
    EXPECT_FALSE(C(1, 2)->font().strikeOut());
    EXPECT_EQ(Text(C(1, 2)), QColor(192, 192, 192));
    EXPECT_EQ(Window(C(1, 2)), ToQColor(Colours::Yellow));
    EXPECT_FALSE(P(7)->isVisible());
}

// The start-up layout reaches the widgets: window controls for the size, and every panel's header and lines.
TEST_F(BoardViewTest, StartUpLayoutOfTheWindowAndItsPanels) {
    struct Case {
        QByteArray ini;
        QRect btclose, grid, centres, logo, pageBox, header, close;
        bool closeShown;
        int descriptionPixels;
    };
    const Case cases[] = {
        {ScreenIni(800, 600, "Botao Cancelar=0\r\nTamanho da letra=24\r\n"), {3, 561, 40, 36}, {636, 50, 164, 492},
         {602, 565, 196, 27}, {63, 521, 230, 87}, {642, 3, 196, 43}, {0, 0, 208, 25}, {}, false, 32},
        {ScreenIni(1024, 768, "Botao Cancelar=2\r\n"), {978, 8, 40, 36}, {848, 50, 176, 660}, {661, 733, 361, 27},
         {8, 689, 230, 87}, {645, 3, 196, 43}, {0, 0, 178, 25}, {178, 0, 30, 25}, true, 24},
        {ScreenIni(1280, 1024), {1234, 8, 40, 36}, {1104, 50, 176, 916}, {917, 989, 361, 27}, {8, 945, 230, 87},
         {645, 3, 196, 43}, {30, 0, 176, 25}, {0, 0, 30, 25}, true, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.constData());
        work.Write(u"Fornalha.ini"_qs, c.ini);
        Start({});
        EXPECT_EQ(w->btclose->geometry(), c.btclose);
        EXPECT_EQ(w->DBGrid1->geometry(), c.grid);
        EXPECT_EQ(w->lcentrosprod->geometry(), c.centres);
        EXPECT_EQ(w->Image2->geometry(), c.logo);
        EXPECT_EQ(w->LMDSimplePanel21->geometry(), c.pageBox);
        for (int n = 1; n <= kMaxPanels; ++n) {
            SCOPED_TRACE(testing::Message() << "panel " << n);
            EXPECT_EQ(P(n)->header->geometry(), c.header);
            EXPECT_EQ(P(n)->closeButton->isHidden(), !c.closeShown);
            if (c.closeShown) EXPECT_EQ(P(n)->closeButton->geometry(), c.close);
            EXPECT_EQ(C(n, 6)->geometry(), QRect(60, 186, 145, 32));
            EXPECT_EQ(Q(n, 6)->geometry(), QRect(20, 191, 40, 28));
            EXPECT_EQ(O(n, 6)->geometry(), QRect(0, 191, 20, 23));
            EXPECT_EQ(C(n, 1)->font().pixelSize(), c.descriptionPixels);
            EXPECT_TRUE(C(n, 1)->font().bold());
        }
        w.reset();
    }
}

// A window that the platform gives another size (a kiosk compositor fills its output) lays the board out for
// the size it has: the controls at that size's places and the panels of its grid.
TEST_F(BoardViewTest, AResizedWindowLaysTheBoardOutAgain) {
    for (int numero = 1; numero <= 14; ++numero) {
        Order(numero);
        db->AddLine(numero, 10, u"Bitoque"_qs, u"1"_qs, 0, 1);
    }
    Start(ScreenIni(1024, 768));
    Cycle();
    EXPECT_TRUE(P(12)->isVisible());
    EXPECT_FALSE(P(13)->isVisible());
    w->resize(1280, 1024);
    EXPECT_EQ(w->settings.PanelCount, 20);
    EXPECT_EQ(P(6)->pos(), QPoint(9, 282)); // at once, before the next refresh
    EXPECT_EQ(w->btclose->geometry(), QRect(1234, 8, 40, 36));
    EXPECT_EQ(w->DBGrid1->geometry(), QRect(1104, 50, 176, 916));
    Cycle();
    EXPECT_TRUE(P(14)->isVisible());
    EXPECT_EQ(P(6)->pos(), QPoint(9, 282)); // the sixth slot of the five-column grid
    w->resize(800, 600);
    EXPECT_EQ(w->settings.PanelCount, 6);
    EXPECT_FALSE(P(7)->isVisible());
    EXPECT_EQ(w->btclose->geometry(), QRect(3, 561, 40, 36));
    Cycle();
    EXPECT_TRUE(P(6)->isVisible());
    EXPECT_FALSE(P(7)->isVisible());
}

TEST_F(BoardViewTest, FamilyColoursBehindTheDescriptions) {
    db->Exec(u"INSERT INTO familias (codigo, descricao, fundo) VALUES (1, 'Carnes', 16760960)"_qs); // 0xFFC080
    db->Exec(u"INSERT INTO subfamilias (codigo, descricao, fundo) VALUES (5, 'Grelhados', 65280)"_qs);
    db->Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (100, 'Bife', 1, NULL)"_qs);
    db->Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (101, 'Febras', 1, 5)"_qs);
    Order(101);
    db->AddLine(101, 100, u"Bife"_qs, u"1"_qs, 10, 1);
    db->AddLine(101, 101, u"Febras"_qs, u"1"_qs, 10, 1);
    db->AddLine(101, 300, u"Pão"_qs, u"1"_qs, 10, 1);
    db->AddLine(101, 100, u"Bife"_qs, u"1"_qs, 3, 1);
    db->AddLine(101, 100, u"Bife"_qs, u"1"_qs, 1, 1);
    Start(ScreenIni(1024, 768, "Cor da familia=1\r\n"));
    ASSERT_TRUE(w->settings.FamilyColours);
    Cycle();

    const QColor family(0x80, 0xC0, 0xFF), subfamily(0, 255, 0);
    struct Case {
        int j;
        bool filled;
        QColor back, text;
    };
    const Case cases[] = {
        {1, true, family, QColor(0, 0, 0)},
        {2, true, subfamily, QColor(0, 0, 0)},
        {4, true, family, QColor(255, 0, 0)},     // cancelled: red text on the family colour
        {5, true, family, QColor(192, 192, 192)}, // ready
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.j);
        EXPECT_TRUE(C(1, c.j)->autoFillBackground());
        EXPECT_EQ(Window(C(1, c.j)), c.back);
        EXPECT_EQ(Text(C(1, c.j)), c.text);
    }
    // A product without a family paints no background: the panel shows through.
    EXPECT_FALSE(C(1, 3)->autoFillBackground());
    EXPECT_EQ(Text(C(1, 3)), QColor(0, 0, 0));
    EXPECT_EQ(Window(P(1)), ToQColor(Colours::Yellow));
}

TEST_F(BoardViewTest, NextPageButtonAndSoldOutButtonFollowTheData) {
    for (int numero = 101; numero <= 105; ++numero) {
        Order(numero);
        db->AddLine(numero, 1, u"Bife"_qs, u"1"_qs, 10, 1);
    }
    Start(ScreenIni(800, 600));
    Cycle();
    EXPECT_FALSE(w->pagseguinte->isVisible()) << "five orders on six panels";
    EXPECT_FALSE(w->btnDesbloquear->isVisible());

    Order(106);
    db->AddLine(106, 1, u"Bife"_qs, u"1"_qs, 10, 1);
    Cycle();
    EXPECT_TRUE(w->pagseguinte->isVisible()) << "a full page, even with no order after it";

    // Sold out: only a product that exists counts.
    db->Exec(u"INSERT INTO esgotados (codigo) VALUES (55)"_qs);
    Cycle();
    EXPECT_FALSE(w->btnDesbloquear->isVisible());
    db->Exec(u"INSERT INTO produtos (codigo, descricao) VALUES (55, 'Polvo')"_qs);
    Cycle();
    EXPECT_TRUE(w->btnDesbloquear->isVisible());

    db->Exec(u"DELETE FROM esgotados"_qs);
    db->Exec(u"DELETE FROM pedidosext WHERE numero=106"_qs);
    Cycle();
    EXPECT_FALSE(w->btnDesbloquear->isVisible());
    EXPECT_FALSE(w->pagseguinte->isVisible());
    EXPECT_FALSE(P(6)->isVisible());
}

TEST_F(BoardViewTest, TotalsGrid) {
    Order(101);
    Order(102);
    db->AddLine(101, 1, u"Arroz"_qs, u"2.5"_qs, 10, 1);
    db->AddLine(102, 1, u"Arroz"_qs, u"0.5"_qs, 10, 1);
    db->AddLine(101, 2, u"Bife"_qs, u"1.2345"_qs, 10, 1);
    db->AddLine(101, 3, u"Chá"_qs, u"0.0004"_qs, 10, 1);
    db->AddLine(101, 4, u"Doce"_qs, u"1"_qs, 1, 1); // ready: not in the totals
    db->AddLine(101, 5, u"Entrada"_qs, u"1.1"_qs, 10, 1);
    const int entrada = db->AddLine(102, 5, u"Entrada"_qs, u"2.2"_qs, 10, 1);
    Start(ScreenIni(1024, 768));
    Cycle();

    const QAbstractItemModel* m = w->DBGrid1->model();
    ASSERT_EQ(m->columnCount(), 2);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), u"Qtd."_qs);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), u"Descrição"_qs);
    EXPECT_EQ(w->DBGrid1->columnWidth(0), 30);
    EXPECT_EQ(w->DBGrid1->columnWidth(1), 120);
    EXPECT_EQ(w->DBGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(w->DBGrid1->geometry(), QRect(848, 50, 176, 660));

    auto rows = [m] {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString() + u' ' + m->index(r, 1).data().toString();
        return out;
    };
    EXPECT_EQ(rows(), (QStringList{u"3 Arroz"_qs, u"1.235 Bife"_qs, u"0 Chá"_qs, u"3.3 Entrada"_qs}));

    // Same number of rows with a new quantity (only that row is redrawn; a cycle that changes nothing redraws
    // none), then a row less.
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    Cycle();
    EXPECT_EQ(changed.count(), 0);
    db->Exec(QStringLiteral("UPDATE pedidosext SET qtd=4.25 WHERE id=%1").arg(entrada));
    Cycle();
    EXPECT_EQ(rows(), (QStringList{u"3 Arroz"_qs, u"1.235 Bife"_qs, u"0 Chá"_qs, u"5.35 Entrada"_qs}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 3);
    db->Exec(u"UPDATE pedidosext SET status=1 WHERE descricao='Bife'"_qs);
    Cycle();
    EXPECT_EQ(rows(), (QStringList{u"3 Arroz"_qs, u"0 Chá"_qs, u"5.35 Entrada"_qs}));
}

// The totals grid as drawn at each screen size: a line between its columns and none between its rows, and its
// current row (the first, once the rows are read) marked across the whole row while another window is active.
TEST_F(BoardViewTest, TotalsGridDrawsColumnLinesAndMarksItsCurrentRow) {
    PaleInactiveSelection theme;
    Order(101);
    // Short descriptions without descenders: the right part of their column and the rows' edges hold no text.
    db->AddLine(101, 1, u"Arroz"_qs, u"2"_qs, 10, 1);
    db->AddLine(101, 2, u"Bife"_qs, u"1"_qs, 10, 1);
    db->AddLine(101, 3, u"Doce"_qs, u"1"_qs, 10, 1);
    for (const QSize size : {QSize(800, 600), QSize(1024, 768), QSize(1280, 1024)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        work.Write(u"Fornalha.ini"_qs, ScreenIni(size.width(), size.height()));
        Start({});
        Cycle();
        QTableView* grid = w->DBGrid1;
        ASSERT_EQ(grid->model()->rowCount(), 3);
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(w->isActiveWindow());

        const QImage image = grid->viewport()->grab().toImage();
        const QColor base = grid->palette().color(QPalette::Active, QPalette::Base);
        const QColor marked = grid->palette().color(QPalette::Active, QPalette::Highlight);
        ASSERT_NE(base, marked);
        const int line = grid->columnViewportPosition(1) - 1; // the first column's last pixel
        const int end = grid->columnViewportPosition(1) + grid->columnWidth(1) - 1;
        const int row1 = grid->rowViewportPosition(1), row2 = grid->rowViewportPosition(2);
        ASSERT_EQ(grid->rowViewportPosition(0) + grid->rowHeight(0), row1);
        QStringList wrong;
        const auto expect = [&](int x, int y, bool same, const QColor& colour, const char* what) {
            if ((image.pixelColor(x, y) == colour) != same)
                wrong << QStringLiteral("%1 at (%2,%3) is %4").arg(QLatin1StringView(what)).arg(x).arg(y).arg(
                             image.pixelColor(x, y).name());
        };
        for (int x = 0; x < end; ++x) {
            if (x == line) continue;
            // The current row's top edge, across both columns: the marked colour.
            expect(x, grid->rowViewportPosition(0), true, marked, "current row");
            // The edge between the second and the third row, where a row line would stand.
            expect(x, row2 - 1, true, base, "second row's bottom edge");
            expect(x, row2, true, base, "third row's top edge");
        }
        // A line between the columns, the whole height of the unmarked rows.
        for (int y = row1; y < row2 + grid->rowHeight(2); ++y) expect(line, y, false, base, "column line");
        EXPECT_TRUE(wrong.isEmpty()) << wrong.mid(0, 5).join(u"; "_qs).toStdString() << " (" << wrong.size()
                                     << " pixels)";
        // A touched row is marked until the next refresh reopens the rows: then the first is current again.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(10, row2 + 2));
        EXPECT_EQ(grid->currentIndex().row(), 2);
        EXPECT_TRUE(grid->selectionModel()->isRowSelected(2, {}));
        Cycle();
        EXPECT_EQ(grid->currentIndex().row(), 0);
        EXPECT_TRUE(grid->selectionModel()->isRowSelected(0, {}));
        EXPECT_FALSE(grid->selectionModel()->isRowSelected(2, {}));
        w.reset();
    }
}

TEST_F(BoardViewTest, PagingAndLineScrolling) {
    for (int numero = 101; numero <= 107; ++numero) Order(numero);
    for (int i = 1; i <= 8; ++i) db->AddLine(101, i, QStringLiteral("L%1").arg(i), u"1"_qs, 10, 1);
    for (int i = 1; i <= 6; ++i) db->AddLine(102, i, QStringLiteral("M%1").arg(i), u"1"_qs, 10, 1);
    for (int numero = 103; numero <= 107; ++numero) db->AddLine(numero, 1, u"Bife"_qs, u"1"_qs, 10, 1);
    Start(ScreenIni(800, 600));
    EXPECT_EQ(w->numpagina->text(), u"Página 1"_qs);
    EXPECT_FALSE(w->paganterior->isVisible());
    Cycle();
    EXPECT_TRUE(P(1)->down->isVisible());
    EXPECT_FALSE(P(1)->up->isVisible());

    // Down: the up button shows at once, the second block at the next cycle.
    QTest::mouseClick(P(1)->down, Qt::LeftButton);
    EXPECT_TRUE(P(1)->up->isVisible());
    EXPECT_EQ(C(1, 1)->text(), u"L1"_qs) << "nothing is redrawn before the cycle";
    Cycle();
    EXPECT_EQ(C(1, 1)->text(), u"L7"_qs);
    EXPECT_EQ(C(1, 2)->text(), u"L8"_qs);
    EXPECT_FALSE(C(1, 3)->isVisible());
    EXPECT_FALSE(P(1)->down->isVisible());
    EXPECT_TRUE(P(1)->up->isVisible());
    EXPECT_EQ(C(2, 1)->text(), u"M1"_qs) << "other panels keep their first block";

    // Exactly six lines scrolled down: no line, only the way back up; then the six lines again.
    ASSERT_TRUE(P(2)->down->isVisible());
    QTest::mouseClick(P(2)->down, Qt::LeftButton);
    Cycle();
    EXPECT_TRUE(P(2)->isVisible());
    for (int j = 1; j <= 6; ++j) EXPECT_FALSE(C(2, j)->isVisible()) << "line " << j;
    EXPECT_TRUE(P(2)->up->isVisible());
    EXPECT_FALSE(P(2)->down->isVisible());
    QTest::mouseClick(P(2)->up, Qt::LeftButton);
    Cycle();
    EXPECT_EQ(C(2, 6)->text(), u"M6"_qs);
    EXPECT_TRUE(C(2, 6)->isVisible());

    // Up hides exactly at the click that brings the offset back to 0.
    w->DW_Click(1);
    QTest::mouseClick(P(1)->up, Qt::LeftButton);
    EXPECT_TRUE(P(1)->up->isVisible());
    QTest::mouseClick(P(1)->up, Qt::LeftButton);
    EXPECT_FALSE(P(1)->up->isVisible());
    Cycle();
    EXPECT_EQ(C(1, 1)->text(), u"L1"_qs);
    EXPECT_TRUE(C(1, 6)->isVisible());
    EXPECT_TRUE(P(1)->down->isVisible());

    // Next page: label, previous button, line offsets reset.
    QTest::mouseClick(P(1)->down, Qt::LeftButton);
    QTest::mouseClick(w->pagseguinte, Qt::LeftButton);
    EXPECT_EQ(w->numpagina->text(), u"Página 2"_qs);
    EXPECT_TRUE(w->paganterior->isVisible());
    EXPECT_EQ(w->board.LineOffset[1], 0);
    Cycle();
    EXPECT_EQ(Tag(P(1)->closeButton), 107);
    for (int k = 2; k <= 6; ++k) EXPECT_FALSE(P(k)->isVisible()) << "panel " << k;
    EXPECT_FALSE(w->pagseguinte->isVisible());
    EXPECT_EQ(w->numpagina->text(), u"Página 2"_qs) << "the cycle leaves the page label alone";

    QTest::mouseClick(w->paganterior, Qt::LeftButton);
    EXPECT_EQ(w->numpagina->text(), u"Página 1"_qs);
    EXPECT_FALSE(w->paganterior->isVisible());
    Cycle();
    EXPECT_EQ(Tag(P(1)->closeButton), 101);
    EXPECT_EQ(C(1, 1)->text(), u"L1"_qs);
    EXPECT_FALSE(P(1)->up->isVisible());
    EXPECT_TRUE(w->pagseguinte->isVisible());
}

TEST_F(BoardViewTest, CentreChoiceIsSavedAndNarrowsTheBoard) {
    db->AddCentre(1, u"Cozinha"_qs);
    db->AddCentre(2, u"Bar"_qs);
    Order(101);
    Order(102);
    Order(103);
    db->AddLine(101, 1, u"Bife"_qs, u"1"_qs, 10, 1);
    db->AddLine(101, 2, u"Cerveja"_qs, u"2"_qs, 10, 2);
    db->AddLine(102, 3, u"Vinho"_qs, u"1"_qs, 10, 2);
    db->AddLine(103, 4, u"Sopa"_qs, u"1"_qs, 10, 1);
    Start(ScreenIni(1024, 768, "Corte=0\r\n"));
    Cycle();
    EXPECT_TRUE(P(3)->isVisible());

    const int bar = w->lcentrosprod->findText(u"Bar"_qs);
    ASSERT_GT(bar, 0);
    w->lcentrosprod->setCurrentIndex(bar);
    emit w->lcentrosprod->activated(bar);
    const QByteArray saved = work.Read(u"Fornalha.ini"_qs);
    EXPECT_TRUE(saved.startsWith("[OPCOES]")) << saved.constData();
    EXPECT_TRUE(saved.contains("Centro de producao=2\r\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("Resolucao horizontal=1024\r\n"));
    EXPECT_TRUE(saved.contains("Corte=0\r\n"));
    EXPECT_EQ(BoundParam(*w, u"q_pedidos"_qs, u"cinicial"_qs), 2);
    EXPECT_EQ(BoundParam(*w, u"q_pedidosext"_qs, u"cfinal"_qs), 2);
    EXPECT_EQ(BoundParam(*w, u"q_totpedidos"_qs, u"cinicial"_qs), 2);
    EXPECT_FALSE(P(3)->isHidden()) << "nothing is redrawn before the cycle";

    Cycle();
    EXPECT_EQ(Tag(P(1)->closeButton), 101);
    EXPECT_EQ(C(1, 1)->text(), u"Cerveja"_qs);
    EXPECT_FALSE(C(1, 2)->isVisible());
    EXPECT_EQ(Tag(P(2)->closeButton), 102);
    EXPECT_FALSE(P(3)->isVisible());
    EXPECT_EQ(w->DBGrid1->model()->rowCount(), 2);

    // "Todos" widens the range again and is saved as 0.
    emit w->lcentrosprod->activated(0);
    EXPECT_TRUE(work.Read(u"Fornalha.ini"_qs).contains("Centro de producao=0\r\n"));
    EXPECT_EQ(BoundParam(*w, u"q_pedidos"_qs, u"cinicial"_qs), 0);
    EXPECT_EQ(BoundParam(*w, u"q_pedidos"_qs, u"cfinal"_qs), 999999999);
    Cycle();
    EXPECT_TRUE(P(3)->isVisible());
    EXPECT_EQ(C(1, 2)->text(), u"Cerveja"_qs);
    EXPECT_EQ(w->board.CurrentPage, 0);

    // The choice survives a restart.
    emit w->lcentrosprod->activated(bar);
    w.reset();
    Start({});
    EXPECT_EQ(w->lcentrosprod->currentIndex(), bar);
    EXPECT_EQ(BoundParam(*w, u"q_pedidos"_qs, u"cinicial"_qs), 2);
}

TEST_F(BoardViewTest, UnwritableSettingsFileIsIgnoredSilently) {
    // Tests run as root, so a read-only file would still be written: a folder in its place cannot be.
    ASSERT_TRUE(QDir(work.Path()).mkdir(u"Fornalha.ini"_qs));
    db->AddCentre(2, u"Bar"_qs);
    Order(101);
    Order(102);
    db->AddLine(101, 1, u"Bife"_qs, u"1"_qs, 10, 1);
    db->AddLine(102, 2, u"Cerveja"_qs, u"1"_qs, 10, 2);
    Start({});
    Cycle();
    EXPECT_TRUE(P(2)->isVisible());

    emit w->lcentrosprod->activated(1);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(QFileInfo(work.Path(u"Fornalha.ini"_qs)).isDir());
    EXPECT_EQ(w->settings.ProductionCentre, 2);
    Cycle();
    EXPECT_EQ(Tag(P(1)->closeButton), 102);
    EXPECT_FALSE(P(2)->isVisible());
}

TEST_F(BoardViewTest, NewCommentOpensAViewerOnce) {
    Order(101, 12, 0);
    const int bife = db->AddLine(101, 1, u"Bife"_qs, u"2"_qs, 10, 1, u"sem sal\nbem passado"_qs, 1);
    const int arroz = db->AddLine(101, 2, u"Arroz"_qs, u"1"_qs, 10, 1, u"já visto"_qs, 0);
    Start(ScreenIni(1024, 768));
    ASSERT_TRUE(Viewers().isEmpty());
    Cycle();

    const QList<Tobsform*> open = Viewers();
    ASSERT_EQ(open.size(), 1);
    Tobsform* v = open.first();
    EXPECT_EQ(v->mesa->text(), u"M 12"_qs);
    EXPECT_EQ(v->descricao->text(), u"2 Bife"_qs);
    EXPECT_EQ(v->obs->toPlainText(), u"sem sal\nbem passado"_qs);
    EXPECT_TRUE(v->obs->isReadOnly());
    EXPECT_EQ(v->windowTitle(), u"Comentários"_qs);
    EXPECT_EQ(v->size(), QSize(422, 273));
    EXPECT_EQ(v->parentWidget(), w.get());
    EXPECT_FALSE(v->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(db->Scalar(QStringLiteral("SELECT obs FROM pedidosext WHERE id=%1").arg(bife)).toInt(), 0);
    EXPECT_EQ(db->Scalar(QStringLiteral("SELECT obs FROM pedidosext WHERE id=%1").arg(arroz)).toInt(), 0);
    // Both lines carry a marker.
    EXPECT_TRUE(O(1, 1)->isVisible());
    EXPECT_TRUE(O(1, 2)->isVisible());

    Cycle();
    EXPECT_EQ(Viewers().size(), 1) << "a comment opens its viewer once";

    // Its own close button closes and destroys it.
    QPointer<Tobsform> guard(v);
    v->btclose->click();
    EXPECT_TRUE(Viewers().isEmpty());
    EXPECT_TRUE(guard.isNull());
}

TEST_F(BoardViewTest, TouchingAMarkerOpensAViewer) {
    Order(101, 1005, 2);
    const int sopa = db->AddLine(101, 1, u"Sopa"_qs, u"0.5"_qs, 10, 1, u"quente"_qs, 0);
    Start(ScreenIni(1024, 768));
    Cycle();
    ASSERT_TRUE(O(1, 1)->isVisible());
    ASSERT_TRUE(Viewers().isEmpty());

    // The place comes from the panel as drawn; the line and its comment from the database at the touch.
    db->Exec(u"UPDATE pedidos SET mesa=7, lugar=0 WHERE numero=101"_qs);
    db->Exec(QStringLiteral("UPDATE pedidosext SET comentario='muito quente', qtd=1.5 WHERE id=%1").arg(sopa));
    TouchMarker(O(1, 1));
    QList<Tobsform*> open = Viewers();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0]->mesa->text(), u"B 5/2"_qs);
    EXPECT_EQ(open[0]->descricao->text(), u"1.5 Sopa"_qs);
    EXPECT_EQ(open[0]->obs->toPlainText(), u"muito quente"_qs);

    // A second touch opens a second window, in the same place over the main window's centre.
    TouchMarker(O(1, 1));
    open = Viewers();
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0]->pos(), open[1]->pos());
    // Centred on the main window, give or take the platform's window frame.
    EXPECT_LE((open[0]->frameGeometry().center() - w->geometry().center()).manhattanLength(), 6);

    // The comment cleared since: the viewer opens with an empty box.
    db->Exec(QStringLiteral("UPDATE pedidosext SET comentario='' WHERE id=%1").arg(sopa));
    TouchMarker(O(1, 1));
    open = Viewers();
    ASSERT_EQ(open.size(), 3);
    int empty = 0;
    for (Tobsform* v : open) empty += v->obs->toPlainText().isEmpty() ? 1 : 0;
    EXPECT_EQ(empty, 1);

    // The line deleted since: nothing opens.
    db->Exec(QStringLiteral("DELETE FROM pedidosext WHERE id=%1").arg(sopa));
    TouchMarker(O(1, 1));
    EXPECT_EQ(Viewers().size(), 3);
    EXPECT_TRUE(errors.isEmpty());

    // The main window owns its viewers: they go with it.
    QList<QPointer<Tobsform>> guards;
    for (Tobsform* v : Viewers()) guards << QPointer<Tobsform>(v);
    w.reset();
    for (const auto& g : guards) EXPECT_TRUE(g.isNull());
    EXPECT_TRUE(Viewers().isEmpty());
}

TEST_F(BoardViewTest, MarkerOfALaterPanelNamesItsOwnPlace) {
    // Panel 12 (a two-digit marker name) on a 1024 x 768 board.
    for (int numero = 101; numero <= 112; ++numero) {
        Order(numero, numero - 100, 0);
        db->AddLine(numero, 1, u"Bife"_qs, u"1"_qs, 10, 1, numero == 112 ? u"mal passado"_qs : QString(), 0);
    }
    Start(ScreenIni(1024, 768));
    Cycle();
    ASSERT_TRUE(O(12, 1)->isVisible());
    EXPECT_EQ(O(12, 1)->objectName(), u"O12_1"_qs);
    TouchMarker(O(12, 1));
    const QList<Tobsform*> open = Viewers();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0]->mesa->text(), u"M 12"_qs);
    EXPECT_EQ(open[0]->obs->toPlainText(), u"mal passado"_qs);
}

// The close button ends the program, and viewers still open go with it.
TEST_F(BoardViewTest, ClosingTheBoardEndsTheProgramWithItsViewers) {
    Order(101, 12, 0);
    db->AddLine(101, 1, u"Sopa"_qs, u"1"_qs, 10, 1, u"quente"_qs, 1);
    Start(ScreenIni(1024, 768));
    Cycle();
    const QList<Tobsform*> open = Viewers();
    ASSERT_EQ(open.size(), 1);
    const QPointer<Tobsform> viewer(open[0]);

    bool timedOut = false;
    QTimer::singleShot(0, w.get(), [this] { w->btclose->click(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(7);
    });
    watchdog.start(3000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut) << "the program went on running with a viewer open";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer.isNull());
}

} // namespace
