/*
 * Runs a whole sync folder for a test, from sign-in to the final state. A test first calls
 * signInWithEngine, then builds a Folder, which creates the server folder and the local root,
 * stores the record and starts listening for states. Items are seeded next, while no queue exists,
 * so that start finds files and rows that already agree. After start the queue works through its
 * handler, the posted states collect in Folder::states, and waitDone watches that list.
 * CreationsRecorded can stand between the queue and the real handlers when uploads should not
 * happen.
 */
#pragma once

#include "SyncQueueSupport.h"
#include "SyncTestSupport.h"

#include "../engine/ManagerTestSupport.h"
#include "../server/ServerTestSupport.h"

#include "Entry.h"
#include "LocalServiceHarness.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskEventHandlers.h"
#include "SyncDiskTaskQueue.h"
#include "SyncDiskTool.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One two-way folder run for real against the local service: its server
// folder, its local root, rows seeded in step, the queue with the real
// handlers, and the states it posts.
namespace SyncFolderRun {

// The user signed in to the service, to the session (with room for what the
// tests upload, SyncTestSupport::signIn's quota) and to the transfer engine.
inline bool signInWithEngine(LocalServiceHarness &service, const QString &user, ManagerTest::Recorder &recorder)
{
    if (!ServerTest::configure(service.baseUrl()))
        return false;
    // The order matters: the service's sign-in yields the session id that the transfer engine
    // needs in the last line, and SyncTestSupport::signIn sets the user whose quota is read back
    // just below. That quota is 100 * 1024^3 = 107374182400 bytes, and giving the same figure to
    // the service makes both sides agree on the room left.
    const LocalServiceHarness::SignIn session = ServerTest::signIn(service, user);
    SyncTestSupport::signIn();
    const std::optional<NDUserInfo> signedIn = NDUserSession::shareUserSession()->getLoginUserInfo();
    service.setQuota(user, signedIn ? signedIn->quota.toLongLong() : 0);
    return ManagerTest::signInManagers(NetworkParam(service.baseUrl(), service.baseUrl(), session.sessionId), recorder);
}

inline SyncDiskDatabaseManager &store()
{
    return SyncDiskDatabaseManager::sharedManager();
}

// Only builds the path; whether something lies there is for the caller to check.
inline QString trashed(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/")
           + name;
}

// A file that cannot be opened gives the same empty result as an empty file, so a test that must
// tell them apart has to check that the file exists.
inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real handlers, except that local creations are only recorded and
// settled: for runs that look at what a server change leaves to upload,
// without the uploads themselves.
class CreationsRecorded : public SyncDiskEventHandler
{
public:
    explicit CreationsRecorded(const std::shared_ptr<SyncDiskTaskQueue> &queue)
        : m_queue(queue), m_real(std::make_shared<SyncDiskEventHandlers>(queue))
    {
    }
    QStringList created() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Detached while the lock is held, so the list handed out has its own storage before the
        // next record appends to m_created.
        QStringList copy = m_created;
        copy.detach();
        return copy;
    }

    void RemoteDelta(const QVariantMap &object) override { m_real->RemoteDelta(object); }
    void EventStreamEventFlagItemCreatedDir(const QString &filePath) override
    {
        record(SyncDiskNotice::createdDir(), filePath);
    }
    void EventStreamEventFlagItemCreatedItem(const QVariantMap &object) override
    {
        record(SyncDiskNotice::createdItem(), object.value(QStringLiteral("filePath")).toString());
    }
    void EventStreamEventFlagItemModifiedItem(const QString &filePath) override
    {
        record(SyncDiskNotice::modifiedItem(), filePath);
    }
    void EventStreamEventFlagItemRemovedItem(const QString &filePath) override
    {
        m_real->EventStreamEventFlagItemRemovedItem(filePath);
    }
    void EventStreamEventFlagItemRenamedItem(const QVariantMap &object) override
    {
        m_real->EventStreamEventFlagItemRenamedItem(object);
    }

private:
    // Settling the task under the same event name and path tells the queue that this item is
    // finished, although nothing was uploaded. The inner block gives the mutex back before the
    // queue is called, so the queue's code does not run under it and created() cannot be blocked
    // by it.
    void record(const QString &key, const QString &path)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_created << path;
        }
        if (const auto queue = m_queue.lock())
            queue->removeTask(key, path);
    }

    // Weak because the queue is itself handed this handler, and two strong pointers could keep
    // each other alive. Once the queue is gone, lock() gives null and record only notes the path.
    std::weak_ptr<SyncDiskTaskQueue> m_queue;
    std::shared_ptr<SyncDiskEventHandlers> m_real;
    mutable std::mutex m_mutex;
    QStringList m_created;
};

