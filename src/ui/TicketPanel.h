#pragma once
#include "kitchen/BoardLayout.h"
#include "kitchen/BoardModel.h"

#include <QFrame>

#include <array>

class QLabel;
class QAbstractButton;
class TouchLabel;
class BevelBox;
class QPixmap;

// The integer a control carries for the handlers (order number or line id).
int Tag(const QObject* control);
void SetTag(QObject* control, int value);

// One ticket panel (P1 .. P20) with its header, six line rows and scroll buttons.
class TicketPanel : public QFrame {
    Q_OBJECT
public:
    TicketPanel(int number, QWidget* parent);

    int Number() const { return number_; }
    void ApplyLayout(const PanelLayout& layout);
    // Shows the panel's model, in the order position, clock and colour, place, up button, lines, down button.
    void Render(const OrderPanel& panel);

    QAbstractButton* closeButton;
    BevelBox* header;
    QLabel *time, *kind, *placeNumber;
    QAbstractButton *up, *down;
    std::array<TouchLabel*, LinesPerPanel> markers, descriptions;
    std::array<QLabel*, LinesPerPanel> quantities;

signals:
    void closeClicked(TicketPanel* panel);
    void descriptionClicked(TouchLabel* label);
    void markerClicked(TouchLabel* marker);
    void upClicked(int n);
    void downClicked(int n);

private:
    // The constructor's steps, in the order the controls are made (which sets their stacking).
    void SetUpFrame();
    void MakeCloseButton();
    void MakeHeader();
    void MakeLine(int j, const QPixmap& comment);
    void MakeScrollButtons();
    void RenderLine(int j, const OrderLine& line);
    // A touch on the close button, a description or a comment marker acts on the order and line that were
    // under the finger when it began: it is dropped when the panel shows another order (or the control
    // another line) by the time it ends, since the board refreshes every second.
    void TouchBegan(QObject* control);
    bool TouchStillValid(QObject* control);
    struct Touch {
        QObject* control = nullptr;
        int order = 0;
        int line = 0;
    };
    Touch touch_;
    int number_;
};
