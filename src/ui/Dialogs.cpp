#include "ui/Dialogs.h"

#include "platform/Log.h"
#include "translation/LanguagePacks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace {
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}
ErrorReportSink& Sink() {
    static ErrorReportSink sink;
    return sink;
}

bool OnScreenThread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

const char* const kBoxKey = "fornalhaBoxKey";

bool gBoxesLogOnly = false;

LogLevel LevelOf(QMessageBox::Icon icon) {
    if (icon == QMessageBox::Critical) return LogLevel::Error;
    if (icon == QMessageBox::Warning) return LogLevel::Warning;
    return LogLevel::Info;
}

// A window whose language step failed reports it in the generic error report, as every other error of the
// screens: set while the program loads, before any window is made. The box and its sink live here, so every
// program that can show the report has this file linked in.
[[maybe_unused]] const bool kLanguageStepReported = [] {
    SetLanguageStepReport([](const QString& text) { ShowErrorReport(text); });
    return true;
}();
} // namespace

void ShowModal(QWidget* window) {
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->activateWindow();
}

QMessageBox* ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text, const QString& name,
                            QWidget* parent) {
    const QString key = name + u'\n' + text;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<QMessageBox*>(top);
        if (open && open->isVisible() && open->property(kBoxKey).toString() == key) return open;
    }
    // Each box opened leaves its text in the log: the station's keeper sees what the cook saw.
    // Driver and server texts may quote values of rows: the log gets them without (the box shows them).
    if (gBoxesLogOnly) {
        Log(LevelOf(icon), u"not shown while stopping: \""_qs + caption + u"\": "_qs + ScrubQuotedValues(text));
        return nullptr;
    }
    Log(LevelOf(icon), u"box \""_qs + caption + u"\": "_qs + ScrubQuotedValues(text));
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setProperty(kBoxKey, key);
    box->setAttribute(Qt::WA_DeleteOnClose);
    ShowModal(box);
    return box;
}

void AskQuestion(QWidget* parent, const QString& name, const QString& caption, const QString& text,
                 QMessageBox::StandardButton first, QMessageBox::StandardButton second,
                 std::function<void(QMessageBox::StandardButton)> answered) {
    if (gBoxesLogOnly) {
        Log(LogLevel::Info, u"not asked while stopping: \""_qs + caption + u"\": "_qs + ScrubQuotedValues(text));
        if (answered) answered(second);
        return;
    }
    Log(LogLevel::Info, u"box \""_qs + caption + u"\": "_qs + ScrubQuotedValues(text));
    auto* box = new QMessageBox(QMessageBox::Question, caption, text, first | second, parent);
    box->setObjectName(name);
    box->setDefaultButton(second);
    box->setEscapeButton(second);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, second, answered = std::move(answered)] {
        QAbstractButton* clicked = box->clickedButton();
        const QMessageBox::StandardButton chosen = clicked ? box->standardButton(clicked) : second;
        if (answered) answered(chosen == QMessageBox::NoButton ? second : chosen);
    });
    ShowModal(box);
}

QMessageBox* ShowErrorReport(const QString& text) {
    if (!OnScreenThread()) {
        // A widget belongs to the screen's thread: the text goes there.
        if (qApp)
            QMetaObject::invokeMethod(
                qApp, [text] { ShowErrorReport(text); }, Qt::QueuedConnection);
        return nullptr;
    }
    ErrorReportSink sink;
    {
        std::lock_guard<std::mutex> hold(SinkLock());
        sink = Sink();
    }
    if (sink) {
        sink(text);
        return nullptr;
    }
    return ShowMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(), text, u"ErrorReportBox"_qs);
}

void SetBoxesLogOnly(bool logOnly) {
    gBoxesLogOnly = logOnly;
}

bool BoxesLogOnly() {
    return gBoxesLogOnly;
}

ErrorReportSink SetErrorReportSink(ErrorReportSink sink) {
    std::lock_guard<std::mutex> hold(SinkLock());
    ErrorReportSink old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}
