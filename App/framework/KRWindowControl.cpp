#include "KRWindowControl.h"

#include "NBLog.h"

#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

QHash<QString, KRWindowControl::Factory> &factories()
{
    static QHash<QString, KRWindowControl::Factory> map;
    return map;
}

// Set on a window that the registry has closed for release: until the event
// loop deletes it, it is still among the application's widgets.
const char *const kReleased = "nimbraReleased";

// The application's windows in its order. Menus and other pop-ups belong to
// the tray or to a window and are no windows of their own here. Nor is a
// window that bypasses the window manager: on X11 the tray icon itself is such
// a top-level widget, embedded in the panel, and closing it with the windows
// would take the icon away while Qt still holds it.
QList<QPointer<QWidget>> openWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || qobject_cast<QMenu *>(widget))
            continue;
        if (widget->windowFlags().testFlag(Qt::BypassWindowManagerHint))
            continue;
        if (widget->property(kReleased).toBool())
            continue;
        windows.append(widget);
    }
    return windows;
}

bool isOfClass(const QWidget *window, const QString &className)
{
    return !className.isEmpty() && window->inherits(className.toLatin1().constData());
}

void centre(QWidget *window)
{
    if (const QScreen *screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace

void KRWindowControl::front(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget *KRWindowControl::openInto(QPointer<QWidget> held, const Opening &opening, const Factory &make)
{
    if (held && opening.instance == Instance::Single) {
        if (opening.front)
            front(held);
        return held;
    }
    if (held && opening.instance == Instance::Replace)
        held->close();
    QWidget *window = make();
    if (!window)
        return nullptr;
    if (opening.parent && window->parentWidget() != opening.parent)
        window->setParent(opening.parent, window->windowFlags() | Qt::Window);
    if (opening.deleteOnClose)
        window->setAttribute(Qt::WA_DeleteOnClose);
    if (opening.front)
        front(window);
    return window;
}

QWidget *KRWindowControl::open(const QString &className, const Opening &opening)
{
    const Factory factory = factories().value(className);
    if (!factory && (opening.instance != Instance::Single || !firstWindowOfClass(className))) {
        NBLogError(QStringLiteral("no window class %1").arg(className));
        return nullptr;
    }
    return openOfClass(className, opening, factory);
}

QWidget *KRWindowControl::openOfClass(const QString &className, const Opening &opening, const Factory &make)
{
    if (opening.instance == Instance::Single)
        return openInto(firstWindowOfClass(className), opening, make);
    if (opening.instance == Instance::Replace)
        removeWindowController(className);
    return openInto({}, opening, make);
}

void KRWindowControl::registerWindowClass(const QString &className, Factory factory)
{
    factories().insert(className, std::move(factory));
}

bool KRWindowControl::hasWindowClass(const QString &className)
{
    return factories().contains(className);
}

QList<QPointer<QWidget>> KRWindowControl::windowsOfClass(const QString &className)
{
    QList<QPointer<QWidget>> windows;
    for (const QPointer<QWidget> &window : openWindows()) {
        if (isOfClass(window, className))
            windows.append(window);
    }
    return windows;
}

bool KRWindowControl::isExsitedWindowController(const QString &className)
{
    return !windowsOfClass(className).isEmpty();
}

QPointer<QWidget> KRWindowControl::firstWindowOfClass(const QString &className)
{
    const QList<QPointer<QWidget>> windows = windowsOfClass(className);
    return windows.isEmpty() ? QPointer<QWidget>() : windows.first();
}

QWidget *KRWindowControl::CreateWindowByClass(const QString &className, bool isCloseSame)
{
    return open(className, {isCloseSame ? Instance::Replace : Instance::New});
}

void KRWindowControl::removeWindowController(const QString &className)
{
    // Guarded: closing one window may delete another.
    for (const QPointer<QWidget> &window : openWindows()) {
        if (!window || (!className.isEmpty() && !isOfClass(window, className)))
            continue;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setProperty(kReleased, true);
        window->close();
    }
}

bool KRWindowControl::ActiveWindowByClass(const QString &className, bool isCenter)
{
    bool found = false;
    for (const QPointer<QWidget> &window : openWindows()) {
        if (!window || !isOfClass(window, className))
            continue;
        if (isCenter)
            centre(window);
        front(window);
        found = true;
    }
    return found;
}
