#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>

enum class WindowInstance {
    Single,    // front the window there is; make one only when there is none
    New,       // always another window
    Replace,   // close the window there is, then make a fresh one
};

// How a window is opened. Outside the opener's class so that its defaults
// can serve as the opener's default arguments.
struct WindowOpening {
    WindowInstance instance = WindowInstance::Single;
    // A window with a parent goes with it (sheets, detail windows).
    QWidget *parent = nullptr;
    bool deleteOnClose = true;
    // Shown, raised and activated; off where the caller sets the window up
    // first and fronts it itself.
    bool front = true;
};

// The one way the application makes, finds and fronts its windows.
//
// A window "of a class" is one whose widget class is that class or inherits
// it; lookups ask the application each time instead of keeping a list.
// Callers that own a window of their own keep a weak reference (QPointer) to
// it and hand it to open(): the opener fronts, replaces or adds to it, and the
// reference clears by itself when the window is released.
//
// Windows that are opened by class name are made through a factory map, which
// the application fills in once (registerWindowClass<T>()). Main thread only.
class KRWindowControl
{
public:
    using Factory = std::function<QWidget *()>;

    using Instance = WindowInstance;
    using Opening = WindowOpening;

    // Opens a window of T into the caller's weak reference, which answers it.
    // Without a live reference a Single opening makes a window; the reference
    // only ever names the caller's own window, never another of the class.
    template <typename T>
    static T *open(QPointer<T> &window, const Opening &opening = {}, const std::function<T *()> &make = {})
    {
        QPointer<QWidget> held = window.data();
        QWidget *opened = openInto(held, opening, makerOf<T>(make));
        window = static_cast<T *>(opened);
        return window.data();
    }
    // Opens the window of T that the process shares (a "share…" accessor's
    // window) into a reference the opener keeps for T.
    template <typename T>
    static T *openShared(const Opening &opening = {})
    {
        static QPointer<T> shared;
        return open(shared, opening);
    }
    // Opens a window of T without a reference of the caller's: a Single
    // opening fronts the first window of the class the application has, a
    // Replace one closes every window of the class.
    template <typename T>
    static T *open(const Opening &opening = {}, const std::function<T *()> &make = {})
    {
        return static_cast<T *>(
            openOfClass(QString::fromLatin1(T::staticMetaObject.className()), opening, makerOf<T>(make)));
    }
    // The same by class name, through the factory map; null, with nothing
    // closed, when the class has no maker and no window.
    static QWidget *open(const QString &className, const Opening &opening = {});

    static void registerWindowClass(const QString &className, Factory factory);
    template <typename T>
    static void registerWindowClass()
    {
        registerWindowClass(QString::fromLatin1(T::staticMetaObject.className()), [] { return new T; });
    }
    static bool hasWindowClass(const QString &className);

    // The application's windows of the class (or a subclass), in its order,
    // hidden ones included; menus, pop-ups, the tray icon's own window and
    // windows closed on their way to deletion are none. Empty for an empty class name.
    static QList<QPointer<QWidget>> windowsOfClass(const QString &className);
    // Null when there is none.
    static QPointer<QWidget> firstWindowOfClass(const QString &className);
    // The windows of a list kept by an owner that still exist, in its order.
    template <typename T>
    static QList<T *> stillOpen(const QList<QPointer<T>> &held)
    {
        QList<T *> open;
        for (const QPointer<T> &window : held) {
            if (window)
                open << window.data();
        }
        return open;
    }
    // Shows, raises and activates the window.
    static void front(QWidget *window);
    // False for an empty class name.
    static bool isExsitedWindowController(const QString &className);
    // With isCloseSame, closes the class's windows first. The new window is
    // fronted, active, released when closed and answered; null, with nothing
    // closed, when the class has no maker.
    static QWidget *CreateWindowByClass(const QString &className, bool isCloseSame);
    // Closes the class's windows, releasing them; with an empty class name
    // closes every window except the tray icon and its menus.
    static void removeWindowController(const QString &className = {});
    // Fronts every window of the class, centred on its screen when asked;
    // true when there was one.
    static bool ActiveWindowByClass(const QString &className, bool isCenter);

private:
    // The caller's maker, or T's default constructor; a class without one
    // needs a maker.
    template <typename T>
    static Factory makerOf(const std::function<T *()> &make)
    {
        return [make]() -> QWidget * {
            if (make)
                return make();
            if constexpr (std::is_default_constructible_v<T>)
                return new T;
            else
                return nullptr;
        };
    }
    static QWidget *openOfClass(const QString &className, const Opening &opening, const Factory &make);
    // `held` is the window there is (or null); answers the window opened.
    static QWidget *openInto(QPointer<QWidget> held, const Opening &opening, const Factory &make);
};
