#pragma once

class QWidget;
class Tdm;
class TDataSet;

// At start-up, when sold-out products exist, asks whether to empty the sold-out list (and the messages).
// q_esgot is the main window's; it is read again before and after the question.
void SoldOutReset(Tdm& dm, TDataSet& q_esgot, QWidget* parent);

// Asks whether to empty every order, line, message, sold-out mark and blocked-order row, and does it on OK.
void DatabaseReset(Tdm& dm, QWidget* parent);
