/*
 * Gives the sync window tests a signed-in session and a way to work a create window's tree. A test
 * starts a Session, sets the folders the chooser is to answer with, and picks remote folders
 * through Tree by paths such as "ent:/A/B". Session clears up the shared controllers when it is
 * destroyed, and removeStoredFolders() does a smaller reset without signing out.
 */
#pragma once

#include "CreateSyncFolderWindowController.h"
#include "DataSource.h"
#include "FileChooserPresenter.h"
#include "FileSystemItem.h"
#include "NDUserSession.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "SyncDiskController.h"
#include "SyncDiskDatabaseManager.h"

#include "../session/SignInTestSupport.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

// What the sync windows' tests share: alice signed in against the local
// service with the sync engine running, recorded alerts, a folder chooser
// that answers what the test says, and a create window's tree driven like a
// user would (expand, select).
namespace SyncWindowsTest {

inline const QString Alice = QStringLiteral("alice");

// Falls back to the key when there is no text for it, so comparisons still have something to
// match.
inline QString localized(const QString &key)
{
    const QString text = NDUtil::getLocalizedStringBy(key);
    return text.isNull() ? key : text;
}

// Creates missing parent folders and replaces existing content. A folder that could not be made
// shows up as a failed open.
inline bool writeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

class Session
{
public:
    SessionTest::Fixture fixture;
    // Read each time the chooser is asked, so set it before the action that opens the chooser.
    QStringList chosenFolders;   // the folder chooser's next answer

    // A sign-in without a result fails here just like a refused one. The presenter captures this,
    // so the Session must stay where it is afterwards.
    bool start()
    {
        if (!fixture.start() || fixture.passwordSignIn(Alice) != std::optional<bool>(true))
            return false;
        FileChooserPresenter::shared().setPresenter([this](const FileChooserRequest &) { return chosenFolders; });
        return true;
    }

    // The chooser's lambda points at this object and goes first; the folders are deleted while
    // alice is still signed in.
    ~Session()
    {
        FileChooserPresenter::shared().setPresenter({});
        for (const SyncDisk &folder : SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql())
            SyncDiskController::sharedSyncDiskController().deleteSyncDisk(folder);
        fixture.signOut();
    }

    LocalServiceHarness &service() { return fixture.service; }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : fixture.alerts)
            texts << alert.informativeText;
        return texts;
    }

    // Looks through all alerts kept so far, so an equal one from before the action ends the wait
    // at once.
    bool waitForAlert(const QString &key)
    {
        return QTest::qWaitFor([&] { return alertTexts().contains(localized(key)); }, 15000);
    }

    static QList<SyncDisk> stored() { return SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql(); }

    void removeStoredFolders()
    {
        for (const SyncDisk &folder : stored())
            SyncDiskController::sharedSyncDiskController().deleteSyncDisk(folder);
        // Cleared after the deletions, so that alerts and requests they cause are dropped too.
        fixture.alerts.clear();
        service().clearFaults();
        service().clearRequests();
    }
};

// A create window's tree: its roots, and rows opened and chosen by name.
struct Tree
{
    // Borrowed: the window has to outlive the Tree.
    CreateSyncFolderWindowController *window;

    DataSource *source() const { return window->dataSource(); }

    bool rootsLoaded() const
    {
        return QTest::qWaitFor([this] { return source()->rowCount() > 0; }, 10000);
    }

    QModelIndex root(const QString &space) const
    {
        for (int row = 0; row < source()->rowCount(); ++row) {
            const QModelIndex index = source()->index(row, 0);
            if (source()->itemForIndex(index)->path_type() == space)
                return index;
        }
        return {};
    }

    QStringList rootSpaces() const
    {
        QStringList spaces;
        for (int row = 0; row < source()->rowCount(); ++row)
            spaces << source()->itemForIndex(source()->index(row, 0))->path_type();
        return spaces;
    }

    // The signal's second argument says whether the listing worked, so a failed listing gives
    // false as a timeout does. find() calls this only for rows without children.
    bool open(const QModelIndex &index) const
    {
        QSignalSpy listed(source(), &DataSource::childrenListed);
        window->syncOutlineView()->expand(index);
        return listed.wait(10000) && listed.first().at(1).toBool();
    }

    // "ent:/A/B": opens the rows above it; an invalid index when missing.
    QModelIndex find(const QString &where) const
    {
        // "ent:/A/B" gives the root "ent" and the names A and B; the empty part before the first
        // slash is skipped. The root and A are opened if needed, B is not. "ent:/" gives the root
        // itself.
        const QStringList parts = where.split(QLatin1Char(':'));
        QModelIndex index = root(parts.first());
        for (const QString &name : parts.last().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!index.isValid() || (source()->rowCount(index) == 0 && !open(index)))
                return {};
            QModelIndex found;
            for (int row = 0; row < source()->rowCount(index); ++row) {
                // Compares the last part of the full path, not the text shown in the row.
                if (source()->index(row, 0, index).data(DataSource::FullPathRole).toString().section(QLatin1Char('/'), -1) == name)
                    found = source()->index(row, 0, index);
            }
            index = found;
        }
        return index;
    }

    bool select(const QString &where) const
    {
        // root() looks only at rows already there, so the roots have to be loaded first.
        if (!rootsLoaded())
            return false;
        const QModelIndex index = find(where);
        if (!index.isValid())
            return false;
        window->syncOutlineView()->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
};

} // namespace SyncWindowsTest
