#include "WindowFocus.h"

#include <QGuiApplication>
#include <QWindow>

void whenAWindowGetsFocus(QObject *context, std::function<void()> run)
{
    // Focus leaving the application reports no window: nothing came back.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, context, [run = std::move(run)](QWindow *window) {
        if (window)
            run();
    });
}