class Folder
{
public:
    // One name serves three purposes: "Docs" becomes the folder id, the server path "/Docs" and
    // the last part of the local root. Two folders alive at once therefore need different names,
    // or each would collect the other's states.
    Folder(LocalServiceHarness &service, const QString &user, const QString &name)
        : remoteRoot(QStringLiteral("/") + name), m_service(service), m_user(user)
    {
        localRoot = m_dir.path() + QStringLiteral("/") + name;
        QDir().mkpath(localRoot);
        const QJsonObject made = m_service.makeFolder(m_user, space, remoteRoot);
        disk = SyncQueueTest::folder(name, localRoot);
        disk->syncType = SyncDiskTypeBothWays;
        disk->isAutoSync = true;
        disk->romteEntry = Entry::initWithAttributes(made.toVariantMap()).value_or(Entry());
        store().insertSyncDisk(*disk);
        NotificationCenter::defaultCenter().addObserver(
            SyncDiskNotice::stateChanged(), this, [this](const Notification &notice) {
                const SyncDisk posted = notice.object.value<SyncDisk>();
                if (posted.diskId == disk->diskId)
                    states << posted.workingState;
            });
    }
    // The observer goes first, so states posted while the queue stops no longer reach this object.
    // The queue has to stop here in the body, because m_dir is the last member and so the first to
    // be destroyed, taking the local root with it. Without a start there is no queue to stop.
    ~Folder()
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        if (queue)
            queue->stopSyncDiskQueue();
    }

    QString local(const QString &relative) const { return localRoot + u'/' + relative; }
    QString remote(const QString &relative) const { return remoteRoot + u'/' + relative; }

    // A file both sides hold, with its row in step as a finished sync leaves it.
    void seedFile(const QString &relative, const QByteArray &content)
    {
        // The row comes last because it needs both the server's answer and the attributes of the
        // written file. A failed QVERIFY leaves only this helper; the calling test goes on.
        const QJsonObject put = m_service.putFile(m_user, space, remote(relative), content);
        QVERIFY(!put.isEmpty());
        QVERIFY(SyncTestSupport::writeFile(local(relative), content));
        recordInStep(local(relative), put);
    }
    void seedFolder(const QString &relative)
    {
        const QJsonObject made = m_service.makeFolder(m_user, space, remote(relative));
        QVERIFY(!made.isEmpty());
        QVERIFY(QDir().mkpath(local(relative)));
        recordInStep(local(relative), made);
    }
    // Takes size, id and modification time from the item as it is on disk now, so the item must
    // exist already, and a later change to it puts the row out of step again.
    void recordInStep(const QString &path, const QJsonObject &remoteEntry)
    {
        const Entry entry = Entry::initWithAttributes(remoteEntry.toVariantMap()).value_or(Entry());
        const auto attributes = NDUtil::fileAttributes(path);
        QVERIFY(attributes.has_value());
        SyncDiskFile file;
        file.entry = entry;
        file.filePath = path;
        file.fileId = NDUtil::fileId(path, *attributes);
        file.fileSize = attributes->size;
        file.localMTime = SyncDiskTool::localMTimeText(attributes->modificationDate);
        file.modifiedTime = file.localMTime;
        file.syncDiskId = disk->diskId;
        file.syncDiskFileType = SyncDiskFileTypeDownload;
        file.syncFileTaskType = SyncFileTaskTypeInStep;
        // Over any row the local detector wrote for the item meanwhile.
        QVERIFY(store().changeSyncDiskFile(*disk, path, [&](std::optional<SyncDiskFile>) {
            // The row found in the store is ignored and replaced as a whole.
            return std::optional<SyncDiskDatabaseManager::FileWrite>({file, false});
        }));
    }

    std::optional<SyncDiskFile> row(const QString &relative) const { return store().selectSyncDiskFile(*disk, local(relative)); }

    // Seed before calling this. The handler is set before the queue starts, so that the first
    // event already finds it.
    void start(bool recordCreations = false)
    {
        queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
        if (recordCreations) {
            creations = std::make_shared<CreationsRecorded>(queue);
            queue->setEventHandler(creations);
        } else {
            queue->setEventHandler(std::make_shared<SyncDiskEventHandlers>(queue));
        }
        queue->startSyncDiskQueue();
    }
    // Until the folder reports done (with or without failures) after `from` states.
    bool waitDone(qsizetype from = 0) const
    {
        return QTest::qWaitFor(
            [&] {
                // Pass the size of states before setting off a second run. With two states so far,
                // the last of them Done, from = 2 skips that old Done and waits for a new one;
                // from = 0 would return true at once.
                for (qsizetype i = from; i < states.size(); ++i) {
                    if (states.at(i) == SyncDiskStateDone || states.at(i) == SyncDiskStateDoneWithFailures)
                        return true;
                }
                return false;
            },
            15000);
    }

    const QString space = QStringLiteral("self");
    std::shared_ptr<SyncDisk> disk;
    std::shared_ptr<SyncDiskTaskQueue> queue;
    std::shared_ptr<CreationsRecorded> creations;   // with start(true)
    QString remoteRoot;
    QString localRoot;
    QList<qint32> states;

private:
    // Held by reference, so the service must outlive the folder.
    LocalServiceHarness &m_service;
    QString m_user;
    QTemporaryDir m_dir;
};

} // namespace SyncFolderRun
