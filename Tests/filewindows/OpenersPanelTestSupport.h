#pragma once

#include "../mainwindow/MainWindowTestSupport.h"

#include "LocalService.h"
#include "ServiceContext.h"
#include "NDNewSeverApi.h"
#include "NotificationCenter.h"
#include "SyncDisk.h"
#include "SyncDiskController.h"
#include "SyncDiskNotifications.h"
#include "Workspace.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

// The main window's fixture for its preview, openers, status bar and
// sync-folder panel: addresses handed to the browser are recorded instead of
// opened, the statistics beacons go to the local service, and sync folders
// are stored under a temporary folder and forgotten after each test.
namespace OpenersPanelTest {

// The signed-in user, who owns every item made here.
inline const QString Owner = MainWindowTest::User;

class Fixture : public MainWindowTest::Fixture
{
public:
    QList<QUrl> opened;
    QTemporaryDir roots;

    bool prepareAll()
    {
        if (!prepare() || !roots.isValid())
            return false;
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        m_endpoint = NDNewSeverApi::statisticsEndpoint();
        NDNewSeverApi::setStatisticsEndpoint(service.baseUrl() + QStringLiteral("/st.gif"));
        return true;
    }

    bool signInAll()
    {
        opened.clear();
        return signIn();
    }

    void finishAll()
    {
        SyncDiskController &controller = SyncDiskController::sharedSyncDiskController();
        for (const std::shared_ptr<SyncDisk> &disk : controller.loadSyncDisk())
            controller.deleteSyncDisk(*disk);
        finish();
    }

    ~Fixture()
    {
        Workspace::shared().setUrlOpener(nullptr);
        NDNewSeverApi::setStatisticsEndpoint(m_endpoint);
    }

    // The window at the root of the user's private space.
    MainWindowController *openPrivate()
    {
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(QStringLiteral("self"));
        return open();
    }

    Entry shown(const QString &name) const { return *window->entryModel()->entryAt(rowOf(name)); }

    qint64 userIdOf(const QString &slug)
    {
        const auto user = service.service().context().accounts.findForLogin(slug);
        return user ? user->id : 0;
    }

    bool lockAs(const QString &slug, const QString &space, const QString &path)
    {
        const qint64 neid = qint64(service.entry(Owner, space, path).value(QStringLiteral("neid")).toDouble());
        return service.service().context().tree.lock(neid, userIdOf(slug), 3600).ok();
    }

    // Addresses handed to the browser; an editing window opens its local copy too.
    QList<QUrl> webOpened() const
    {
        QList<QUrl> web;
        for (const QUrl &url : opened) {
            if (!url.isLocalFile())
                web << url;
        }
        return web;
    }

    // The local copy of a file that an editing window opened.
    std::optional<QUrl> openedCopy(const QString &name) const
    {
        for (const QUrl &url : opened) {
            if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral("nimbra/tmp/") + name))
                return url;
        }
        return std::nullopt;
    }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : alerts)
            texts << alert.informativeText;
        return texts;
    }

    // The labels ("ac") of the beacons that reached the service.
    QStringList beacons() const
    {
        QStringList labels;
        for (const RecordedRequest &beacon : service.requests(QStringLiteral("/st.gif")))
            labels << beacon.queryItem(QStringLiteral("ac"));
        return labels;
    }

    // A manual folder of the company space, so nothing runs until a test starts it.
    std::shared_ptr<SyncDisk> storeFolder(const QString &name, qint32 state = SyncDiskStateWaiting)
    {
        service.makeFolder(Owner, QStringLiteral("ent"), QStringLiteral("/") + name);
        SyncDisk disk;
        disk.diskId = QStringLiteral("disk_") + name;
        disk.diskName = name;
        disk.diskPath = roots.filePath(name);
        disk.createTime = QStringLiteral("2026-12-12 10:00:00");
        disk.isAutoSync = false;
        disk.workingState = state;
        disk.romteEntry.path = QStringLiteral("/") + name;
        disk.romteEntry.path_type = QStringLiteral("ent");
        disk.romteEntry.isDir = QStringLiteral("0");
        disk.romteEntry.accessMode = 0x3ff;
        QDir().mkpath(disk.diskPath);
        // A manual folder is reported as its queue is made; tests set their
        // own states after that report.
        auto reported = std::make_shared<bool>(false);
        NotificationCenter::defaultCenter().addObserver(
            SyncDiskNotice::stateChanged(), &reported, [reported, id = disk.diskId](const Notification &notice) {
                if (notice.object.value<SyncDisk>().diskId == id)
                    *reported = true;
            });
        SyncDiskController::sharedSyncDiskController().addSyncDisk(disk);
        if (!QTest::qWaitFor([reported] { return *reported; }, 2000))
            qWarning("the added sync folder reported no state");
        NotificationCenter::defaultCenter().removeObserver(&reported);
        return std::make_shared<SyncDisk>(disk);
    }

private:
    QString m_endpoint;
};

} // namespace OpenersPanelTest
