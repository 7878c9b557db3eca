#pragma once
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

// The application object. An exception that escapes an event handler is caught here and shown in an
// error box with the error's own text; the program keeps running.
class FornalhaApplication : public QApplication {
    Q_OBJECT
public:
    FornalhaApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The generic error report: an error box with the text (tests can replace how it is shown).
void ShowErrorReport(const QString& text);
using ErrorReportSink = std::function<void(const QString&)>;
// Replaces the box with another sink; returns the previous one. An empty sink restores the box.
ErrorReportSink SetErrorReportSink(ErrorReportSink sink);

// Runs a handler and sends what it throws to the generic error report (for code called outside notify).
template <typename F> void RunReportingErrors(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
}
