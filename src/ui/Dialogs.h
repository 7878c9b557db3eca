#pragma once
#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>

// Shows a window modally without an event loop of its own: the program's other windows take no input while
// it is open and the caller goes on at once; its answer comes through the window's signals. Nothing opened
// from a database answer may wait inside that answer.
void ShowModal(QWidget* window);

// A message box with one OK button, shown modally without waiting (ShowModal) and destroyed once closed.
// A box of the same name and text that is still open is not opened again: that one is returned. Each box opened
// leaves its caption and text in the log, quoted values scrubbed (ScrubQuotedValues).
QMessageBox* ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text, const QString& name,
                            QWidget* parent = nullptr);

// A question box with the second button preselected (and taken when the box is closed without a choice);
// answered(button chosen) runs once it is closed. Logged as ShowMessageBox's boxes are.
void AskQuestion(QWidget* parent, const QString& name, const QString& caption, const QString& text,
                 QMessageBox::StandardButton first, QMessageBox::StandardButton second,
                 std::function<void(QMessageBox::StandardButton)> answered);

// While the monitor stops, no box opens: ShowMessageBox and ShowErrorReport only log (and return nullptr), and
// a question is answered at once with its second button. Screen's thread only.
void SetBoxesLogOnly(bool logOnly);
bool BoxesLogOnly();

// The generic error report: an error box with the text (tests can replace how it is shown), opened without
// waiting for it; the same text still open is not shown twice. From any thread: off the screen's thread the
// text is handed to it. Returns the box, or nullptr when a sink took the text or it was handed over.
QMessageBox* ShowErrorReport(const QString& text);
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
