// What a sign-in starts and logout undoes: the transfer managers and the
// legacy task manager with the session's NetworkParam, the network watch, the
// one-time resume of the stored transfers, and the stop of everything at
// logout or quit. Everything here runs on the main thread.

#include "NDUserSession.h"

#include "AlertPresenter.h"
#include "Clock.h"
#include "NDServerTrust.h"
#include "NDTaskManager.h"
#include "NDTransferManager.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ResumeOnReconnect.h"
#include "SyncDiskController.h"

#include <QCoreApplication>
#include <QTimer>

namespace {


} // namespace

void NDUserSession::startEngines(const NetworkParam &param, bool resumeStoredTransfers)
{
    // The managers post "LOADTASK" once all have loaded their rows; only then
    // do the stored tasks have operations that can be resumed.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.removeObserver(this, Notice::loadTask());
    if (resumeStoredTransfers)
        center.addObserver(Notice::loadTask(), this, [this](const Notification &) { loadTask(); });

    setTaskManager(NDTaskManager::initWithNetworkParam(param));
    NDTransferManager::setNetworkParam(param);
    testDispatch_after();
    ResumeOnReconnect::shared().start();
}

void NDUserSession::testDispatch_after()
{
    // One single-shot timer, re-armed after each check: a check that shows the
    // modal alert delays the next one instead of letting ticks pile up.
    if (!m_networkWatch) {
        m_networkWatch = new QTimer(QCoreApplication::instance());
        m_networkWatch->setSingleShot(true);
        QObject::connect(m_networkWatch.data(), &QTimer::timeout, m_networkWatch.data(), [this] {
            isConnectNetwork();
            if (!sessionid().isEmpty())
                testDispatch_after();
        });
    }
    m_networkWatch->start(Clock::intervalMs(NetworkWatchIntervalMs));
}

void NDUserSession::stopNetworkWatch()
{
    if (m_networkWatch)
        m_networkWatch->stop();
    ResumeOnReconnect::shared().stop();
}

void NDUserSession::isConnectNetwork()
{
    const bool online = NDUtil::connectedToNetwork();
    ResumeOnReconnect::shared().networkChanged(online);
    if (online) {
        if (hasConnectFailTask())
            startConnectFailTask();
        m_networkFailCount = 0;
        return;
    }
    // One alert per run of failed checks.
    if (m_networkFailCount++ > 0)
        return;
    AlertRequest alert;
    alert.messageText = NDUtil::getLocalizedStringBy(QStringLiteral("Network Connection Error"));
    alert.informativeText = NDUtil::getLocalizedStringBy(QStringLiteral(""));
    alert.buttons = QStringList{NDUtil::getLocalizedStringBy(QStringLiteral("OK"))};
    alert.style = AlertRequest::Informational;
    AlertPresenter::shared().present(alert);
}

bool NDUserSession::hasConnectFailTask() const
{
    const std::shared_ptr<NDTaskManager> manager = taskManager();
    if (!manager)
        return false;
    const QList<std::shared_ptr<NDTask>> tasks = manager->getTaskArray();
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        if ((*it)->getTaskInfo().taskStat.task_state == 4)
            return true;
    }
    return false;
}

void NDUserSession::startConnectFailTask()
{
    const std::shared_ptr<NDTaskManager> manager = taskManager();
    if (!manager)
        return;
    const QList<std::shared_ptr<NDTask>> tasks = manager->getTaskArray();
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        const TaskStats stats = (*it)->getTaskInfo().taskStat;
        if (stats.task_state == 4)
            manager->startTask(stats.task_id);
    }
}

void NDUserSession::loadTask()
{
    if (m_tasksLoaded.exchange(true))
        return;
    // The download manager answers with the stored uploads and downloads.
    const QList<NDTaskInfo> stored = NDTransferManager::getTranferList(NDTransferDirectionDownload);
    for (const NDTaskInfo &task : stored) {
        // Rows in states 0 and 1 were loaded as paused; everything unfinished resumes.
        if (task.task_state() == NDTaskStateComplete || task.task_state() == NDTaskStateInstantDone)
            continue;
        NDTransferManager::resumeTransfer(task.taskId());
    }
}

void NDUserSession::logout()
{
    // Read while the user is still known: the sync database files its folders
    // under the signed-in user's id, which is cleared below.
    const QList<std::shared_ptr<SyncDisk>> folders = SyncDiskController::sharedSyncDiskController().loadSyncDisk();

    NotificationCenter::defaultCenter().post(Notice::logout());
    stopNetworkWatch();
    initBrowePathParameter();
    setSessionid(QString());
    setLoginUserinfo(std::nullopt);
    // The next user's region may have another file server.
    NDServerTrust::forgetRegionFileServer();
    stopLegacyEngine();
    NDTransferManager::pauseAllTransferTask();
    NotificationCenter::defaultCenter().removeObserver(this, Notice::loadTask());
    pauseSyncFolderTransfers(folders);
}

void NDUserSession::stopTransmission()
{
    stopNetworkWatch();
    stopLegacyEngine();
    NDTransferManager::pauseAllTransferTask();
    pauseSyncFolderTransfers(SyncDiskController::sharedSyncDiskController().loadSyncDisk());
}

void NDUserSession::stopLegacyEngine()
{
    if (const std::shared_ptr<NDTaskManager> manager = taskManager())
        manager->stopAllTasks();
    setTaskManager(nullptr);
    m_networkFailCount = 0;
    m_tasksLoaded = false;
}

void NDUserSession::pauseSyncFolderTransfers(const QList<std::shared_ptr<SyncDisk>> &folders)
{
    for (const std::shared_ptr<SyncDisk> &folder : folders)
        NDTransferManager::pauseAllTransferSyncDisk(folder);
}
