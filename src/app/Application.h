#pragma once
#include <QApplication>

// The application object. An exception that escapes an event handler is caught here and shown in an
// error box with the error's own text; the program keeps running. On X11 every window carries exactly its
// own title, an empty one included.
class FornalhaApplication : public QApplication {
    Q_OBJECT
public:
    FornalhaApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
