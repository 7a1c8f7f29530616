#pragma once

#include "KRSyncDiskWinodwController.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SyncDisk.h"
#include "SyncDiskController.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskNotifications.h"

#include "../session/SignInTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A signed-in user with the local service as server and recorded alerts
// answered by `alertAnswer`; stored folders live under a temporary folder and
// are forgotten again at the end.
namespace SyncWindowTest {

struct Posted
{
    QString name;
    std::shared_ptr<SyncDisk> disk;
    int storedFolders = 0;   // how many folders were stored when it was posted
};

class Fixture : public SessionTest::Fixture
{
public:
    QTemporaryDir roots;
    int alertAnswer = 0;
    QList<Posted> posted;

    bool signIn()
    {
        if (!start() || !roots.isValid())
            return false;
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            alerts << request;
            return alertAnswer;
        });
        return passwordSignIn(QStringLiteral("alice")) == std::optional<bool>(true);
    }

    // A manual folder, so that nothing runs until a test starts it.
    std::shared_ptr<SyncDisk> storeFolder(const QString &name, qint32 state = SyncDiskStateWaiting)
    {
        service.makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/") + name);
        SyncDisk disk;
        disk.diskId = QStringLiteral("disk_") + QString(name).replace(QLatin1Char(' '), QLatin1Char('_'));
        disk.diskName = name;
        disk.diskPath = roots.filePath(name);
        disk.createTime = QStringLiteral("2026-12-12 10:00:00");
        disk.isAutoSync = false;
        disk.workingState = state;
        disk.romteEntry.path = QStringLiteral("/") + name;
        disk.romteEntry.path_type = QStringLiteral("ent");
        disk.romteEntry.isDir = QStringLiteral("1");
        disk.romteEntry.accessMode = 0x3ff;
        QDir().mkpath(disk.diskPath);
        // A manual folder is reported done as its queue is made; the tests
        // set their own states after that report.
        auto reported = std::make_shared<bool>(false);
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::stateChanged(), &reported, [reported, id = disk.diskId](const Notification &notice) {
            if (notice.object.value<SyncDisk>().diskId == id)
                *reported = true;
        });
        SyncDiskController::sharedSyncDiskController().addSyncDisk(disk);
        if (!QTest::qWaitFor([reported] { return *reported; }, 2000))
            QTest::qFail("the new folder's first state was never reported", __FILE__, __LINE__);
        NotificationCenter::defaultCenter().removeObserver(&reported);
        return std::make_shared<SyncDisk>(disk);
    }

    void record(const QStringList &names)
    {
        for (const QString &name : names)
            NotificationCenter::defaultCenter().addObserver(name, &posted, [this, name](const Notification &notice) {
                std::shared_ptr<SyncDisk> disk;
                if (notice.object.canConvert<std::shared_ptr<SyncDisk>>())
                    disk = notice.object.value<std::shared_ptr<SyncDisk>>();
                else if (notice.object.canConvert<SyncDisk>())
                    disk = std::make_shared<SyncDisk>(notice.object.value<SyncDisk>());
                posted << Posted{name, disk, int(SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql().size())};
            });
    }

    ~Fixture()
    {
        NotificationCenter::defaultCenter().removeObserver(&posted);
        SyncDiskController &controller = SyncDiskController::sharedSyncDiskController();
        for (const std::shared_ptr<SyncDisk> &disk : controller.loadSyncDisk())
            controller.deleteSyncDisk(*disk);
        signOut();
    }
};

} // namespace SyncWindowTest
