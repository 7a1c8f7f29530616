#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// Finds, fronts, creates and closes the application's windows by the class
// name of their controller, so that a class can keep one window at a time.
// It holds no list of windows: it asks the application each time. A window
// "of a class" is one whose widget class is that class or inherits it.
//
// Windows are made through a factory map from class name to maker, which each
// window class fills in once (registerWindowClass<T>()). Main thread only.
class KRWindowControl
{
public:
    using Factory = std::function<QWidget *()>;

    static void registerWindowClass(const QString &className, Factory factory);
    template <typename T>
    static void registerWindowClass()
    {
        registerWindowClass(QString::fromLatin1(T::staticMetaObject.className()), [] { return new T; });
    }
    static bool hasWindowClass(const QString &className);

    // The application's windows of the class (or a subclass), in its order,
    // hidden ones included; menus, pop-ups and windows closed on their way
    // to deletion are none. Empty for an empty class name.
    static QList<QPointer<QWidget>> windowsOfClass(const QString &className);
    // False for an empty class name.
    static bool isExsitedWindowController(const QString &className);
    // With isCloseSame, closes the class's windows first. The new window is
    // fronted, active, released when closed and answered; null, with nothing
    // closed, when the class has no maker.
    static QWidget *CreateWindowByClass(const QString &className, bool isCloseSame);
    // Closes the class's windows, releasing them; with an empty class name
    // closes every window except the tray's menus.
    static void removeWindowController(const QString &className = {});
    // Fronts every window of the class, centred on its screen when asked;
    // true when there was one.
    static bool ActiveWindowByClass(const QString &className, bool isCenter);
};
