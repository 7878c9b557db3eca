#pragma once
#include <functional>

class QWidget;

// The maintenance questions, opened without waiting; reply(true) runs once the cook chose to go on, reply(false)
// otherwise. The kitchen's actions ask them and do the work.
// At start-up, when sold-out products exist: whether to empty the sold-out list and the messages.
void AskSoldOutReset(QWidget* parent, std::function<void(bool)> reply);
// Whether to empty every order, line, message, sold-out mark and blocked-order row.
void AskDatabaseReset(QWidget* parent, std::function<void(bool)> reply);
