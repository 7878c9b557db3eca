#pragma once
#include <QString>
#include <optional>

class Tdm;
class TicketPrinter;

// The action a cook chose in the chooser; any other value does nothing.
enum ChosenActionCode : int {
    NoAction = 0,
    LineReady = 1,
    DeleteLine = 2,
    DeleteOrder = 3,
    ProductSoldOut = 4,
    OrderComplete = 5,
};

// What an action works on, read from the touched line's row before the chooser opens and kept unchanged.
struct ActionSubject {
    qint32 LineId = 0;
    qint32 OrderNumber = 0;
    qint32 ProductCode = 0;
    QString QuantityText;
    QString Description;
};

// Reads the line through q_obs; nothing when the line no longer exists. No result stays open.
std::optional<ActionSubject> ReadActionSubject(Tdm& dm, qint32 lineId);

// Carries out the chosen action. A ticket comes first and the status only after it; when the ticket output
// cannot be opened the status is left alone. Statement and write failures are raised.
void CarryOutAction(int action, const ActionSubject& subject, Tdm& dm, TicketPrinter& printer);

// Deletes an order with all its lines (every centre) and its blocked-order rows.
void CloseOrder(Tdm& dm, qint32 orderNumber);
