/*
 * Turns the stream of reachability reports into one resume for each loss and return of the
 * network. start() subscribes, networkChanged() remembers a loss in m_wentOffline, and the next
 * reachable report clears it and resumes the unfinished transfers.
 */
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
    m_watching = true;
    // Reset ahead of the token check, so a repeated start() forgets an earlier loss without
    // subscribing twice.
    m_wentOffline = false;
    if (m_reachabilityToken)
        return;
    m_reachabilityToken = NDUtil::isNetWorkReachable(
        [](int status) { ResumeOnReconnect::shared().networkChanged(status != Reachability::NotReachable); });
}

void ResumeOnReconnect::stop()
{
    m_watching = false;
    if (!m_reachabilityToken)
        return;
    Reachability::shared().unsubscribe(m_reachabilityToken);
    // Zero stands for no subscription, which lets a later start() subscribe again.
    m_reachabilityToken = 0;
}

void ResumeOnReconnect::networkChanged(bool reachable)
{
    if (!m_watching)
        return;
    if (!reachable) {
        if (!m_wentOffline)
            NBLogWarning(QStringLiteral("the network is gone"));
        m_wentOffline = true;
        return;
    }
    if (!m_wentOffline)
        return;
    NBLogInfo(QStringLiteral("the network is back"));
    // Reports of lost, lost, back, back resume once: the first return clears the flag and the
    // second finds it unset.
    m_wentOffline = false;
    resumeUnfinished();
}

QStringList ResumeOnReconnect::tasksToResume(const QList<NDTaskInfo> &tasks)
{
    QStringList ids;
    for (const NDTaskInfo &task : tasks) {
        const qint32 state = task.task_state();
        if (state != NDTaskStateComplete && state != NDTaskStateInstantDone)
            ids << task.taskId();
    }
    return ids;
}

void ResumeOnReconnect::resumeUnfinished()
{
    const QStringList ids = tasksToResume(NDTransferManager::getTranferList(ListOfUploadsAndDownloads));
    for (const QString &id : ids)
        NDTransferManager::resumeTransfer(id);
    // Emitted even when the list is empty.
    Q_EMIT transfersResumed(ids);
}
