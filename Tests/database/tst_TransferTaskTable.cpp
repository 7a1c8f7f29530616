/*
 * Drives the DownloadTable store through the shared NDDownloadTableOperation and checks what comes
 * back, either from its own queries or by SQL run straight on the database file. The signed-in
 * user decides which rows a call touches, so tests switch users with signIn to show that a write
 * or delete stays with its owner. Inserts and updates are queued, and a query on the table waits
 * for them, which is why a direct SQL read comes after such a query. The restart test uses a
 * helper process instead, so that nothing held in memory can stand in for the stored file.
 */
#include "DatabaseTestSupport.h"
#include "TestRegistry.h"
#include "TransferRecordFixture.h"

#include "NDDownloadTableOperation.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "SyncDisk.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <thread>

using namespace DatabaseTestSupport;
using namespace TransferRecordFixture;

namespace {

// Packs a whole record as the parameter of a Single call. A Single query differs:
// insertKeepsAnExistingRow passes doQuery the bare task id.
QVariantMap single(const NDTaskInfo &task)
{
    return {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, QVariant::fromValue(task)}};
}

// Carries no parameters, and still reaches only rows of the user signed in at the call; init
// therefore has to use it once per user.
const QVariantMap kAll{{DBOperationMethodKey, DBOperationMethodValue_All}};

// The state is left unset, and such a row reads back in state 0, which
// updateBelongsToTheUserOfTheCall relies on.
NDTaskInfo task(const QString &id, qint32 direction, const QString &path, const QString &downloadPath = QString())
{
    NDTaskInfo record;
    record.setTaskId(id);
    record.setDirection(direction);
    record.setPath(path);
    record.setDownloadPath(downloadPath);
    return record;
}

// Sorting makes comparisons independent of the order a query returns, so expected lists must be in
// sorted order too, for example A, A-DEEP, AB. Duplicates are kept, so a row returned twice fails
// the comparison.
QStringList idsOf(const QList<NDTaskInfo> &records)
{
    QStringList ids;
    for (const NDTaskInfo &record : records)
        ids << record.taskId();
    ids.sort();
    return ids;
}

// The dictionary as it comes back from stored JSON, for comparisons.
QVariantMap throughJson(const QVariantMap &dict)
{
    // Text that does not parse gives an empty map.
    return NDUtil::stringToDictionary(NDUtil::dictionaryToString(dict)).value_or(QVariantMap());
}

// Runs the helper program in a process of its own and returns what it printed. No value means that
// it did not start, ran longer than 60 seconds, crashed or returned a non-zero code; an empty
// output is still a value.
std::optional<QString> runHelper(const QString &home, const QString &mode)
{
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only HOME is replaced; the rest of the environment is passed on, so the helper's database
    // ends up below the given folder.
    environment.insert(QStringLiteral("HOME"), home);
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(DATABASE_RESTART_HELPER), {mode});
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(helper.readAllStandardOutput());
}

} // namespace

