/*
 * Sends exceptions caught during event delivery, and direct reports, to one process-wide sink, or
 * to a modal box while that sink is empty.
 */
#include "platform/Application.h"

#include <QMessageBox>

namespace {
ErrorReportSink& Sink() {
    static ErrorReportSink sink;
    return sink;
}
} // namespace

FornalhaApplication::FornalhaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool FornalhaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
    // Reached only after a throw: the event counts as not handled.
    return false;
}

void ShowErrorReport(const QString& text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    // Blocks in a nested event loop, so other events still pass through notify meanwhile.
    box.exec();
}

ErrorReportSink SetErrorReportSink(ErrorReportSink sink) {
    ErrorReportSink old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}
