#pragma once
#include <functional>

class QWidget;
class DatabaseThread;

// At start-up, when sold-out products exist, asks (without waiting) whether to empty the sold-out list and the
// messages. The board's q_esgot is read before the question and again after emptying. Statements run on the
// database thread; a failing one is reported. finished runs once it is all over.
void SoldOutReset(DatabaseThread& db, QWidget* parent, std::function<void()> finished = {});

// Asks whether to empty every order, line, message, sold-out mark and blocked-order row, and does it on OK.
void DatabaseReset(DatabaseThread& db, QWidget* parent, std::function<void()> finished = {});