// The transfer-task table: rows per signed-in user, stored as JSON text,
// written in call order, and removed by task, folder or path.
class TestTransferTaskTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The order matters: clearing
    // the second user first leaves kUserWithQuote signed in, which the tests take as their
    // starting point.
    void init()
    {
        signIn(QStringLiteral("other"));
        table().deleteData(kAll);
        signIn(kUserWithQuote);
        table().deleteData(kAll);
    }

    void rowsSurviveARestart()
    {
        ScopedHome home;
        // This tests whether there is a value, not its text, so a write run that prints nothing
        // passes.
        QVERIFY(runHelper(home.path(), QStringLiteral("write")));
        const QString text = runHelper(home.path(), QStringLiteral("read")).value_or(QString());
        // A failed read run or malformed output turns into an empty list here and is caught by the
        // size check.
        const QVariantList rows = NDUtil::stringToDictionary(text).value_or(QVariantMap()).value("records").toList();
        QCOMPARE(rows.size(), 2);

        // Keyed by task id because the order of the rows is not part of the check. If two rows
        // shared an id, one expected record would find an empty map below and fail.
        QMap<QString, QVariantMap> stored;
        for (const QVariant &row : rows)
            stored.insert(row.toMap().value("taskId").toString(), row.toMap());
        for (NDTaskInfo record : restartRecords()) {
            // The last write before the end of the helper was an update.
            record.setTotal_transferred_bytes(record.total_transferred_bytes() + 1);
            // The rows read back carry taskId, so the expected map is given it as well.
            QVariantMap expected = record.objectToDictionary();
            expected.insert(QStringLiteral("taskId"), record.taskId());
            // The stored side has been through JSON, which can change the type of a number, so the
            // expected side takes the same way before the two are compared.
            QCOMPARE(stored.value(record.taskId()), throughJson(expected));
        }

        // The stored text is the documented pretty-printed form, the path as it is.
        const QString dbFile = home.path() + QStringLiteral("/Documents/nimbra/nimbraBox/NDTransferTask.db");
        const QString json = column(dbFile, QStringLiteral("select otherParam from DownloadTable where taskId = ?"),
                                    {QStringLiteral("TASK-QUOTE")}).value(0);
        // Slashes are escaped as \/, while the apostrophe and the space stay as they are, and the
        // colon has a space on both sides.
        QVERIFY(json.contains(QStringLiteral("\"path\" : \"\\/Team\\/it's\\/a file.txt\"")));
        // The state is stored as quoted text, not as a JSON number.
        QVERIFY(json.contains(QStringLiteral("\"task_state\" : \"4\"")));
        QCOMPARE(column(dbFile, QStringLiteral("select distinct userId from DownloadTable")), QStringList{kUserWithQuote});
    }

    // A row is identified by user and task id together. A second insert for the same pair is
    // dropped rather than merged, so the path stays /first.
    void insertKeepsAnExistingRow()
    {
        NDTaskInfo first = task(QStringLiteral("T1"), 2, QStringLiteral("/first"));
        table().insertData(single(first));
        table().insertData(single(task(QStringLiteral("T1"), 2, QStringLiteral("/second"))));
        QList<NDTaskInfo> rows = table().queryData(kAll);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().path(), QStringLiteral("/first"));

        // The same task id under another user is a row of its own.
        signIn(QStringLiteral("other"));
        table().insertData(single(task(QStringLiteral("T1"), 2, QStringLiteral("/theirs"))));
        // T1 now exists for both users and the call names none, so getting only /theirs shows that
        // the sign-in selects the row.
        rows = table().doQuery({{DBOperationMethodKey, DBOperationMethodValue_Single},
                                {DBOperationParamsKey, QStringLiteral("T1")}},
                               std::nullopt);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().path(), QStringLiteral("/theirs"));
    }

    void rapidUpdatesEndComplete()
    {
        NDTaskInfo record = task(QStringLiteral("RAPID"), 1, QStringLiteral("/big.bin"));
        table().insertData(single(record));
        // Updates from two threads at once, then the final state last.
        std::thread worker([record]() mutable {
            // The worker changes the record it captured by value, so the loop below can set its
            // own fields at the same time.
            for (int i = 0; i < 500; ++i) {
                record.setTotal_transferred_bytes(i);
                record.setTask_state(1);
                NDDownloadTableOperation::shardDownloadTable().updateData(single(record));
            }
        });
        for (int i = 0; i < 499; ++i) {
            record.setTotal_transferred_bytes(i);
            record.setTask_state(1);
            table().updateData(single(record));
        }
        // This write is queued before the join, so updates of the worker in state 1 may still
        // arrive after it. The row has to end in state 5 whichever way the two threads interleave.
        record.setTask_state(5);
        table().updateData(single(record));
        worker.join();

        const QList<NDTaskInfo> rows = table().queryData(kAll);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().task_state(), 5);
        // Read directly from the file, so it must follow queryData, which waits for the queued
        // writes. The column isfinished is kept beside the JSON text and has to agree with state
        // 5.
        QCOMPARE(column(NDUtil::getDBFilePath(), QStringLiteral("select isfinished from DownloadTable where taskId = ?"),
                        {QStringLiteral("RAPID")}),
                 QStringList{QStringLiteral("1")});
    }

    // The fixed-order case of the test above: 5 is written, then 1, and the row stays at 5. State
    // 4 is not final in this way; folderRows moves a row from 4 back to 1.
    void lateUpdateNeverUndoesComplete()
    {
        NDTaskInfo record = task(QStringLiteral("LATE"), 1, QStringLiteral("/x"));
        table().insertData(single(record));
        record.setTask_state(5);
        table().updateData(single(record));
        record.setTask_state(1);
        table().updateData(single(record));
        QCOMPARE(table().queryData(kAll).value(0).task_state(), 5);
    }

    // Both users own a row MINE. The user has to be taken when updateData is called, not when the
    // queued write runs; otherwise state 4 would land in the row of the user signed in afterwards.
    void updateBelongsToTheUserOfTheCall()
    {
        NDTaskInfo record = task(QStringLiteral("MINE"), 1, QStringLiteral("/x"));
        table().insertData(single(record));
        signIn(QStringLiteral("other"));
        table().insertData(single(record));
        signIn(kUserWithQuote);
        record.setTask_state(4);
        table().updateData(single(record));
        // The sign-in changes before the queued update runs.
        signIn(QStringLiteral("other"));
        QCOMPARE(table().queryData(kAll).value(0).task_state(), 0);
        signIn(kUserWithQuote);
        QCOMPARE(table().queryData(kAll).value(0).task_state(), 4);
    }

    // Each data row gives the parent path and which of the six direction-4 records inserted by
    // deletesBelowAPath must survive it.
    void deletesBelowAPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("remaining");
        const QStringList all{QStringLiteral("A"), QStringLiteral("A-DEEP"), QStringLiteral("AB"),
                              QStringLiteral("SELF"), QStringLiteral("UPPER"), QStringLiteral("WILD")};
        // A lies below /a by its path and A-DEEP by its download path /a/y/z, so both go. AB
        // merely starts with the same letters, SELF is the folder itself, UPPER differs in case
        // and WILD lies below /a%.
        QTest::newRow("/a") << QStringLiteral("/a")
                            << QStringList{QStringLiteral("AB"), QStringLiteral("SELF"), QStringLiteral("UPPER"),
                                           QStringLiteral("WILD")};
        QTest::newRow("/a/ with its slash") << QStringLiteral("/a/")
                                            << QStringList{QStringLiteral("AB"), QStringLiteral("SELF"),
                                                           QStringLiteral("UPPER"), QStringLiteral("WILD")};
        // As an SQL LIKE pattern the underscore would match any one character, and /_/ would catch
        // /a/x, /A/x and /b/y. Taken literally, nothing lies below it.
        QTest::newRow("/_ is no wildcard") << QStringLiteral("/_") << all;
        // Only /a%/x lies below this path when the percent sign is literal. As a wildcard it would
        // also take /a/x and /ab/x.
        QTest::newRow("/a% matches itself only") << QStringLiteral("/a%")
                                                 << QStringList{QStringLiteral("A"), QStringLiteral("A-DEEP"),
                                                                QStringLiteral("AB"), QStringLiteral("SELF"),
                                                                QStringLiteral("UPPER")};
    }

    void deletesBelowAPath()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, remaining);
        table().insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                            {DBOperationParamsKey,
                             QVariant::fromValue(QList<NDTaskInfo>{
                                 task(QStringLiteral("A"), 4, QStringLiteral("/a/x")),
                                 task(QStringLiteral("A-DEEP"), 4, QStringLiteral("/b/y"), QStringLiteral("/a/y/z")),
                                 task(QStringLiteral("AB"), 4, QStringLiteral("/ab/x")),
                                 task(QStringLiteral("SELF"), 4, QStringLiteral("/a")),
                                 task(QStringLiteral("UPPER"), 4, QStringLiteral("/A/x")),
                                 task(QStringLiteral("WILD"), 4, QStringLiteral("/a%/x")),
                             })}});
        // Another user's rows and other directions under the same path stay.
        signIn(QStringLiteral("other"));
        table().insertData(single(task(QStringLiteral("THEIRS"), 4, QStringLiteral("/a/x"))));
        signIn(kUserWithQuote);
        table().insertData(single(task(QStringLiteral("UPLOAD"), 1, QStringLiteral("/a/x"))));

        // The parent has direction 2 while the rows to be removed have direction 4. UPLOAD has the
        // path /a/x too, but stays because its direction is 1.
        NDTaskInfo parent = task(QStringLiteral("PARENT"), 2, path);
        table().deleteSubTask(parent);

        // The data rows leave UPLOAD out, so it is added here, and the list is sorted again to
        // match idsOf.
        QStringList expected = remaining;
        expected << QStringLiteral("UPLOAD");
        expected.sort();
        QCOMPARE(idsOf(table().queryData(kAll)), expected);
        signIn(QStringLiteral("other"));
        QCOMPARE(idsOf(table().queryData(kAll)), QStringList{QStringLiteral("THEIRS")});
    }

    // Here path and direction are passed directly instead of through a parent record. Both rows
    // lie below /s, so only the direction 7 can tell D7 from D6.
    void deleteByDirectionBelowAPath()
    {
        table().insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                            {DBOperationParamsKey,
                             QVariant::fromValue(QList<NDTaskInfo>{task(QStringLiteral("D7"), 7, QStringLiteral("/s/a")),
                                                                   task(QStringLiteral("D6"), 6, QStringLiteral("/s/b"))})}});
        table().deleteSubFileBDDataByParentFilePath(QStringLiteral("/s"), 7);
        QCOMPARE(idsOf(table().queryData(kAll)), QStringList{QStringLiteral("D6")});
    }

    void folderRows()
    {
        auto disk = std::make_shared<SyncDisk>();
        disk->diskId = QStringLiteral("FOLDER1");
        // The path is built from the id, so F-UP lies at /f/F-UP; the lookups by path below depend
        // on this.
        auto inFolder = [&](const QString &id, qint32 direction, qint32 state) {
            NDTaskInfo record = task(id, direction, QStringLiteral("/f/") + id);
            record.setSyncDisk(disk);
            record.setTask_state(state);
            return record;
        };
        table().insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                            {DBOperationParamsKey,
                             QVariant::fromValue(QList<NDTaskInfo>{inFolder(QStringLiteral("F-UP"), 6, 1),
                                                                   inFolder(QStringLiteral("F-FAIL"), 7, 4),
                                                                   task(QStringLiteral("PLAIN"), 2, QStringLiteral("/p"))})}});
        signIn(QStringLiteral("other"));
        table().insertData(single(inFolder(QStringLiteral("F-THEIRS"), 6, 1)));
        signIn(kUserWithQuote);

        // Both directions and both states are returned. PLAIN is left out for having no folder,
        // F-THEIRS for belonging to the other user.
        QCOMPARE(idsOf(table().querySyncDiskData(kAll, QStringLiteral("FOLDER1"))),
                 (QStringList{QStringLiteral("F-FAIL"), QStringLiteral("F-UP")}));
        // Inserts return before they are written; the query above waited for them.
        QCOMPARE(column(NDUtil::getDBFilePath(), QStringLiteral("select syncDiskId from DownloadTable where taskId = ?"),
                        {QStringLiteral("PLAIN")}),
                 QStringList{QStringLiteral("(null)")});
        // As a folder id, "(null)" does not select PLAIN, whose column reads that way, but this
        // user's rows that do have a folder.
        QCOMPARE(idsOf(table().querySyncDiskData(kAll, QStringLiteral("(null)"))),
                 (QStringList{QStringLiteral("F-FAIL"), QStringLiteral("F-UP")}));
        // State 4 is what puts a row in this list; F-FAIL has direction 7, and F-UP joins it later
        // with direction 6.
        QCOMPARE(idsOf(table().getSyncFailTask(QStringLiteral("FOLDER1"))), QStringList{QStringLiteral("F-FAIL")});
        // A record leaves the failed ones when it is tried again, and joins them when it fails.
        table().updateData(single(inFolder(QStringLiteral("F-FAIL"), 7, 1)));
        table().updateData(single(inFolder(QStringLiteral("F-UP"), 6, 4)));
        QCOMPARE(idsOf(table().getSyncFailTask(QStringLiteral("FOLDER1"))), QStringList{QStringLiteral("F-UP")});
        // By path: whole values only, this user's rows of this folder only.
        QCOMPARE(idsOf(table().querySyncDiskRowsAtPath(QStringLiteral("FOLDER1"), QStringLiteral("/f/F-UP"))),
                 QStringList{QStringLiteral("F-UP")});
        // /f/F is the beginning of both stored paths, so a prefix match would return rows here.
        QVERIFY(table().querySyncDiskRowsAtPath(QStringLiteral("FOLDER1"), QStringLiteral("/f/F")).isEmpty());
        QVERIFY(table().querySyncDiskRowsAtPath(QStringLiteral("FOLDER1"), QStringLiteral("/f/F-THEIRS")).isEmpty());
        QVERIFY(table().querySyncDiskRowsAtPath(QStringLiteral("OTHER"), QStringLiteral("/f/F-UP")).isEmpty());

        // The folder delete takes this user's rows of the folder only.
        QVERIFY(table().deleteData(kAll, disk.get()));
        QCOMPARE(idsOf(table().queryData(kAll)), QStringList{QStringLiteral("PLAIN")});
        signIn(QStringLiteral("other"));
        QCOMPARE(idsOf(table().queryData(kAll)), QStringList{QStringLiteral("F-THEIRS")});
    }

    void deleteNamedRows()
    {
        table().insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                            {DBOperationParamsKey,
                             QVariant::fromValue(QList<NDTaskInfo>{task(QStringLiteral("K1"), 1, QStringLiteral("/1")),
                                                                   task(QStringLiteral("K2"), 1, QStringLiteral("/2"))})}});
        // The record has an empty path although the stored one is /1, so the delete goes by task
        // id.
        QVERIFY(table().deleteData(single(task(QStringLiteral("K1"), 1, QString()))));
        QCOMPARE(idsOf(table().queryData(kAll)), QStringList{QStringLiteral("K2")});
    }

private:
    // One shared object serves the whole class, so rows outlive a test function until init removes
    // them.
    static NDDownloadTableOperation &table() { return NDDownloadTableOperation::shardDownloadTable(); }
};

// The class uses Q_OBJECT inside a source file, so the generated .moc has to be included after it;
// without that the meta-object code would be missing at link time.
NIMBRA_TEST(TestTransferTaskTable)
#include "tst_TransferTaskTable.moc"
