#pragma once
#include "kitchen/ChosenAction.h"
#include "kitchen/Recall.h"
#include "kitchen/TicketPrinter.h"

#include <QString>

#include <optional>
#include <vector>

class Tdm;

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

// Whether the action prints a kitchen ticket before its status is written ("Linha pronta", "Pedido completo").
bool ActionPrintsTicket(ChosenActionCode action);

// The rows of a ticket-printing action's ticket: the line ticket for "Linha pronta", the order ticket for
// "Pedido completo".
TicketRows ReadActionTicketRows(ChosenActionCode action, const ActionSubject& subject, Tdm& dm);

// Writes what a chosen action that prints no ticket changes in the database. Statement failures are raised.
// "Eliminar linha" and "Eliminar todo o pedido" read the statuses of the lines they write first, in the same
// transaction, and return the lines that were not eliminated already (Written 5), so the action can be taken
// back; a sold-out mark returns nothing.
std::vector<LineChange> WriteActionStatus(ChosenActionCode action, const ActionSubject& subject, Tdm& dm);

// Once a ticket has been taken by the printer: makes ready every line the ticket was read from, in one
// transaction. A line whose status changed since it was read (eliminated at another monitor, cancelled at the
// point of sale) keeps it, and a line added to the order meanwhile was not on the ticket and is left alone.
// Returns the lines it made ready (Written 1) with the status each had before; a line that was ready already
// is not among them.
std::vector<LineChange> MarkTicketLinesReady(const TicketRows& rows, Tdm& dm);

// Deletes an order with all its lines (every centre) and its blocked-order rows, in one transaction.
void CloseOrder(Tdm& dm, qint32 orderNumber);
