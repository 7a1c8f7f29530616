#pragma once

#include "NDTaskInfo.h"
#include "NDTransferInfo.h"
#include "NetworkParam.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

struct Notification;

// Starts uploads of directions 1 and 6, and resumes a folder upload by
// walking its local folder again: remote folders are made sure of, every file
// becomes a child task (direction 5) registered with the folder's record, and
// a pause of the folder task stops the walk before its next step.
class NDTransferTaskStart : public std::enable_shared_from_this<NDTransferTaskStart>
{
public:
    NDTransferTaskStart();
    ~NDTransferTaskStart();
    NDTransferTaskStart(const NDTransferTaskStart &) = delete;
    NDTransferTaskStart &operator=(const NDTransferTaskStart &) = delete;

    // Adds the request to the manager of its direction (1, or 6 with its sync
    // folder); the id of the added task, empty for other directions.
    QString transferTaskStart(const NDTransferInfo &transferInfo);
    // Walks a folder upload again on a background thread; taskId names the
    // folder's task (a sync request's own id changes with the folder's date).
    void resumeTransfer(const NDTransferInfo &transferInfo, const QString &taskId = QString());
    bool isRunning() const { return m_isRunning; }

    // Makes sure a remote folder exists; false when it neither exists nor
    // could be made.
    static bool createFolder(const NetworkParam &param, const QString &pathType, const QString &path,
                             const QString &from, const QString &prefixNeid);
    static NDTaskInfo convertTransferToTask(const NDTransferInfo &transferInfo, const QString &taskId);
    // Registers many child keys with a folder's record at once (empty and
    // already held keys are skipped), in linear time however many it holds.
    static void addSubFileHashes(NDTaskInfo &record, const QStringList &keys);

private:
    void addUploadSubFile();
    // One folder and, below it, its sub-folders; files become child requests.
    void doAddUploadSubFile(const QString &localPath, const QString &remotePath);
    void finishWalk();
    void taskChanged(const Notification &notification);

    QList<NDTransferInfo> m_subTaskWaitingArray;
    NDTransferInfo m_currentTransfer;
    QString m_taskId;
    NetworkParam m_networkParam;
    std::atomic<bool> m_isRunning{false};
};
