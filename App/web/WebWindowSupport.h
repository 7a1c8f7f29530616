#pragma once

#include "Entry.h"
#include "NDUtilText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <optional>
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

// The item a page names by its record, an object of the item's attributes;
// nothing for anything else the page sends.
inline std::optional<Entry> entryOf(const QVariant &record)
{
    if (record.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return Entry::initWithAttributes(record);
}

// The page command "SetClipboard": the command's "text" goes to the
// clipboard; an empty text leaves the clipboard as it is.
inline void setClipboardFromPage(const QVariantMap &data)
{
    const QString text = data.value(QStringLiteral("text")).toString();
    if (NDUtil::IsEmpty(text))
        return;
    QGuiApplication::clipboard()->setText(text);
}
