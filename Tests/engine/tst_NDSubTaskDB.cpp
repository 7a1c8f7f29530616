/*
 * Checks the stored rows of folder-upload children and the files that hold their block hashes. The
 * row test takes three tasks under two parents through insert, update, finish and delete, reading
 * each result back through the store, and switches the signed-in user to show that rows belong to
 * their owner. Its steps build on each other, so their order matters. The hash test writes single
 * slots by index and compares the raw file with what the helper reads back, then repeats the write
 * in a fresh environment.
 */
#include "EngineTestSupport.h"
#include "NDDBOperationBase.h"
#include "NDSubTaskDB.h"
#include "NDSubTaskHelper.h"
#include "NDUtilText.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QtTest>

using namespace EngineTest;

// The rows of folder-upload files and the per-task hash files.
class TestNDSubTaskDB : public QObject
{
    Q_OBJECT

private:
    // Replaces the user in the shared session. Store calls made afterwards act for that user, so a
    // test changes owner simply by calling this between them.
    static void signInAs(const QString &name)
    {
        NDUserInfo info;
        info.userName = name;
        NDUserSession::shareUserSession()->setLoginUserinfo(info);
    }

    // Builds a record whose local path ends in its task id, so the expected path can be rebuilt
    // from the id alone; the parent has no part in it. The remote path stays unset, which the
    // duplicate insert below relies on.
    static NDTaskInfo child(const QString &taskId, const QString &parentId, qint32 state = NDTaskStateIdle)
    {
        NDTaskInfo task;
        task.setTaskId(taskId);
        task.setParentTaskId(parentId);
        task.setDirection(NDTransferDirectionFolderUploadChild);
        // Quotes and a backslash travel as they are: values are bound.
        task.setLocalPath(QStringLiteral("/home/u/it's \"here\"\\") + taskId);
        task.setTask_state(state);
        return task;
    }

    // Wraps one record in the parameter map that insertData and updateData take. The calls for all
    // rows pass the method key alone.
    static QVariantMap single(const NDTaskInfo &task)
    {
        return {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, QVariant::fromValue(task)}};
    }

