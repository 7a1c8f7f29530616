#include "DatabaseTestSupport.h"
#include "TestRegistry.h"

#include "BoxSystemDatabase.h"
#include "NDDatabase.h"
#include "NDDatabaseQueue.h"
#include "NDDownloadTableOperation.h"
#include "NDUserTableOperation.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using namespace DatabaseTestSupport;

// The three database files: where they are, how they are protected, and that
// each table is created in its own file with exactly its documented text.
class TestDatabaseFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesAndSchemas()
    {
        NDDownloadTableOperation::shardDownloadTable();
        BoxSystemDatabase::sharedBoxSystemDatabase();
        NDDatabase().createDatabase();
        // Touching another table of the task database first must not send it
        // anywhere else.
        NDUserTableOperation::shardUserTable();

        const QString data = QDir::homePath() + QStringLiteral("/Documents/nimbra/nimbraBox");
        const QString transfer = data + QStringLiteral("/NDTransferTask.db");
        const QString task = data + QStringLiteral("/NDTask.db");
        const QString system = data + QStringLiteral("/system/boxsystem.db");
        QCOMPARE(NDUtil::getDBFilePath(), transfer);
        QCOMPARE(NDUtil::getDatabaseFilePath(), task);
        QCOMPARE(BoxSystemDatabase::sharedBoxSystemDatabase().dbPath(), system);

        for (const QString &file : {transfer, task, system})
            QCOMPARE(QFileInfo(file).permissions() & 0x7777, ownerOnlyFile() | QFile::ReadUser | QFile::WriteUser);
        for (const QString &folder : {data, data + QStringLiteral("/system")})
            QCOMPARE(QFileInfo(folder).permissions() & 0x7777, ownerOnlyFolder() | QFile::ReadUser | QFile::WriteUser
                         | QFile::ExeUser);

        const QMap<QString, QString> transferTables = tablesOf(transfer);
        QCOMPARE(transferTables.keys(), QStringList{QStringLiteral("DownloadTable")});
        QCOMPARE(transferTables.value(QStringLiteral("DownloadTable")),
                 storedForm(QStringLiteral("create table if not exists DownloadTable(id integer primary key,userId text "
                                           "not null,taskId text not null,otherParam text, isfinished text,direction "
                                           "text,syncDiskId text)")));

        const QMap<QString, QString> taskTables = tablesOf(task);
        QCOMPARE(taskTables.value(QStringLiteral("user")),
                 storedForm(QStringLiteral(" CREATE TABLE [user]( [id] text PRIMARY KEY, [name] text, [password] "
                                           "text, [last_login_time] text, [reserved] text  ); ")));
        QCOMPARE(taskTables.value(QStringLiteral("task")),
                 storedForm(QStringLiteral("CREATE TABLE [task]( [id] integer PRIMARY KEY, [user_id] text, [sync_id] "
                                           "text, [parent_id] text, [task_id] text,[task_param] text, [file_section] "
                                           "text, [task_stat] text, [reserved] text  ); ")));
        QCOMPARE(taskTables.value(QStringLiteral("UserLoginInfo")),
                 storedForm(QStringLiteral("Create Table if not exists UserLoginInfo(userid  text not null primary "
                                           "key,username text not null,password text not null,lastlogintime text not "
                                           "null)")));
        QVERIFY(!taskTables.contains(QStringLiteral("DownloadTable")));

        QCOMPARE(tablesOf(system).value(QStringLiteral("SyncDiskTable")),
                 storedForm(QStringLiteral("create table if not exists 'SyncDiskTable'(diskId text,userId text not "
                                           "null,otherParam text)")));
    }

    void emptyTaskDatabaseGetsItsTables()
    {
        ScopedHome home;
        const QString path = NDUtil::getDatabaseFilePath();
        QVERIFY(path.startsWith(home.path()));
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();

        QVERIFY(NDDatabase().createDatabase());
        QCOMPARE(tablesOf(path).keys(), (QStringList{QStringLiteral("task"), QStringLiteral("user")}));
        // A second call finds both and changes nothing.
        QVERIFY(!NDDatabase().createDatabase());
        QCOMPARE(tablesOf(path).size(), 2);
    }

    void oneQueuePerFile()
    {
        const QString path = QDir::homePath() + QStringLiteral("/queues/a.db");
        QCOMPARE(NDDatabaseQueue::queueForPath(path), NDDatabaseQueue::queueForPath(path + QStringLiteral("/../a.db")));
        QVERIFY(NDDatabaseQueue::queueForPath(path) != NDDatabaseQueue::queueForPath(path + QStringLiteral("x")));
    }

    // Commits leave the copying of the write-ahead log back into the file to
    // a thread beside the queue: without it the file would stay at its first
    // pages until the log reached its limit.
    void logIsCopiedBackBesideTheQueue()
    {
        const QString path = QDir::homePath() + QStringLiteral("/queues/log.db");
        const auto queue = NDDatabaseQueue::queueForPath(path, 4096);
        constexpr int rows = 3000;
        constexpr int rowBytes = 4000;   // a page of the log per commit at least
        queue->inDatabase([](SQLite::Database *db) {
            QVERIFY(db);
            db->exec("create table t(id integer primary key, v blob)");
        });
        for (int i = 0; i < rows; ++i) {
            queue->async([](SQLite::Database *db) {
                SQLite::Statement insert(*db, "insert into t(v) values (zeroblob(?))");
                insert.bind(1, rowBytes);
                insert.exec();
            });
        }
        int stored = 0;
        queue->inDatabase([&](SQLite::Database *db) {
            stored = db->execAndGet("select count(*) from t").getInt();
        });
        QCOMPARE(stored, rows);
        // The last copy may leave the last commits in the log.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= qint64(rows / 2) * rowBytes, 20000);
    }

    // Commits that follow one another while reads go on beside the queue (a
    // syncing folder's rows) never let a copy beside the queue reach the
    // log's end, so the log never started afresh: it grew to its limit, and
    // its file kept that length for good. It must start afresh, be cut back,
    // and stay within its limit however many commits come.
    void logStaysBounded_data()
    {
        QTest::addColumn<int>("pageSize");
        QTest::newRow("4 KiB pages") << 4096;
        QTest::newRow("16 KiB pages (the sync database)") << 16384;
    }

    void logStaysBounded()
    {
        QFETCH(int, pageSize);
        const QString path = QDir::homePath() + QStringLiteral("/queues/bounded-%1.db").arg(pageSize);
        const auto queue = NDDatabaseQueue::queueForPath(path, pageSize);
        constexpr int rows = 12000;
        queue->inDatabase([](SQLite::Database *db) {
            QVERIFY(db);
            db->exec("create table t(id integer primary key, path text, v text); create index t_path on t(path)");
        });
        const auto logSize = [&path] { return QFileInfo(path + QStringLiteral("-wal")).size(); };
        std::atomic<bool> writing = true;
        qint64 largest = 0;
        std::atomic<bool> cutBack = false;
        std::thread reader([&] {
            while (writing) {
                queue->read([](SQLite::Database *db) {
                    if (db)
                        db->execAndGet("select count(*) from t where path > 'p'");
                });
                const qint64 size = logSize();
                if (size < largest)
                    cutBack = true;
                largest = std::max(largest, size);
            }
        });
        // Past the point where the log starts afresh. A start afresh gives
        // way to reads that take long, as on a loaded machine: then on, up to
        // where the log's limit makes the start afresh wait for them.
        int written = 0;
        while (written < rows || (!cutBack && written < 4 * rows)) {
            for (const int end = written + 1000; written < end; ++written) {
                queue->async([written](SQLite::Database *db) {
                    // Spread over the index like the paths of a folder's files.
                    SQLite::Statement insert(*db, "insert into t(path, v) values (?, ?)");
                    insert.bind(1, "p" + std::to_string((written * 7919) % rows));
                    insert.bind(2, std::string(1300, 'x'));
                    insert.exec();
                });
            }
            queue->inDatabase([](SQLite::Database *) {});
        }
        writing = false;
        reader.join();
        largest = std::max(largest, logSize());

        // The limit counts the pages' bytes; the file holds a header and one per page.
        constexpr int frameHeader = 24;
        constexpr int oneCommit = 16;
        const qint64 bound = (NDDatabaseQueue::LogBytesLimit / pageSize + oneCommit) * (pageSize + frameHeader) + 32;
        QVERIFY2(largest <= bound, qPrintable(QStringLiteral("log reached %1 bytes").arg(largest)));
        QVERIFY(cutBack);
        int stored = 0;
        queue->read([&](SQLite::Database *db) { stored = db->execAndGet("select count(*) from t").getInt(); });
        QCOMPARE(stored, written);
    }

    // A read runs on the caller's own connection: it neither waits for the
    // queue's block that runs meanwhile nor sees a write still queued, sees
    // every commit made before it, and follows the file when it is replaced.
    void readsGoBesideTheQueue()
    {
        const QString path = QDir::homePath() + QStringLiteral("/queues/read.db");
        const auto queue = NDDatabaseQueue::queueForPath(path);
        const auto count = [&queue](const char *table) {
            int rows = -1;
            queue->read([&](SQLite::Database *db) {
                QVERIFY(db);
                rows = db->execAndGet(std::string("select count(*) from ") + table).getInt();
            });
            return rows;
        };
        queue->inDatabase([](SQLite::Database *db) {
            QVERIFY(db);
            db->exec("create table t(v); insert into t values (1)");
        });

        std::promise<void> readDone;
        std::atomic<bool> queueWaited = true;
        queue->async([&, done = readDone.get_future().share()](SQLite::Database *db) {
            queueWaited = done.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
            db->exec("insert into t values (2)");
        });
        const int beforeTheQueuedWrite = count("t");
        // The block holds references to this frame: it must end before any check can return.
        readDone.set_value();
        queue->inDatabase([](SQLite::Database *) {});
        QCOMPARE(beforeTheQueuedWrite, 1);
        QVERIFY(!queueWaited);
        QCOMPARE(count("t"), 2);

        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        queue->inDatabase([](SQLite::Database *db) {
            QVERIFY(db);
            db->exec("create table u(v); insert into u values (1), (2), (3)");
        });
        QCOMPARE(count("u"), 3);
    }

    void existenceQuestions()
    {
        NDDatabaseQueue::queueForPath(NDUtil::getDBFilePath())->inDatabase([](SQLite::Database *db) {
            QVERIFY(db);
            QVERIFY(NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("DownloadTable")));
            QVERIFY(!NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("NoSuchTable")));
            QVERIFY(!NDDBOperationBase::isExistDataFromDB(*db, NDSqlStatement(QStringLiteral("select from where"))));
            QVERIFY(NDDBOperationBase::isExistDataFromDB(*db, NDSqlStatement(QStringLiteral("select 1"))));
        });
    }
};

NIMBRA_TEST(TestDatabaseFiles)
#include "tst_DatabaseFiles.moc"
