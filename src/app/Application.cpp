#include "app/Application.h"

#include "platform/Dialogs.h"

FornalhaApplication::FornalhaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool FornalhaApplication::notify(QObject* receiver, QEvent* event) {
    // Events of other threads' objects land here too: ShowErrorReport hands their text to the screen's thread.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}
