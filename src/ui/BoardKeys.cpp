// The board worked from a keyboard or bump bar: a selected line, moved and acted on by keys. Every action by
// key runs the same handler a touch runs, with the same guards.
#include "platform/Dialogs.h"
#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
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
    if (!widget || widget->window() != this) return false;
    if (IsBoardInput(event->type())) {
        // A touch anywhere on the board hides the keys' selection, and does what it does.
        HideSelection();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    // A dialog, a question or an open list takes its own keys.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    auto* press = static_cast<QKeyEvent*>(event);
    const std::optional<BoardKey> key = keys_.Find(press->keyCombination());
    if (!key) return false;
    RunReportingErrors([&] { BoardKeyPressed(*key, press->isAutoRepeat()); });
    return true;
}

void Tmain::BoardKeyPressed(BoardKey key, bool repeated) {
    if (repeated && !Repeats(key)) return;
    if (!startupDone_) return;
    selectionTimeout_->start();
    if (!selection_.shown) {
        // The first key only shows the selection, so a stray key never acts.
        const int named = PanelNumberKey(key);
        const int panel = named >= 1 && named <= OccupiedPanels() ? named : 1;
        if (OccupiedPanels() > 0) SelectLine(panel, 0);
        return;
    }
    if (selection_.await != Await::None) return; // the page asked for has not been shown yet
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
    case BoardKey::Comentario:
        if (TouchLabel* marker = SelectedMarker()) showObs(marker);
        return;
    case BoardKey::PaginaAnterior:
        if (paganterior->isVisible()) {
            paganteriorClick();
            AwaitPage(Await::FirstPanel);
        }
        return;
    case BoardKey::PaginaSeguinte:
        if (pagseguinte->isVisible()) {
            pagseguinteClick();
            AwaitPage(Await::FirstPanel);
        }
        return;
    case BoardKey::Recuperar:
        if (btrecuperar->isVisible()) btrecuperarClick();
        return;
    default:
        MoveSelection(key);
        return;
    }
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
            AwaitPage(Await::LastPanel);
        }
        return;
    case BoardKey::PainelSeguinte:
        if (n < OccupiedPanels()) {
            SelectLine(n + 1, 0);
        } else if (pagseguinte->isVisible()) {
            pagseguinteClick();
            AwaitPage(Await::FirstPanel);
        }
        return;
    case BoardKey::LinhaAnterior:
        // At the top row the panel scrolls, as its up arrow does; the selection stays on the row.
        if (selection_.row > 0)
            SelectLine(n, selection_.row - 1);
        else if (panel->up->isVisible())
            UP_Click(n);
        return;
    case BoardKey::LinhaSeguinte:
        if (selection_.row + 1 < LinesPerPanel && panel->descriptions[selection_.row + 1]->isVisible())
            SelectLine(n, selection_.row + 1);
        else if (panel->down->isVisible())
            DW_Click(n);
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
    PlaceOutline();
}

void Tmain::AwaitPage(Await which) {
    selection_.await = which;
    outline_->hide();
}

void Tmain::HideSelection() {
    if (!selection_.shown) return;
    selection_ = {};
    outline_->hide();
    selectionTimeout_->stop();
}

void Tmain::FollowSelection() {
    if (!selection_.shown) return;
    const int count = OccupiedPanels();
    if (count == 0) {
        // Nothing left to select: the selection waits, unseen, for the next order.
        selection_.await = Await::FirstPanel;
        outline_->hide();
        return;
    }
    if (selection_.await != Await::None) {
        SelectLine(selection_.await == Await::LastPanel ? count : 1, 0);
        return;
    }
    int panel = std::min(selection_.panel, count);
    for (int n = 1; n <= count; ++n) {
        if (board.Panels[n].OrderNumber == selection_.order) {
            panel = n;
            break;
        }
    }
    // A row past the panel's last line falls back to its last line.
    int row = selection_.row;
    while (row > 0 && !board.Panels[panel].Lines[row].Filled) --row;
    SelectLine(panel, row);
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
    return line->isVisible() ? line : nullptr;
}

TouchLabel* Tmain::SelectedMarker() const {
    if (SelectedPanel() == 0) return nullptr;
    TouchLabel* marker = panels[selection_.panel]->markers[selection_.row];
    return marker->isVisible() ? marker : nullptr;
}