private Q_SLOTS:
    // A user of its own: other tests of the process keep rows in the same store.
    void init() { signInAs(QStringLiteral("subtask-owner")); }
    // The session outlives this class, so it isn't left signed in as the user made up for these
    // tests.
    void cleanupTestCase() { signInAs(QStringLiteral("alice")); }

    void rowsFollowTheirRecords()
    {
        NDSubTaskDB &store = NDSubTaskDB::shardSubTaskDB();
        // The store is obtained before its file is looked at; by then the file must exist.
        const QFileInfo file(NDSubTaskDB::getDbPath());
        QVERIFY(file.isFile());
        QCOMPARE(file.absolutePath(), NDUtil::dataFolderPath() + QStringLiteral("/subtask"));
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        QVERIFY(store.insertData(single(child(QStringLiteral("T1"), QStringLiteral("P")))));
        // A second insert of the same id leaves the row as it was.
        NDTaskInfo changed = child(QStringLiteral("T1"), QStringLiteral("P"));
        changed.setPath(QStringLiteral("/other"));
        QVERIFY(store.insertData(single(changed)));
        // The first record had no path, so an empty one here shows that "/other" was dropped
        // although the insert reported success.
        QCOMPARE(store.subTask(QStringLiteral("T1"))->path(), QString());
        QCOMPARE(store.subTask(QStringLiteral("T1"))->localPath(), child(QStringLiteral("T1"), QString()).localPath());

        // An update of a missing row adds nothing.
        QVERIFY(store.updateData(single(child(QStringLiteral("nobody"), QStringLiteral("P")))));
        QVERIFY(!store.subTask(QStringLiteral("nobody")));

        // The finished flag decides the state read back: 5, or else 3.
        QCOMPARE(store.subTask(QStringLiteral("T1"))->task_state(), qint32(NDTaskStateStopped));
        QVERIFY(store.updateData(single(child(QStringLiteral("T1"), QStringLiteral("P"), NDTaskStateComplete))));
        QCOMPARE(store.subTask(QStringLiteral("T1"))->task_state(), qint32(NDTaskStateComplete));
        // ... and a late progress write does not undo it.
        QVERIFY(store.updateData(single(child(QStringLiteral("T1"), QStringLiteral("P"), NDTaskStateTransferring))));
        QCOMPARE(store.subTask(QStringLiteral("T1"))->task_state(), qint32(NDTaskStateComplete));

        // T2 shares its parent with T1, while T3 sits under Q. Finishing T2 must therefore leave
        // T3 stopped, and the listing for P must hold T1 and T2 in the order they were inserted.
        QVERIFY(store.insertData(single(child(QStringLiteral("T2"), QStringLiteral("P")))));
        QVERIFY(store.insertData(single(child(QStringLiteral("T3"), QStringLiteral("Q")))));
        store.setSubTaskFinished(QStringLiteral("T2"));
        QCOMPARE(store.subTask(QStringLiteral("T3"))->task_state(), qint32(NDTaskStateStopped));

        const QList<NDTaskInfo> children = store.allSubTaskWithParentTaskId(QStringLiteral("P"));
        QCOMPARE(children.size(), 2);
        QCOMPARE(children.at(1).taskId(), QStringLiteral("T2"));
        QCOMPARE(children.at(1).task_state(), qint32(NDTaskStateComplete));
        QVERIFY(store.allSubTaskWithParentTaskId(QStringLiteral("none")).isEmpty());

        // Another user sees and removes nothing of the owner's.
        signInAs(QStringLiteral("subtask-other"));
        QVERIFY(!store.subTask(QStringLiteral("T1")));
        store.deleteTaskWithParentTaskId(QStringLiteral("P"));
        // Success here doesn't mean that rows were removed: the call returns true although this
        // user owns none, and the owner still finds T1, T2 and T3 afterwards.
        QVERIFY(store.deleteData({{DBOperationMethodKey, DBOperationMethodValue_All}}));
        signInAs(QStringLiteral("subtask-owner"));
        QCOMPARE(store.queryData({{DBOperationMethodKey, DBOperationMethodValue_All}}).size(), 3);

        // T3 goes by its own id because the delete by parent P covers only T1 and T2. Together
        // they leave this user without rows.
        store.deleteTask(QStringLiteral("T3"));
        store.deleteTaskWithParentTaskId(QStringLiteral("P"));
        QVERIFY(store.queryData({{DBOperationMethodKey, DBOperationMethodValue_All}}).isEmpty());
    }

    // A hash file is a row of 64-byte slots, and the block index alone decides where a hash goes.
    // Index 3 starts at 3 * 64 = 192, so writing only that block gives a file of 192 + 64 = 256
    // bytes.
    void hashFileSlots()
    {
        NDSubTaskHelper &helper = NDSubTaskHelper::sharedSubTaskHelper();
        const QString hash = QString(64, QLatin1Char('a'));
        helper.markTaskBlockHash(hash, 3, QStringLiteral("H1"));

        const QString path = NDSubTaskHelper::fileHashPath(QStringLiteral("H1"));
        QCOMPARE(path, NDUtil::dataFolderPath() + QStringLiteral("/subtask/H1.hash"));
        const QByteArray content = readFile(path);
        QCOMPARE(content.size(), 256);
        QCOMPARE(content.mid(192), hash.toLatin1());
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());

        NDTaskInfo task;
        task.setTaskId(QStringLiteral("H1"));
        // Five file bits bring back five slots, more than the file holds. Slots 0 to 2 lie in the
        // unwritten gap and read as 64 zero characters, slot 3 is the hash, and slot 4 would start
        // at byte 256, where the file ends, so it comes back empty.
        task.setFileBits(QList<bool>(5, false));
        const QStringList slots = NDSubTaskHelper::fileHash(task);
        QCOMPARE(slots.size(), 5);
        QCOMPARE(slots.at(0), QString(64, QChar(0)));
        QCOMPARE(slots.at(3), hash);
        QCOMPARE(slots.at(4), QString());

        helper.deleteHashFile(QStringLiteral("H1"));
        QVERIFY(!QFile::exists(path));
        // With the file gone the result is an empty list, not five empty slots.
        QVERIFY(NDSubTaskHelper::fileHash(task).isEmpty());
        // A task id that is not a plain name never becomes a path.
        QVERIFY(NDSubTaskHelper::fileHashPath(QStringLiteral("../../x")).isNull());

        // In a home where nothing was written yet, the write makes the
        // folders, owner-only, and the file.
        TestEnvironment fresh;
        // The helper was obtained before the new environment began, so it has to work out the
        // folder at the time of the write. Index 0 starts at byte 0, which makes the whole file
        // equal to the hash.
        helper.markTaskBlockHash(hash, 0, QStringLiteral("H2"));
        const QString made = NDSubTaskHelper::fileHashPath(QStringLiteral("H2"));
        QVERIFY(made.startsWith(NDUtil::dataFolderLocation()));
        QCOMPARE(readFile(made), hash.toLatin1());
        // Both levels are checked, the folder that holds the hash file and the data folder above
        // it, since the write had to make each of them.
        for (const QString &folder : {QFileInfo(made).absolutePath(), NDUtil::dataFolderLocation()}) {
            QCOMPARE(QFileInfo(folder).permissions()
                         & (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
                     QFileDevice::Permissions());
        }
        helper.deleteHashFile(QStringLiteral("H2"));
        QVERIFY(!QFile::exists(made));
    }
};

NIMBRA_TEST(TestNDSubTaskDB)
#include "tst_NDSubTaskDB.moc"
