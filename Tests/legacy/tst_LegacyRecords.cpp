/*
 * Checks how TaskParam and TaskStats turn into stored text and back, and how NDTaskStore and
 * NDTaskManager write, load and delete rows of the task table. The conversion tests run
 * objectToDictionary, LegacyRecordText::toText and initWithAttributes without touching the
 * database. The table tests are lambdas that store() runs one per data row, with rowsOf reading
 * the table by plain SQL so that the store is not judged by its own loading code. initTestCase
 * prepares the database and the user id first. Rows stay behind between scenarios, so each
 * scenario keeps to task ids of its own.
 */
#include "TestRegistry.h"

#include "MyFMDatabaseQueue.h"
#include "NDDatabase.h"
#include "NDSqlStatement.h"
#include "NDTaskManager.h"
#include "NDTaskStore.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using StoreScenario = std::function<void()>;
// QTest keeps data columns in a QVariant, and addColumn<StoreScenario> requires the type to be
// declared to the meta-type system.
Q_DECLARE_METATYPE(StoreScenario)

// The two records of the legacy engine in their stored forms, and the task
// table that keeps them.
class LegacyRecordsTest : public QObject
{
    Q_OBJECT

    struct Row
    {
        // The fields are filled by position in rowsOf, so their order has to match the column
        // order of its select.
        qint64 id = 0;
        QString syncId;
        QString parentId;
        QString section;
        QString param;
        QString stat;
    };

