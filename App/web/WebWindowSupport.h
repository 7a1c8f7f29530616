#pragma once

#include "NDUtilText.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <utility>

// What a web window may be asked to show by a page or the server: a web
// address. Anything else (a local file, the engine's own pages, a page's
// source) would let a page read what it must not, or show it with the
// rights of the application's own pages.
inline bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

// Runs a notification's work for a window on the window's thread: at once when
// posted there, so that it sees the state of the moment of the post (a logout
// posts before it forgets the user), else queued, and then only while the
// window lives.
template<typename Work>
void onWindowThread(QObject *window, Work &&work)
{
    if (QThread::currentThread() == window->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(window, std::forward<Work>(work), Qt::QueuedConnection);
}
