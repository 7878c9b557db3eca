// The board worked from a keyboard or bump bar: a selected line, moved and acted on by keys. Every action by
// key runs the same handler a touch runs, with the same guards.
#include "ui/Dialogs.h"
#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
#include "ui/_obsform.h"
#include "ui/_main.h"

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

bool Tmain::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    QWidget* window = widget->window();
    // The board's keys also reach it from a comment viewer that a window manager made active.
    const bool viewer = qobject_cast<Tobsform*>(window) && window->parentWidget() == this;
    if (window != this && !viewer) return false;
    if (IsBoardInput(event->type())) {
        // A touch anywhere on the board hides the keys' selection, and does what it does.
        if (window == this) HideSelection();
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
    if (!key) return window == this;
    RunReportingErrors([&] { BoardKeyPressed(*key, press->isAutoRepeat()); });
    return true;
}

void Tmain::BoardKeyPressed(BoardKey key, bool repeated) {
    if (repeated && !Repeats(key)) return;
    if (!startupDone_) return;
    selectionTimeout_->start();
    if (!selection_.shown) {
        // The first key only shows the selection, so a stray key never acts on a line. On an empty page there is
        // no line to show: the keys that need none (pages, recall, closing a viewer) act at once, and a line is
        // selected once a refresh shows one.
        const int named = PanelNumberKey(key);
        const int count = OccupiedPanels();
        if (count > 0) {
            SelectLine(named >= 1 && named <= count ? named : 1, 0);
            return;
        }
        selection_.shown = true;
        AwaitRefresh(Await::FirstPanel);
    }
    switch (key) {
    case BoardKey::PaginaAnterior:
        if (paganterior->isVisible()) {
            paganteriorClick();
            AwaitRefresh(Await::FirstPanel);
        }
        return;
    case BoardKey::PaginaSeguinte:
        if (pagseguinte->isVisible()) {
            pagseguinteClick();
            AwaitRefresh(Await::FirstPanel);
        }
        return;
    case BoardKey::Recuperar:
        if (btrecuperar->isVisible()) btrecuperarClick();
        return;
    case BoardKey::Comentario:
        CommentKey();
        return;
    default:
        break;
    }
    // The rest work on the line outlined; while a key's page or lines have not been shown yet, none is.
    if (selection_.await != Await::None) return;
    switch (key) {
    case BoardKey::LinhaPronta:
        if (TouchLabel* line = SelectedDescription()) StartLineAction(line, LineReady);
        return;
    case BoardKey::PedidoCompleto:
        if (TouchLabel* line = SelectedDescription()) StartLineAction(line, OrderComplete);
        return;
    case BoardKey::Escolher:
        if (TouchLabel* line = SelectedDescription()) ShowOpcoes(line);
        return;
    default:
        MoveSelection(key);
        return;
    }
}

void Tmain::CommentKey() {
    // Viewers open without taking the keys from the board; this key closes them, newest first.
    const QList<Tobsform*> viewers = findChildren<Tobsform*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = viewers.rbegin(); it != viewers.rend(); ++it) {
        if ((*it)->isVisible()) {
            (*it)->close();
            return;
        }
    }
    if (selection_.await != Await::None) return;
    if (TouchLabel* marker = SelectedMarker()) showObs(marker);
}

void Tmain::MoveSelection(BoardKey key) {
    const int n = selection_.panel;
    TicketPanel* panel = panels[n];
    switch (key) {
    case BoardKey::PainelAnterior:
        if (n > 1) {
            SelectLine(n - 1, 0);
        } else if (paganterior->isVisible()) {
            paganteriorClick();
            AwaitRefresh(Await::LastPanel);
        }
        return;
    case BoardKey::PainelSeguinte:
        if (n < OccupiedPanels()) {
            SelectLine(n + 1, 0);
        } else if (pagseguinte->isVisible()) {
            pagseguinteClick();
            AwaitRefresh(Await::FirstPanel);
        }
        return;
    case BoardKey::LinhaAnterior:
        // At the top row the panel scrolls back, as its up arrow does, once; the selection then takes the last
        // of the lines shown.
        if (selection_.row > 0) {
            SelectLine(n, selection_.row - 1);
        } else if (panel->up->isVisible()) {
            UP_Click(n);
            AwaitRefresh(Await::LinesAbove);
        }
        return;
    case BoardKey::LinhaSeguinte:
        if (selection_.row + 1 < LinesPerPanel && board.Panels[n].Lines[selection_.row + 1].Filled) {
            SelectLine(n, selection_.row + 1);
        } else if (panel->down->isVisible()) {
            DW_Click(n);
            AwaitRefresh(Await::LinesBelow);
        }
        return;
    default:
        if (const int k = PanelNumberKey(key); k >= 1 && k <= OccupiedPanels()) SelectLine(k, 0);
        return;
    }
}

