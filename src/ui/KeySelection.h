#pragma once
#include "kitchen/BoardModel.h"
#include "ui/KeyMap.h"
#include "kitchen/ChosenAction.h"
#include "ui/KeyTarget.h"

#include <QObject>

class QTimer;
class SelectionOutline;
class TicketPanel;
class TouchLabel;

// The board worked from a keyboard or bump bar: a selected line, moved and acted on by keys. Every action by key
// runs the same handler of the board that a touch runs, with the same guards. It watches the application's
// events: the board's keys, also from a comment viewer a window manager made active, and a touch on the board,
// which hides the selection.
class KeySelection : public QObject {
    Q_OBJECT
public:
    explicit KeySelection(const KeyTarget& board);
    ~KeySelection() override;

    void SetKeyMap(KeyMap keys) { keys_ = std::move(keys); }
    const KeyMap& Keys() const { return keys_; }
    // The selected line: its panel (0 while no selection shows) and its row on the panel.
    int SelectedPanel() const { return shown_ && await_ == Await::None ? panel_ : 0; }
    int SelectedRow() const { return row_; }
    // After a refresh: the selection follows its line wherever the page now shows it, or goes when the page no
    // longer shows it; what a key asked for is shown once a refresh of the page and lines asked for arrives.
    void Follow(const OrderBoard& shown);
    void Hide();

    // Keys act once start-up has connected.
    void SetActive(bool active) { active_ = active; }
    // A selection goes after this long without a key.
    static constexpr int kTimeoutMs = 60000;

signals:
    // What a key asks the board to do, as the touch of the same control would.
    void pageBack();
    void pageOn();
    void scrollUp(int panel);
    void scrollDown(int panel);
    void recall();
    // NoAction opens the chooser.
    void lineAction(TouchLabel* line, ChosenActionCode action);
    void openComment(TouchLabel* marker);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What a key asked the next refresh to show: the first or last panel of another page, or the next or previous
    // lines of a panel.
    enum class Await { None, FirstPanel, LastPanel, LinesBelow, LinesAbove };

    void KeyPressed(BoardKey key, bool repeated);
    // The keys that need no line: pages, recall, comments. True when the key was one of them.
    bool LinelessKey(BoardKey key);
    void Move(BoardKey key);
    void MoveLine(BoardKey key);
    void Select(int panel, int row);
    void AwaitRefresh(Await which);
    // The comment key: closes the newest comment viewer open, else opens the selected line's.
    void CommentKey();
    void PlaceOutline();
    int OccupiedPanels() const;
    int PanelOfOrder(qint32 order) const;
    // The selected line's description and comment marker, when the panel shows them.
    TouchLabel* SelectedDescription() const;
    TouchLabel* SelectedMarker() const;

    TicketPanel* Panel(int n) const { return (*board_.panels)[n]; }
    const OrderBoard& Board() const { return *board_.board; }
    QWidget* Window() const { return board_.window; }

    KeyTarget board_;
    bool active_ = false;
    KeyMap keys_;
    bool shown_ = false;
    int panel_ = 0;
    int row_ = 0;
    qint32 order_ = 0;
    qint32 line_ = 0;
    Await await_ = Await::None;
    SelectionOutline* outline_ = nullptr;
    QTimer* timeout_ = nullptr;
};
