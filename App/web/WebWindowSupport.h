#pragma once

#include "NDUtilText.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <utility>

// A text of the string tables; the key itself when the configuration selects
// no language, so that no control is ever left blank.
inline QString webWindowText(const char *key)
{
    const QString text = NDUtil::getLocalizedStringBy(QString::fromUtf8(key));
    return text.isNull() ? QString::fromUtf8(key) : text;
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
