#pragma once

#include "../session/SignInTestSupport.h"
#include "WebTestSupport.h"

#include "KRWindowControl.h"
#include "NDUtilText.h"
#include "SyncDiskController.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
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

// A sync folder of the user, stored but stopped, and the user signed out
// again: what a sign-in finds to start. Empty when the user could not sign in.
inline std::optional<SyncDisk> storeStoppedSyncFolder(SessionTest::Fixture &fixture, const QString &slug,
                                                      const QString &id, const QString &root)
{
    if (!fixture.webSignIn(slug).value_or(false))
        return std::nullopt;
    fixture.service.makeFolder(slug, QStringLiteral("ent"), QStringLiteral("/Kept"));
    SyncDisk disk;
    disk.diskId = id;
    disk.diskName = QStringLiteral("Kept");
    disk.diskPath = QDir(root).filePath(QStringLiteral("Kept"));
    disk.createTime = QStringLiteral("2026-12-12 10:00:00");
    disk.romteEntry.path = QStringLiteral("/Kept");
    disk.romteEntry.path_type = QStringLiteral("ent");
    disk.romteEntry.isDir = QStringLiteral("1");
    disk.romteEntry.accessMode = 0x3ff;
    QDir().mkpath(disk.diskPath);
    SyncDiskController &engine = SyncDiskController::sharedSyncDiskController();
    engine.addSyncDisk(disk);
    engine.stopAllSyncDisk();
    fixture.signOut();
    if (!engine.syncDiskQueueArray().isEmpty())
        return std::nullopt;
    return disk;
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
