/*
 * Runs whole transfers through NDTransferManager and follows them by the notifications it causes.
 * A Recorder has to exist before signInManagers, which counts the "LOADTASK" notifications it has
 * seen. After that a test hands over requests and polls the recorder in waitForEnd, while
 * storedRow shows what the database holds. forgetEverything comes last, while the same user is
 * still signed in.
 */
#pragma once

#include "EngineTestSupport.h"
#include "MainThread.h"
#include "NDDownloadTableOperation.h"
#include "NDSubTaskDB.h"
#include "NDTransferManager.h"
#include "NotificationCenter.h"

#include <QSet>

// What the transfer managers tests share: signing the managers in against
// the service, and a recorder of "TASK_STATE_CHANGED" and "LOADTASK".
namespace ManagerTest {

struct Posted
{
    NDTaskInfo task;
    bool onMainThread = false;
};

class Recorder
{
public:
    // Both observers are registered under this object, so the single removeObserver call in the
    // destructor takes them both off. That has to happen before the members go, since the
    // callbacks use them.
    Recorder()
    {
        NotificationCenter &center = NotificationCenter::defaultCenter();
        center.addObserver(QStringLiteral("TASK_STATE_CHANGED"), this, [this](const Notification &n) {
            std::lock_guard lock(m_mutex);
            // The thread check runs inside the callback, so it records the thread on which the
            // notification was delivered.
            m_posted << Posted{n.object.value<NDTaskInfo>(), isMainThread()};
        });
        center.addObserver(QStringLiteral("LOADTASK"), this, [this](const Notification &) {
            std::lock_guard lock(m_mutex);
            ++m_loadTask;
        });
    }
    ~Recorder() { NotificationCenter::defaultCenter().removeObserver(this); }

    QList<Posted> posted(const QString &taskId) const
    {
        std::lock_guard lock(m_mutex);
        QList<Posted> list;
        for (const Posted &p : m_posted) {
            if (p.task.taskId() == taskId)
                list << p;
        }
        return list;
    }
    int count(const QString &taskId, qint32 state) const
    {
        // Works on the copy from posted(), which takes the lock itself; locking here as well would
        // deadlock.
        int n = 0;
        for (const Posted &p : posted(taskId))
            n += p.task.task_state() == state ? 1 : 0;
        return n;
    }
    // Also true when nothing was posted, so it says something only together with a check that
    // notifications came.
    bool allOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        for (const Posted &p : m_posted) {
            if (!p.onMainThread)
                return false;
        }
        return true;
    }
    int loadTask() const
    {
        std::lock_guard lock(m_mutex);
        return m_loadTask;
    }

private:
    mutable std::mutex m_mutex;
    QList<Posted> m_posted;
    int m_loadTask = 0;
};

// Hands the service to every manager and waits until all have loaded.
inline bool signInManagers(const NetworkParam &param, Recorder &recorder)
{
    // Taken before the parameters are set: a quick load would otherwise already be in the count,
    // and the wait would run its full 10 seconds and fail. One further "LOADTASK" ends the wait,
    // so a recorder can be used for several sign-ins.
    const int before = recorder.loadTask();
    NDTransferManager::setNetworkParam(param);
    QElapsedTimer timer;
    timer.start();
    while (recorder.loadTask() == before && timer.elapsed() < 10000)
        QTest::qWait(5);
    return recorder.loadTask() > before;
}

inline std::optional<NDTaskInfo> storedRow(const QString &taskId)
{
    return NDTransferManager::getTaskFromDBByTaskid(taskId);
}

// Waits until the task was posted in state 4 or 5; returns the last posted record.
inline std::optional<NDTaskInfo> waitForEnd(const Recorder &recorder, const QString &taskId, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QList<Posted> posted = recorder.posted(taskId);
        // The search runs from the oldest record, so the first end posted for this id is returned.
        // The recorder keeps its history, and a task run again under the same id would match its
        // earlier end at once.
        for (const Posted &p : posted) {
            if (p.task.task_state() == NDTaskStateComplete || p.task.task_state() == NDTaskStateError)
                return p.task;
        }
        QTest::qWait(10);
    }
    return std::nullopt;
}

// Unlike EngineTest::downloadRecord, the request names no size.
inline NDTransferInfo downloadRequest(const QString &remotePath, const QString &target, bool isDir = false)
{
    NDTransferInfo request;
    request.setDirection(NDTransferDirectionDownload);
    request.setPath(remotePath);
    request.setPath_type(QStringLiteral("self"));
    request.setDownloadPath(target);
    request.setIsDir(isDir);
    return request;
}

inline NDTransferInfo uploadRequest(const QString &localPath, const QString &remotePath, bool isDir = false)
{
    NDTransferInfo request;
    request.setDirection(NDTransferDirectionUpload);
    request.setLocalPath(localPath);
    request.setPath(remotePath);
    request.setPath_type(QStringLiteral("self"));
    request.setIsDir(isDir);
    return request;
}

// Every file below a folder, as relative path -> content.
inline QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Hidden files are included, so leftovers with a leading dot show up in a comparison. Folders
    // are not listed, so an empty one leaves no trace.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys let trees below two different roots be compared directly.
        files.insert(QDir(root).relativeFilePath(path), EngineTest::readFile(path));
    }
    return files;
}

// Leaves the shared stores as a test class found them: nothing runs, and no
// rows of the signed-in user are left for the next class.
inline void forgetEverything()
{
    // Pausing comes first, because a task still running could write rows again after the deletes.
    NDTransferManager::pauseAllTransferTask();
    const QVariantMap all{{DBOperationMethodKey, DBOperationMethodValue_All}};
    NDDownloadTableOperation::shardDownloadTable().deleteData(all);
    NDSubTaskDB::shardSubTaskDB().deleteData(all);
}

} // namespace ManagerTest
