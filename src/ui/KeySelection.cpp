#include "ui/KeySelection.h"

#include "ui/Dialogs.h"
#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
#include "ui/_obsform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

namespace {
// The panel number a "select panel" key names (1-10), or 0.
int PanelNumberKey(BoardKey key) {
    const int k = static_cast<int>(key) - static_cast<int>(BoardKey::Painel1) + 1;
    return k >= 1 && k <= 10 ? k : 0;
}

// Keys that only move the selection may repeat while held; a held key never acts twice.
bool Repeats(BoardKey key) {
    return key == BoardKey::PainelAnterior || key == BoardKey::PainelSeguinte || key == BoardKey::LinhaAnterior ||
           key == BoardKey::LinhaSeguinte;
}

bool IsBoardInput(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::TouchBegin;
}
} // namespace

KeySelection::KeySelection(const KeyTarget& board) : QObject(board.window), board_(board) {
    outline_ = new SelectionOutline(board.window);
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    timeout_->setInterval(kTimeoutMs);
    connect(timeout_, &QTimer::timeout, this, &KeySelection::Hide);
    qApp->installEventFilter(this);
}

KeySelection::~KeySelection() {
    qApp->removeEventFilter(this);
}

bool KeySelection::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    QWidget* window = widget->window();
    // The board's keys also reach it from a comment viewer that a window manager made active.
    const bool viewer = qobject_cast<Tobsform*>(window) && window->parentWidget() == Window();
    if (window != Window() && !viewer) return false;
    if (IsBoardInput(event->type())) {
        // A touch anywhere on the board hides the keys' selection, and does what it does.
        if (window == Window()) Hide();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    // A dialog, a question or an open list takes its own keys.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    auto* press = static_cast<QKeyEvent*>(event);
    const std::optional<BoardKey> key = keys_.Find(press->keyCombination());
    // A key that no operation holds does nothing on the board itself: passed on, Space would press its focused
    // button (the next page, or the close button) once "Pedido completo" is on another key or off. A comment
    // viewer keeps its own keys.
    if (!key) return window == Window();
    RunReportingErrors([&] { KeyPressed(*key, press->isAutoRepeat()); });
    return true;
}

void KeySelection::KeyPressed(BoardKey key, bool repeated) {
    if (repeated && !Repeats(key)) return;
    if (!active_) return;
    timeout_->start();
    // Recall names no line: it acts at once, with or without a selection shown, and also while the action it is
    // for is still under way (the button shows only once it has ended).
    if (key == BoardKey::Recuperar) {
        emit recall();
        return;
    }
    if (!shown_) {
        // The first key only shows the selection, so a stray key never acts on a line. On an empty page there is
        // no line to show: the keys that need none (pages, closing a viewer) act at once, and a line is selected
        // once a refresh shows one.
        const int named = PanelNumberKey(key);
        const int count = OccupiedPanels();
        if (count > 0) {
            Select(named >= 1 && named <= count ? named : 1, 0);
            return;
        }
        shown_ = true;
        AwaitRefresh(Await::FirstPanel);
    }
    if (LinelessKey(key)) return;
    // The rest work on the line outlined; while a key's page or lines have not been shown yet, none is.
    if (await_ != Await::None) return;
    switch (key) {
    case BoardKey::LinhaPronta:
        if (TouchLabel* line = SelectedDescription()) emit lineAction(line, LineReady);
        return;
    case BoardKey::PedidoCompleto:
        if (TouchLabel* line = SelectedDescription()) emit lineAction(line, OrderComplete);
        return;
    case BoardKey::Escolher:
        if (TouchLabel* line = SelectedDescription()) emit lineAction(line, NoAction);
        return;
    default:
        Move(key);
        return;
    }
}

bool KeySelection::LinelessKey(BoardKey key) {
    switch (key) {
    case BoardKey::PaginaAnterior:
        if (board_.previousPage->isVisible()) {
            emit pageBack();
            AwaitRefresh(Await::FirstPanel);
        }
        return true;
    case BoardKey::PaginaSeguinte:
        if (board_.nextPage->isVisible()) {
            emit pageOn();
            AwaitRefresh(Await::FirstPanel);
        }
        return true;
    case BoardKey::Comentario:
        CommentKey();
        return true;
    default:
        return false;
    }
}

void KeySelection::CommentKey() {
    // Viewers open without taking the keys from the board; this key closes them, newest first.
    const QList<Tobsform*> viewers = Window()->findChildren<Tobsform*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = viewers.rbegin(); it != viewers.rend(); ++it) {
        if ((*it)->isVisible()) {
            (*it)->close();
            return;
        }
    }
    if (await_ != Await::None) return;
    if (TouchLabel* marker = SelectedMarker()) emit openComment(marker);
}

