#pragma once

#include "../session/SignInTestSupport.h"
#include "WebTestSupport.h"

#include "KRWindowControl.h"
#include "NDUtilText.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWidget>

// What the tests of the native login and second-factor windows share: the
// windows of a class, texts as the user sees them, and a stand-in for the
// main window that the success step opens by name.
namespace LoginWindowsTest {

template<typename T>
QList<T *> windowsOf()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<T *>(widget);
        if (window && window->isVisible())
            found.append(window);
    }
    return found;
}

inline QString text(const char *key)
{
    const QString shown = NDUtil::getLocalizedStringBy(QString::fromUtf8(key));
    return shown.isNull() ? QString::fromUtf8(key) : shown;
}

// The main window's place in the registry: counts how often it is made.
class MainWindowStandIn : public QWidget
{
public:
    static inline int made = 0;

    MainWindowStandIn() : QWidget(nullptr, Qt::Window) { ++made; }

    static void install()
    {
        made = 0;
        KRWindowControl::registerWindowClass(QStringLiteral("MainWindowController"),
                                             [] { return new MainWindowStandIn; });
    }
};

} // namespace LoginWindowsTest
