#include "ResumeOnReconnect.h"

#include "NBLog.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDUtilWeb.h"
#include "Reachability.h"

namespace {

// Asked of the download manager, it answers with every stored upload and download.
constexpr qint32 ListOfUploadsAndDownloads = 2;

} // namespace

ResumeOnReconnect &ResumeOnReconnect::shared()
{
    static ResumeOnReconnect resume;
    return resume;
}

void ResumeOnReconnect::start()
{
    if (m_token)
        return;
    m_token = NDUtil::isNetWorkReachable([this](int status) { networkChanged(status); });
}

void ResumeOnReconnect::stop()
{
    if (!m_token)
        return;
    Reachability::shared().unsubscribe(m_token);
    m_token = 0;
}

void ResumeOnReconnect::networkChanged(int status)
{
    if (status == Reachability::NotReachable) {
        NBLogWarning(QStringLiteral("the network is gone"));
        m_wentOffline = true;
        return;
    }
    NBLogInfo(QStringLiteral("the network is back"));
    if (!m_wentOffline)
        return;
    m_wentOffline = false;
    resumeUnfinished();
}

QStringList ResumeOnReconnect::tasksToResume(const QList<NDTaskInfo> &tasks)
{
    QStringList ids;
    for (const NDTaskInfo &task : tasks) {
        if (task.task_state() != NDTaskStateComplete)
            ids << task.taskId();
    }
    return ids;
}

void ResumeOnReconnect::resumeUnfinished()
{
    const QStringList ids = tasksToResume(NDTransferManager::getTranferList(ListOfUploadsAndDownloads));
    for (const QString &id : ids)
        NDTransferManager::resumeTransfer(id);
    Q_EMIT transfersResumed(ids);
}
