/*
 * Tells whether the caller is on the application object's thread and passes functions to that
 * thread through Qt's queued calls.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool servesEvents()
{
    return isMainThread() || QThread::currentThread()->loopLevel() > 0;
}

void runOnMain(std::function<void()> function)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        function();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

void runOnMainAndWait(const std::function<void()> &function)
{
    if (isMainThread()) {
        function();
        return;
    }
    // A blocking queued call to the caller's own thread would deadlock, hence the check above,
    // which also covers a missing application object.
    QMetaObject::invokeMethod(QCoreApplication::instance(), function, Qt::BlockingQueuedConnection);
}
