/*
 * Filters the whole application's events: each dialog that hides restarts a clock, and a press
 * arriving before the quiet time is over is swallowed and sets a flag. The flag, not the clock,
 * then decides about the moves and the release. Mouse and touch sequences have a flag each.
 */
#include "ui/TouchGuard.h"

#include "platform/Log.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

TouchGuard::TouchGuard(QObject* parent, std::chrono::milliseconds quiet) : QObject(parent), quiet_(quiet) {
    qApp->installEventFilter(this);
}

TouchGuard::~TouchGuard() {
    qApp->removeEventFilter(this);
}

// False until a dialog has closed for the first time, as the timer is still invalid. With 300 ms,
// 299 counts as quiet and 300 does not.
bool TouchGuard::InQuietTime() const {
    return sinceClose_.isValid() && sinceClose_.elapsed() < quiet_.count();
}

bool TouchGuard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Hide:
        // A dialog or message box of the monitor going off the screen (any of its windows that is a dialog).
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() && qobject_cast<QDialog*>(watched))
            sinceClose_.start();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (ignoringMouse_) return true;
        if (!InQuietTime()) return false;
        ignoringMouse_ = true;
        LogInfo(QStringLiteral("a touch %1 ms after a dialog closed was ignored").arg(sinceClose_.elapsed()));
        return true;
    case QEvent::MouseMove:
        return ignoringMouse_;
    // With 300 ms of quiet, a press at 290 ms and its release at 350 ms are both swallowed.
    case QEvent::MouseButtonRelease:
        if (!ignoringMouse_) return false;
        ignoringMouse_ = false;
        return true;
    case QEvent::TouchBegin:
        if (!InQuietTime()) return false;
        ignoringTouch_ = true;
        return true;
    case QEvent::TouchUpdate:
        return ignoringTouch_;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (!ignoringTouch_) return false;
        ignoringTouch_ = false;
        return true;
    default:
        return false;
    }
}
