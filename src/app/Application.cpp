#include "app/Application.h"

#include "ui/Dialogs.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace {

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Qt's X11 window name is the title followed by the application's display name, or the program's name
// when the title is empty. The name the window manager shows (_NET_WM_NAME) is written again here with the
// title alone; the legacy WM_NAME that Qt writes already holds the title alone.
void WriteExactTitle(QWidget* window) {
    // Only the X11 platform itself (others, as offscreen, may offer the interface without a connection).
    if (QGuiApplication::platformName() != u"xcb"_qs) return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window->testAttribute(Qt::WA_WState_Created) || !window->windowHandle())
        return;
    xcb_connection_t* connection = x11->connection();
    static const xcb_atom_t netWmName = InternAtom(connection, "_NET_WM_NAME");
    static const xcb_atom_t utf8String = InternAtom(connection, "UTF8_STRING");
    if (netWmName == XCB_ATOM_NONE || utf8String == XCB_ATOM_NONE) return;
    const QByteArray title = window->windowHandle()->title().toUtf8();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), netWmName, utf8String, 8,
                        uint32_t(title.size()), title.constData());
    xcb_flush(connection);
}

} // namespace

FornalhaApplication::FornalhaApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The program's name is the window class and the desktop entry; it is never added to a window's title.
    setApplicationName(QStringLiteral("Fornalha"));
    setApplicationVersion(QStringLiteral(FORNALHA_VERSION));
    setDesktopFileName(QStringLiteral("fornalha"));
}

bool FornalhaApplication::notify(QObject* receiver, QEvent* event) {
    // Events of other threads' objects land here too: ShowErrorReport hands their text to the screen's thread.
    try {
        // A window is created before its show event and mapped after it; a new title reaches the platform
        // before its change event. The handler may delete the window: it is looked at only if it is still there.
        const QEvent::Type type = event->type();
        QPointer<QWidget> window;
        if (type == QEvent::Show || type == QEvent::WindowTitleChange) {
            auto* widget = qobject_cast<QWidget*>(receiver);
            if (widget && widget->isWindow()) window = widget;
        }
        const bool handled = QApplication::notify(receiver, event);
        if (window) WriteExactTitle(window);
        return handled;
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}