    // Returns one Row per matching record, so a duplicate shows up as a second element instead of
    // being hidden. The QVERIFY in the callback leaves only the callback: without a database the
    // failure is recorded and the caller still gets an empty list.
    static QList<Row> rowsOf(const QString &taskId)
    {
        QList<Row> rows;
        MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
            QVERIFY(db);
            SQLite::Statement query(*db, "select id, sync_id, parent_id, file_section, task_param, task_stat "
                                         "from [task] where task_id = ?");
            // Binding keeps the id out of the SQL text, so its characters cannot change the
            // statement.
            query.bind(1, taskId.toStdString());
            while (query.executeStep()) {
                rows << Row{query.getColumn(0).getInt64(), QString::fromStdString(query.getColumn(1).getString()),
                            QString::fromStdString(query.getColumn(2).getString()),
                            QString::fromStdString(query.getColumn(3).getString()),
                            QString::fromStdString(query.getColumn(4).getString()),
                            QString::fromStdString(query.getColumn(5).getString())};
            }
        });
        return rows;
    }

    // Reads the member names from the raw text, because a parsed QVariantMap would sort them and
    // lose the stored order. It relies on one member per line.
    static QStringList keysInTextOrder(const QString &text)
    {
        QStringList keys;
        // Matches a line that starts with exactly two spaces, a quoted name and a colon with a
        // space on both sides, so members nested deeper are skipped. MultilineOption makes the
        // anchor match at each line start; without it only the start of the whole text could
        // match.
        static const QRegularExpression member(QStringLiteral("^  \"([^\"]+)\" : "), QRegularExpression::MultilineOption);
        for (auto it = member.globalMatch(text); it.hasNext();)
            keys << it.next().captured(1);
        return keys;
    }

    // A paused download (direction 1, state 3) whose paths contain a quote. State 3 keeps these
    // samples out of the complete-task count that the first store scenario checks, and fileBits,
    // sync_id and parent_task_id stay unset for the scenario about missing values.
    static TaskInfo sampleInfo(const QString &taskId)
    {
        TaskInfo info;
        info.taskParam = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/r/it's.txt"),
                                                              QStringLiteral("/l/it's.txt"));
        // The statistics hold their own copies of id, direction and paths, which are stored
        // separately from the parameters, so both records are filled in.
        info.taskStat.task_id = taskId;
        info.taskStat.direction = 1;
        info.taskStat.src_path = info.taskParam.src_path;
        info.taskStat.dst_path = info.taskParam.dst_path;
        info.taskStat.task_state = 3;
        return info;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A database left by an earlier run is as good as a new one, so a refused creation passes
        // as long as the file exists.
        QVERIFY(NDDatabase().createDatabase() || QFileInfo::exists(NDUtil::getDatabaseFilePath()));
        // Has to precede the scenarios, because they load tasks with whatever getUserId returns.
        NDTaskStore::setUserId(QStringLiteral("U-RECORDS"));
    }

    // "keys" lists all members in their stored order, while "values" holds just the ones worth
    // checking. Whether an expected value is written as a string or as a number or bool matters,
    // since dictionaryForms compares that too.
    void dictionaryForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariantMap>("values");

        // A download defaults to blocks of 131072 bytes (128 KiB) and five threads, and its
        // numbers are stored as strings. The rev is set here only to show that it never reaches
        // the text.
        TaskParam download = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/r/a"), QStringLiteral("/l/a"));
        download.rev = QStringLiteral("R1");
        download.src_path_type = QStringLiteral("self");
        QTest::newRow("download parameters")
            << LegacyRecordText::toText(download.objectToDictionary())
            << QStringList{"src_path", "src_path_type", "dst_path", "direction", "overwrite", "is_dir", "encryption",
                           "block_size", "max_thread_size", "user_oper_type"}
            << QVariantMap{{"direction", "1"}, {"overwrite", "1"}, {"is_dir", "0"}, {"encryption", "0"},
                           {"block_size", "131072"}, {"max_thread_size", "5"}, {"user_oper_type", "0"}};

        // An upload has direction 0 and blocks of 4194304 bytes (4 MiB). Its sync_id appears right
        // after dst_path because it is set; the download row above has none and lacks the key
        // altogether.
        TaskParam upload = TaskParam::initWithUploadTaskParam(true, QStringLiteral("/l/b"), QStringLiteral("/r/b"));
        upload.sync_id = QStringLiteral("S1");
        QTest::newRow("upload parameters")
            << LegacyRecordText::toText(upload.objectToDictionary())
            << QStringList{"src_path", "dst_path", "sync_id", "direction", "overwrite", "is_dir", "encryption",
                           "block_size", "max_thread_size", "user_oper_type"}
            << QVariantMap{{"direction", "0"}, {"is_dir", "1"}, {"block_size", "4194304"}, {"sync_id", "S1"}};

        // With all eight path members set, this row fixes their full order. The other two
        // parameter rows show that unset ones are left out instead of being stored empty.
        TaskParam ends;
        ends.src_path = QStringLiteral("/s");
        ends.src_path_type = QStringLiteral("st");
        ends.src_from = QStringLiteral("sf");
        ends.src_prefix_neid = QStringLiteral("sn");
        ends.dst_path = QStringLiteral("/d");
        ends.dst_path_type = QStringLiteral("dt");
        ends.dst_from = QStringLiteral("df");
        ends.dst_prefix_neid = QStringLiteral("dn");
        QTest::newRow("both ends in full")
            << LegacyRecordText::toText(ends.objectToDictionary())
            << QStringList{"src_path", "src_path_type", "src_from", "src_prefix_neid", "dst_path", "dst_path_type",
                           "dst_from", "dst_prefix_neid", "direction", "overwrite", "is_dir", "encryption",
                           "block_size", "max_thread_size", "user_oper_type"}
            << QVariantMap{{"src_path", "/s"}, {"src_path_type", "st"}, {"src_from", "sf"}, {"src_prefix_neid", "sn"},
                           {"dst_path", "/d"}, {"dst_path_type", "dt"}, {"dst_from", "df"}, {"dst_prefix_neid", "dn"}};

        // Statistics mix the forms: direction, is_dir and userOperType are stored as a number or a
        // bool, but states and byte counts as strings.
        TaskStats stats;
        stats.task_id = QStringLiteral("T1");
        stats.direction = 1;
        stats.dst_path = QStringLiteral("/l/a.tmp");
        stats.fileHash = QStringLiteral("abc");
        stats.task_state = 4;
        // Larger than 32 bits can hold, so a narrowing on the way to the text would show.
        stats.total_transferred_bytes = 5000000000;
        // A negative network code wraps around in the unsigned field: 2^64 - 1009 is stored as
        // 18446744073709550607. The signed form survives only in server_error_code.
        stats.err_code = quint64(-1009);
        stats.server_error_code = QStringLiteral("-1009");
        stats.userOperType = 8;
        QTest::newRow("statistics")
            << LegacyRecordText::toText(stats.objectToDictionary())
            << QStringList{"task_id", "direction", "is_search_finished", "is_dir", "dst_path", "hash", "task_state",
                           "start_time_ms", "total_elapsed_ms", "total_delayed_ms", "files_complete", "files_failed",
                           "precalc_total_bytes", "precalc_total_files", "total_lost_bytes", "total_transferred_bytes",
                           "start_transferred_bytes", "pause_reason", "err_code", "server_error_code", "userOperType"}
            << QVariantMap{{"direction", 1}, {"is_dir", false}, {"hash", "abc"}, {"task_state", "4"},
                           {"total_transferred_bytes", "5000000000"}, {"err_code", "18446744073709550607"},
                           {"userOperType", 8}};
    }

    // Checks the order on the raw text first, then the spacing, and last the chosen values on the
    // parsed map.
    void dictionaryForms()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        QFETCH(QVariantMap, values);
        QCOMPARE(keysInTextOrder(text), keys);
        QVERIFY(!text.contains(QLatin1String("\"rev\"")));
        // The same spacing as every other stored dictionary of the system.
        const QVariantMap parsed = NDUtil::stringToDictionary(text).value_or(QVariantMap());
        // The rewritten text has its keys sorted, so the two cannot be compared directly. Equal
        // length still shows equal spacing, as the same members in another order take up the same
        // number of characters.
        QCOMPARE(NDUtil::dictionaryToString(parsed).size(), text.size());
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // value() on a missing key returns an invalid QVariant, so presence is checked first
            // to get a failure that names the key.
            QVERIFY2(parsed.contains(it.key()), qPrintable(it.key()));
            // Only string or not is compared, because a JSON number may be read back as another
            // numeric type than the int in the expected map. The text comparison on the next line
            // then covers the value itself.
            QCOMPARE(parsed.value(it.key()).typeId() == QMetaType::QString, it.value().typeId() == QMetaType::QString);
            QCOMPARE(parsed.value(it.key()).toString(), it.value().toString());
        }
    }

    // The text fields and the counters get values that differ from each other, so two members
    // swapped while writing or reading cannot go unnoticed.
    void readBackAndCopies()
    {
        TaskStats stats;
        stats.is_dir = true;
        stats.is_search_finished = true;
        stats.direction = 1;
        stats.task_state = 5;
        stats.pause_reason = 1;
        stats.userOperType = 8;
        stats.task_id = QStringLiteral("T2");
        stats.parent_task_id = QStringLiteral("P");
        stats.sync_id = QStringLiteral("S");
        stats.serverPath = QStringLiteral("http://files");
        stats.src_path = QStringLiteral("/r/x");
        stats.dst_path = QStringLiteral("/l/x");
        stats.src_path_type = QStringLiteral("st");
        stats.src_from = QStringLiteral("sf");
        stats.src_prefix_neid = QStringLiteral("sn");
        stats.dst_path_type = QStringLiteral("dt");
        stats.dst_from = QStringLiteral("df");
        stats.dst_prefix_neid = QStringLiteral("dn");
        stats.rev = QStringLiteral("R");
        stats.fileHash = QStringLiteral("H");
        stats.start_time_ms = 11;
        stats.total_elapsed_ms = 12;
        stats.precalc_total_bytes = 13;
        stats.total_transferred_bytes = 14;
        stats.start_transferred_bytes = 15;
        stats.err_code = 16;
        stats.message = QStringLiteral("m");
        stats.transferredDisplayBlock = 17;

        const QVariantMap stored = NDUtil::stringToDictionary(LegacyRecordText::toText(stats.objectToDictionary())).value();
        // Three fields are not expected back. start_transferred_bytes and userOperType are written
        // but come back as zero, and transferredDisplayBlock has no key in the stored form at all.
        TaskStats expected = stats;
        expected.start_transferred_bytes = 0;
        expected.userOperType = 0;
        expected.transferredDisplayBlock = 0;
        QCOMPARE(TaskStats::initWithAttributes(stored), expected);

        // The member fileHash is stored under "hash". A dictionary that uses the member's own name
        // instead must leave the field empty.
        QVariantMap foreign = stored;
        foreign.remove(QStringLiteral("hash"));
        foreign.insert(QStringLiteral("fileHash"), QStringLiteral("ignored"));
        QVERIFY(TaskStats::initWithAttributes(foreign).fileHash.isEmpty());
        QCOMPARE(stats.copy().transferredDisplayBlock, qint64(0));

        // copy() and the stored form both lose the rev but keep the prefix id, so code that needs
        // the revision has to hold on to the original object.
        TaskParam param = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/r/x"), QStringLiteral("/l/x"));
        param.rev = QStringLiteral("R");
        param.src_prefix_neid = QStringLiteral("7");
        QVERIFY(param.copy().rev.isEmpty());
        QCOMPARE(param.copy().src_prefix_neid, QStringLiteral("7"));
        const TaskParam back =
            TaskParam::initWithAttributes(NDUtil::stringToDictionary(LegacyRecordText::toText(param.objectToDictionary())).value());
        QCOMPARE(back.block_size, param.block_size);
        QCOMPARE(back.direction, 1);
        QCOMPARE(back.src_prefix_neid, QStringLiteral("7"));
        QVERIFY(back.rev.isEmpty());
        // Anything but a dictionary gives a parameter with block_size 0, not the 131072 of a
        // download.
        QCOMPARE(TaskParam::initWithAttributes(QStringLiteral("not a dictionary")).block_size, qint64(0));
    }

    // Each row carries its whole test as a lambda without captures, which can still call the
    // static helpers rowsOf and sampleInfo.
    void store_data()
    {
        QTest::addColumn<StoreScenario>("scenario");

        QTest::newRow("saving twice keeps one row and its id") << StoreScenario([] {
            // The first save has no block flags and state 3, the second has three flags and state
            // 5. An unchanged row id shows that the record was updated, not deleted and inserted
            // again, and the flags false, true, true become "0,1,1".
            TaskInfo info = sampleInfo(QStringLiteral("SAVE-TWICE"));
            NDTaskStore().saveTaskInfo(info);
            const QList<Row> first = rowsOf(QStringLiteral("SAVE-TWICE"));
            info.fileBits = QList<bool>{false, true, true};
            info.taskStat.task_state = 5;
            NDTaskStore().saveTaskInfo(info);
            const QList<Row> second = rowsOf(QStringLiteral("SAVE-TWICE"));
            QCOMPARE(first.size(), 1);
            QCOMPARE(second.size(), 1);
            QCOMPARE(second[0].id, first[0].id);
            QCOMPARE(second[0].section, QStringLiteral("0,1,1"));
            // Counts over more than this task, so it holds only while no other scenario stores a
            // task in state 5.
            QCOMPARE(NDTaskStore().getCompleteTaskCount(), qint64(1));
        });
        QTest::newRow("a quote in a path survives") << StoreScenario([] {
            NDTaskStore().saveTaskInfo(sampleInfo(QStringLiteral("QUOTE")));
            // The list also holds rows of earlier scenarios, so the task is looked up by its id
            // and not by position.
            const QList<TaskInfo> all = NDTaskStore().loadAllTaskByUserId(NDTaskStore::getUserId()).value();
            const auto it = std::find_if(all.cbegin(), all.cend(), [](const TaskInfo &info) {
                return info.taskStat.task_id == QLatin1String("QUOTE");
            });
            QVERIFY(it != all.cend());
            QCOMPARE(it->taskParam.src_path, QStringLiteral("/r/it's.txt"));
            QCOMPARE(it->taskStat.dst_path, QStringLiteral("/l/it's.txt"));
        });
        // Unset flags and empty ids are stored as the literal text "(null)". Loading has to turn
        // that back into no flags and an empty id, or the text would pass for a real sync id.
        QTest::newRow("missing flags and ids are (null)") << StoreScenario([] {
            NDTaskStore().saveTaskInfo(sampleInfo(QStringLiteral("NULLS")));
            const QList<Row> rows = rowsOf(QStringLiteral("NULLS"));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].section, QStringLiteral("(null)"));
            QCOMPARE(rows[0].syncId, QStringLiteral("(null)"));
            QCOMPARE(rows[0].parentId, QStringLiteral("(null)"));
            const QList<TaskInfo> all = NDTaskStore().loadAllTaskByUserId(NDTaskStore::getUserId()).value();
            for (const TaskInfo &info : all) {
                if (info.taskStat.task_id == QLatin1String("NULLS")) {
                    QVERIFY(!info.fileBits);
                    QVERIFY(info.taskStat.sync_id.isEmpty());
                }
            }
        });
        // The child is tied to its parent only by parent_task_id. OTHER has no parent and shows
        // that the deletion does not reach further.
        QTest::newRow("deleting a task deletes its children") << StoreScenario([] {
            TaskInfo parent = sampleInfo(QStringLiteral("PARENT"));
            TaskInfo child = sampleInfo(QStringLiteral("CHILD"));
            child.taskStat.parent_task_id = QStringLiteral("PARENT");
            TaskInfo other = sampleInfo(QStringLiteral("OTHER"));
            for (const TaskInfo &info : {parent, child, other})
                NDTaskStore().saveTaskInfo(info);
            QVERIFY(NDTaskStore().deleteTask(QStringLiteral("PARENT")));
            QVERIFY(rowsOf(QStringLiteral("PARENT")).isEmpty());
            QVERIFY(rowsOf(QStringLiteral("CHILD")).isEmpty());
            QCOMPARE(rowsOf(QStringLiteral("OTHER")).size(), 1);
        });
        QTest::newRow("an existing database file is left alone") << StoreScenario([] {
            const qint64 before = NDTaskStore().getAllTaskCount();
            QVERIFY(!NDTaskStore().createDatabase());
            QCOMPARE(NDTaskStore().getAllTaskCount(), before);
        });
        // user_oper_type 8 marks such a task. Creating, starting and pausing it are the moments at
        // which a row could be written, and processEvents runs saves that are still queued before
        // the table is read.
        QTest::newRow("online-editing tasks are never written") << StoreScenario([] {
            NDTaskManager manager{NetworkParam()};
            TaskParam param = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/r/e"), QStringLiteral("/l/e"));
            param.user_oper_type = 8;
            const QString id = manager.newTask(param);
            manager.getTaskById(id)->setTaskState(1);
            manager.pauseTask(id);
            QCoreApplication::processEvents();
            QVERIFY(rowsOf(id).isEmpty());
        });
        QTest::newRow("a save after removal is dropped") << StoreScenario([] {
            NDTaskManager manager{NetworkParam()};
            const QString id = manager.newTask(
                TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/r/gone"), QStringLiteral("/l/gone")));
            // The creation's save is still queued when the task goes.
            QVERIFY(manager.removeTask(id, true));
            // Runs the queued save, which now has to find its task gone; otherwise the removed
            // task would come back as a row. A second removal then reports false.
            QCoreApplication::processEvents();
            QVERIFY(rowsOf(id).isEmpty());
            QVERIFY(!manager.removeTask(id, true));
        });
    }

    // A failed check inside a scenario ends only that lambda, but QTest still records it against
    // the current data row.
    void store()
    {
        QFETCH(StoreScenario, scenario);
        scenario();
    }
};

NIMBRA_TEST(LegacyRecordsTest)
#include "tst_LegacyRecords.moc"
