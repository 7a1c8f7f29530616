// Runs one two-way sync folder in a process of its own, so that a test can
// kill it in the middle of its work and start it again with the same HOME.
//
//   sync-restart-helper SERVER USER PASSWORD LOCAL REMOTE NEID CLOCKSCALE
//       signs in with the password, stores the folder (local root LOCAL, the
//       user's own folder REMOTE with id NEID) unless it is stored already,
//       has the sync controller load the folder queues as the sign-in window
//       does, prints "LOADED" and then "STATE <n>" at every state the folder
//       posts, until it is killed. CLOCKSCALE shortens the documented pauses.
#include "Clock.h"
#include "NDConfig.h"
#include "NDDatabase.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"
#include "SyncDiskController.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskNotifications.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

namespace {

const QString FolderId = QStringLiteral("RESTART-FOLDER");

void say(const QString &line)
{
    QTextStream out(stdout);
    out << line << Qt::endl;
}

bool useServer(const QString &server)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(server);
    config->setLang(QStringLiteral("2"));
    return NDConfig::saveConfigInfo(*config);
}

SyncDisk folder(const QString &local, const QString &remote, const QString &neid)
{
    SyncDisk disk;
    disk.diskId = FolderId;
    disk.diskPath = local;
    disk.diskName = QDir(local).dirName();
    disk.createTime = QStringLiteral("2026-12-12 10:00:00");
    disk.romteEntry.path = remote;
    disk.romteEntry.path_type = QStringLiteral("self");
    disk.romteEntry.neid = neid;
    disk.romteEntry.isDir = QStringLiteral("1");
    disk.syncType = SyncDiskTypeBothWays;
    disk.isAutoSync = true;
    disk.workingState = SyncDiskStateWaiting;
    return disk;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 8 || !useServer(args.at(1)))
        return 2;
    Clock::setScale(args.at(7).toDouble());
    NDDatabase().createDatabase();

    int observer = 0;
    NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::stateChanged(), &observer, [](const Notification &n) {
        const SyncDisk disk = n.object.value<SyncDisk>();
        if (disk.diskId == FolderId)
            say(QStringLiteral("STATE %1").arg(disk.workingState));
    });
    const SyncDisk disk = folder(args.at(4), args.at(5), args.at(6));
    NDUserSession::shareUserSession()->loginWithUsername(args.at(2), args.at(3), true, true, [disk](const bool &signedIn) {
        if (!signedIn) {
            say(QStringLiteral("SIGN-IN FAILED"));
            QCoreApplication::exit(2);
            return;
        }
        SyncDiskController &controller = SyncDiskController::sharedSyncDiskController();
        if (!SyncDiskDatabaseManager::sharedManager().slelectSyncDisk(FolderId))
            controller.addSyncDisk(disk);
        QTimer::singleShot(0, [] {
            SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue();
            say(QStringLiteral("LOADED"));
        });
    });
    return app.exec();
}