int Tmain::OccupiedPanels() const {
    int count = 0;
    while (count < settings.PanelCount && board.Panels[count + 1].Occupied)
        ++count;
    return count;
}

void Tmain::SelectLine(int panel, int row) {
    selection_.shown = true;
    selection_.await = Await::None;
    selection_.panel = panel;
    selection_.row = row;
    selection_.order = board.Panels[panel].OrderNumber;
    selection_.line = board.Panels[panel].Lines[row].LineId;
    PlaceOutline();
}

void Tmain::AwaitRefresh(Await which) {
    selection_.await = which;
    outline_->hide();
}

void Tmain::HideSelection() {
    if (!selection_.shown) return;
    selection_ = {};
    outline_->hide();
    selectionTimeout_->stop();
}

void Tmain::FollowSelection(const OrderBoard& shown) {
    if (!selection_.shown) return;
    // A refresh that began before a key paged or scrolled still shows the old page or lines: wait for the next.
    if (shown.CurrentPage != board.CurrentPage || shown.LineOffset != board.LineOffset) return;
    const int count = OccupiedPanels();
    const auto panelOf = [&](qint32 order) {
        for (int n = 1; n <= count; ++n)
            if (board.Panels[n].OrderNumber == order) return n;
        return 0;
    };
    switch (selection_.await) {
    case Await::FirstPanel:
    case Await::LastPanel:
        if (count > 0) SelectLine(selection_.await == Await::LastPanel ? count : 1, 0);
        return;
    case Await::LinesBelow:
    case Await::LinesAbove: {
        const int n = panelOf(selection_.order);
        if (n == 0) {
            HideSelection();
            return;
        }
        int row = 0;
        if (selection_.await == Await::LinesAbove)
            for (row = LinesPerPanel - 1; row > 0 && !board.Panels[n].Lines[row].Filled; --row) {}
        SelectLine(n, row);
        return;
    }
    case Await::None:
        break;
    }
    // The selected line, wherever the page shows it now; when the page no longer shows it, the selection goes
    // and the next key only shows a new one: a key never lands on a line the cook did not see outlined.
    const int n = panelOf(selection_.order);
    for (int row = 0; n > 0 && row < LinesPerPanel; ++row) {
        const OrderLine& line = board.Panels[n].Lines[row];
        if (line.Filled && line.LineId == selection_.line) {
            SelectLine(n, row);
            return;
        }
    }
    HideSelection();
}

void Tmain::PlaceOutline() {
    TicketPanel* panel = panels[selection_.panel];
    const QLabel* line = panel->descriptions[selection_.row];
    const QRect row(panel->mapTo(this, QPoint(0, line->y())), QSize(panel->width(), line->height()));
    outline_->Surround(row);
}

TouchLabel* Tmain::SelectedDescription() const {
    if (SelectedPanel() == 0) return nullptr;
    TouchLabel* line = panels[selection_.panel]->descriptions[selection_.row];
    return line->isVisible() && Tag(line) == selection_.line ? line : nullptr;
}

TouchLabel* Tmain::SelectedMarker() const {
    if (SelectedPanel() == 0) return nullptr;
    TouchLabel* marker = panels[selection_.panel]->markers[selection_.row];
    return marker->isVisible() && Tag(marker) == selection_.line ? marker : nullptr;
}