void KeySelection::Move(BoardKey key) {
    const int n = panel_;
    switch (key) {
    case BoardKey::PainelAnterior:
        if (n > 1) {
            Select(n - 1, 0);
        } else if (board_.previousPage->isVisible()) {
            emit pageBack();
            AwaitRefresh(Await::LastPanel);
        }
        return;
    case BoardKey::PainelSeguinte:
        if (n < OccupiedPanels()) {
            Select(n + 1, 0);
        } else if (board_.nextPage->isVisible()) {
            emit pageOn();
            AwaitRefresh(Await::FirstPanel);
        }
        return;
    case BoardKey::LinhaAnterior:
    case BoardKey::LinhaSeguinte:
        MoveLine(key);
        return;
    default:
        if (const int k = PanelNumberKey(key); k >= 1 && k <= OccupiedPanels()) Select(k, 0);
        return;
    }
}

void KeySelection::MoveLine(BoardKey key) {
    const int n = panel_;
    TicketPanel* panel = Panel(n);
    if (key == BoardKey::LinhaAnterior) {
        // At the top row the panel scrolls back, as its up arrow does, once; the selection then takes the last
        // of the lines shown.
        if (row_ > 0) {
            Select(n, row_ - 1);
        } else if (panel->up->isVisible()) {
            emit scrollUp(n);
            AwaitRefresh(Await::LinesAbove);
        }
        return;
    }
    if (row_ + 1 < LinesPerPanel && Board().Panels[n].Lines[row_ + 1].Filled) {
        Select(n, row_ + 1);
    } else if (panel->down->isVisible()) {
        emit scrollDown(n);
        AwaitRefresh(Await::LinesBelow);
    }
}

int KeySelection::OccupiedPanels() const {
    int count = 0;
    while (count < board_.settings->PanelCount && Board().Panels[count + 1].Occupied)
        ++count;
    return count;
}

int KeySelection::PanelOfOrder(qint32 order) const {
    const int count = OccupiedPanels();
    for (int n = 1; n <= count; ++n)
        if (Board().Panels[n].OrderNumber == order) return n;
    return 0;
}

void KeySelection::Select(int panel, int row) {
    shown_ = true;
    await_ = Await::None;
    panel_ = panel;
    row_ = row;
    order_ = Board().Panels[panel].OrderNumber;
    line_ = Board().Panels[panel].Lines[row].LineId;
    PlaceOutline();
}

void KeySelection::AwaitRefresh(Await which) {
    await_ = which;
    outline_->hide();
}

void KeySelection::Hide() {
    if (!shown_) return;
    shown_ = false;
    panel_ = row_ = 0;
    order_ = line_ = 0;
    await_ = Await::None;
    outline_->hide();
    timeout_->stop();
}

void KeySelection::Follow(const OrderBoard& shown) {
    if (!shown_) return;
    const OrderBoard& board = Board();
    // A refresh that began before a key paged or scrolled still shows the old page or lines: wait for the next.
    if (shown.CurrentPage != board.CurrentPage || shown.LineOffset != board.LineOffset) return;
    switch (await_) {
    case Await::FirstPanel:
    case Await::LastPanel:
        if (const int count = OccupiedPanels(); count > 0) Select(await_ == Await::LastPanel ? count : 1, 0);
        return;
    case Await::LinesBelow:
    case Await::LinesAbove: {
        const int n = PanelOfOrder(order_);
        if (n == 0) {
            Hide();
            return;
        }
        int row = 0;
        if (await_ == Await::LinesAbove)
            for (row = LinesPerPanel - 1; row > 0 && !board.Panels[n].Lines[row].Filled; --row) {}
        Select(n, row);
        return;
    }
    case Await::None:
        break;
    }
    // The selected line, wherever the page shows it now; when the page no longer shows it, the selection goes
    // and the next key only shows a new one: a key never lands on a line the cook did not see outlined.
    const int n = PanelOfOrder(order_);
    for (int row = 0; n > 0 && row < LinesPerPanel; ++row) {
        const OrderLine& line = board.Panels[n].Lines[row];
        if (line.Filled && line.LineId == line_) {
            Select(n, row);
            return;
        }
    }
    Hide();
}

void KeySelection::PlaceOutline() {
    TicketPanel* panel = Panel(panel_);
    const QLabel* line = panel->descriptions[row_];
    const QRect row(panel->mapTo(Window(), QPoint(0, line->y())), QSize(panel->width(), line->height()));
    outline_->Surround(row);
}

TouchLabel* KeySelection::SelectedDescription() const {
    if (SelectedPanel() == 0) return nullptr;
    TouchLabel* line = Panel(panel_)->descriptions[row_];
    return line->isVisible() && Tag(line) == line_ ? line : nullptr;
}

TouchLabel* KeySelection::SelectedMarker() const {
    if (SelectedPanel() == 0) return nullptr;
    TouchLabel* marker = Panel(panel_)->markers[row_];
    return marker->isVisible() && Tag(marker) == line_ ? marker : nullptr;
}
