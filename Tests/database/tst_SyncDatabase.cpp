/*
 * Runs the SQL that BoxSystemDatabase builds against a real database file and checks what comes
 * back. A typical test makes a folder record, creates that folder's file table, fills it through
 * addRow and then queries it through the shared database object, or reads the file by its path
 * with column and tablesOf. The tests share one database, so they keep apart by using folder ids
 * of their own, and the history test empties the shared finished table before it counts.
 * initTestCase has to come first: it signs the user in and creates the finished table that later
 * tests write to.
 */
#include "DatabaseTestSupport.h"
#include "TestRegistry.h"
#include "TransferRecordFixture.h"

#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace DatabaseTestSupport;

namespace {

BoxSystemDatabase &db()
{
    return BoxSystemDatabase::sharedBoxSystemDatabase();
}

// The paths hold an apostrophe on purpose: a statement that pasted them into its text unquoted
// would break at that character.
SyncDisk folder(const QString &id)
{
    SyncDisk disk;
    disk.diskId = id;
    disk.diskName = QStringLiteral("Box");
    disk.diskPath = QStringLiteral("/home/u/it's Box");
    disk.romteEntry.path = QStringLiteral("/Docs/it's");
    return disk;
}

// The file id is made from the path, so a test can predict it: "/A/x" gets "ID:/A/x". The two type
// arguments are what the selections below filter on.
SyncDiskFile row(const QString &path, qint32 fileType = 2, qint32 taskType = 2)
{
    SyncDiskFile file;
    file.fileId = QStringLiteral("ID:") + path;
    file.filePath = path;
    file.parentFileId = QStringLiteral("PARENT");
    file.syncDiskFileType = fileType;
    file.syncFileTaskType = taskType;
    file.createTime = QStringLiteral("2026-01-01 00:00:00");
    file.localMTime = QStringLiteral("2026-01-01 00:00:00 +0000");
    file.entry.path = QStringLiteral("/remote") + path;
    file.entry.fileHash = QStringLiteral("hash");
    file.entry.isDir = QStringLiteral("0");
    return file;
}

// Passes the insert together with a query for the same path. When a row with that path is already
// there nothing is written and the result is false, which updateAndDeleteRows relies on.
bool addRow(const SyncDisk &disk, const SyncDiskFile &file)
{
    return db().insertExcuteData(db().insertSyncDiskFileSql(disk, file.entry, file, file.fileId),
                                 db().exsitSyncDiskFileSql(disk, file.filePath));
}

// A failed query and an empty result both give an empty list here. Sorting is by character code,
// so expected lists must be written in that order: "/A%/x" before "/A/x", and "/AB" before "/a/x".
QStringList pathsOf(const std::optional<QList<SyncDiskFile>> &files)
{
    QStringList paths;
    for (const SyncDiskFile &file : files.value_or(QList<SyncDiskFile>()))
        paths << file.filePath;
    paths.sort();
    return paths;
}

// A folder's file table is named by the folder id itself, so the id can be passed as the name.
bool tableExists(const QString &name)
{
    return tablesOf(db().dbPath()).contains(name);
}

} // namespace

// The sync database: folder rows, one file table per folder, the paged batch
// insert, path selections and the finished history.
class TestSyncDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The id given here is the one rows carry as userId when read back; pathSelections
        // compares it with 4242.
        TransferRecordFixture::signIn(QStringLiteral("user"), QStringLiteral("4242"));
        // The documented pauses between pages, shortened.
        Clock::setScale(0.01);
        // One finished table serves all folders, unlike the file tables, which each test creates
        // for its own folder.
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileFinishedTableSql()));
    }
    // The scale is shared state that outlives this class, so it is put back for whatever runs next
    // in the process.
    void cleanupTestCase() { Clock::setScale(1.0); }

    void folderRowsAndRemoval()
    {
        const SyncDisk disk = folder(QStringLiteral("ABC123"));
        QVERIFY(db().executeData(db().insertSyncDiskSql(disk)));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId)));
        QVERIFY(addRow(disk, row(QStringLiteral("/home/u/it's Box/a.txt"))));

        // Exactly one row can be expected because the other tests create file tables without
        // storing a folder row.
        const auto folders = db().queryData(db().seleteAllSyncDiskSql());
        QVERIFY(folders && folders->size() == 1);
        const SyncDisk back = SyncDisk::initWithAttributes(folders->first());
        QCOMPARE(back.diskPath, disk.diskPath);
        QCOMPARE(back.romteEntry.path.toText(), disk.romteEntry.path.toText());

        // Removing a folder: its row and its file table go.
        QVERIFY(db().executeData(db().deleteSyncDiskSql(disk)));
        // The folder's row and its file table are removed by two separate statements, and a caller
        // has to run both.
        QVERIFY(db().executeData(db().dropSyncDiskSql(disk)));
        QVERIFY(!tableExists(disk.diskId));
        QCOMPARE(db().queryData(db().seleteAllSyncDiskSql())->size(), 0);
    }

    void unsafeFolderIdsAreRefused()
    {
        // The list of tables before the refused statements, compared at the end to show that
        // nothing was created or dropped.
        const QMap<QString, QString> before = tablesOf(db().dbPath());
        // The id becomes part of a table name, which SQL cannot take as a bound value, so it has
        // to be checked instead. The samples cover both kinds of quote, a space, a trailing
        // newline (which a pattern ending in $ can let through), a letter outside ASCII and the
        // empty id.
        for (const QString &id : {QStringLiteral("a'b"), QStringLiteral("x\"; drop table SyncDiskTable; --"),
                                  QStringLiteral("a b"), QStringLiteral("abc\n"), QStringLiteral("表"), QString()}) {
            const SyncDisk disk = folder(id);
            QVERIFY(!BoxSystemDatabase::createSyncDiskFileTableSql(id).isValid());
            // An invalid statement may still be handed over: executeData answers false for it.
            QVERIFY(!db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(id)));
            QVERIFY(!db().selectFilesSql(disk).isValid());
            QVERIFY(!db().dropSyncDiskSql(disk).isValid());
            QVERIFY(!db().insertSyncDiskFileSql(disk, Entry(), row(QStringLiteral("/p")), QStringLiteral("t")).isValid());
            // A refused query gives nullopt and not an empty list, so callers can tell it from a
            // folder without files.
            QCOMPARE(db().querySyncDiskFiles(db().selectFilesSql(disk)), std::nullopt);
        }
        QVERIFY(!db().insertSyncDiskSql(folder(QStringLiteral("a'b"))).isValid());
        QCOMPARE(tablesOf(db().dbPath()), before);
    }

    void pathSelections()
    {
        const SyncDisk disk = folder(QStringLiteral("PATHS"));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId)));
        // The neighbours of "/A" are chosen to catch a loose match: "/AB/x" shares the bare
        // prefix, "/a/x" differs in case, which SQLite's LIKE ignores for ASCII letters by
        // default, and "/A%/x" holds a wildcard character.
        for (const char *path : {"/A", "/A/x", "/A/y/z", "/AB", "/AB/x", "/a/x", "/A%/x"})
            QVERIFY(addRow(disk, row(QString::fromUtf8(path))));
        // File type 3 marks a row whose last action was a delete. The next row has task type 1
        // instead of 2, so each of the two differs from the plain rows in one field.
        QVERIFY(addRow(disk, row(QStringLiteral("/A/gone"), 3)));
        QVERIFY(addRow(disk, row(QStringLiteral("/A/new"), 2, 1)));

        // Rows at every depth below the folder are found, "/A/y/z" included, but not the folder's
        // own row.
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectSubFilePathByParentPath(QStringLiteral("/A"), disk))),
                 (QStringList{"/A/gone", "/A/new", "/A/x", "/A/y/z"}));
        // A trailing slash on the parent makes no difference.
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectSubFilePathByParentPath(QStringLiteral("/A/"), disk))),
                 (QStringList{"/A/gone", "/A/new", "/A/x", "/A/y/z"}));
        // The optional numbers narrow the result by file type and then task type; of the rows
        // below "/A" only "/A/new" has 2 and 1.
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectSubFilePathByParentPath(QStringLiteral("/A"), disk, 2, 1))),
                 QStringList{"/A/new"});
        // Unlike the selection above, this one also returns the row of "/A" itself.
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectSubFileSql(disk, QStringLiteral("/A")))),
                 (QStringList{"/A", "/A/gone", "/A/new", "/A/x", "/A/y/z"}));
        // Both special rows are left out: "/A/gone" for its file type 3, "/A/new" for its task
        // type 1.
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectFinishedFilesSq(disk))),
                 (QStringList{"/A", "/A%/x", "/A/x", "/A/y/z", "/AB", "/AB/x", "/a/x"}));

        // A row whose last action was a delete is not found by its path.
        QVERIFY(db().getSycnDiskFileByFilePath(QStringLiteral("/A/x"), disk));
        QVERIFY(!db().getSycnDiskFileByFilePath(QStringLiteral("/A/gone"), disk));
        // The task id is looked up against the id that addRow passed as the last argument of the
        // insert, which is the file id.
        const std::optional<SyncDiskFile> byTask = db().getSyncDiskFileByTaskId(QStringLiteral("ID:/A/x"), disk);
        QVERIFY(byTask);
        QCOMPARE(byTask->entry.path.toText(), QStringLiteral("/remote/A/x"));
        QCOMPARE(byTask->entry.fileHash.toText(), QStringLiteral("hash"));
        // Neither value was set by row(): the user comes from the sign-in, the folder id from the
        // folder the query was made for.
        QCOMPARE(byTask->userId, QStringLiteral("4242"));
        QCOMPARE(byTask->syncDiskId, disk.diskId);

        // Deletes what lies below "/A", rows of all types included, while "/A" itself and its
        // neighbours stay.
        QVERIFY(db().executeData(db().deleteSyncDiskFilesByParentPath(QStringLiteral("/A"), disk)));
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectFilesSql(disk))),
                 (QStringList{"/A", "/A%/x", "/AB", "/AB/x", "/a/x"}));
    }

    void updateAndDeleteRows()
    {
        const SyncDisk disk = folder(QStringLiteral("EDIT"));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId)));
        SyncDiskFile file = row(QStringLiteral("/it's.txt"));
        QVERIFY(addRow(disk, file));
        // A second insert of the same path is refused; changing a stored row takes one of the
        // update statements below.
        QVERIFY(!addRow(disk, file));
        file.syncDiskFileType = 4;
        file.modifiedTime = QStringLiteral("then");
        QVERIFY(db().executeData(db().updateSyncDiskFileSql(disk, file.entry, file)));
        std::optional<SyncDiskFile> back = db().getSycnDiskFileByFilePath(file.filePath, disk);
        QVERIFY(back);
        // Type 4 is still found by path; type 3 would not be.
        QCOMPARE(back->syncDiskFileType, 4);
        QCOMPARE(back->modifiedTime, QStringLiteral("then"));

        // Found by its path: written where it stands, or moved with the update.
        const QString at = file.filePath;
        file.localMTime = QStringLiteral("now");
        QVERIFY(db().executeData(db().updateSyncDiskFileAtPathSql(disk, file, at)));
        QCOMPARE(db().getSycnDiskFileByFilePath(at, disk)->localMTime, QStringLiteral("now"));
        file.filePath = QStringLiteral("/moved.txt");
        QVERIFY(db().executeData(db().updateSyncDiskFileAtPathSql(disk, file, at)));
        // Nothing is left at the old path, so the row was moved and not copied.
        QVERIFY(!db().getSycnDiskFileByFilePath(at, disk));
        QCOMPARE(db().getSycnDiskFileByFilePath(file.filePath, disk)->localMTime, QStringLiteral("now"));

        QVERIFY(db().executeData(db().deleteSyncDiskFileSqlWithPath(disk, file.filePath)));
        QVERIFY(!db().getSycnDiskFileByFilePath(file.filePath, disk));
    }

    // Changes nobody waits for are written together, but never behind work
    // handed to the database after them: a change that is waited for, or a
    // statement, finds every earlier change written.
    void laterChangesKeepTheirPlace()
    {
        const SyncDisk disk = folder(QStringLiteral("LATER"));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId)));
        // Makes a change that ignores the stored row and writes the given one. The file is
        // captured by value because the change can run after the loop's own variable is gone.
        const auto put = [](const SyncDiskFile &file) {
            return [file](std::optional<SyncDiskFile>) {
                return std::optional<BoxSystemDatabase::SyncDiskFileWrite>({file, false});
            };
        };
        // Atomic, so the count holds whichever thread runs the callback.
        std::atomic<int> written{0};
        const auto count = [&written](bool ok) {
            if (ok)
                ++written;
        };
        constexpr int Rows = 40;
        for (int i = 0; i < Rows; ++i) {
            const SyncDiskFile file = row(QStringLiteral("/later/%1").arg(i));
            db().changeSyncDiskFileLater(disk, file.filePath, put(file), count);
        }
        // Waited for: it finds the row handed in before it.
        bool found = false;
        // Capturing by reference is possible because this call returns after its change has run.
        // Row 0 is given task type 4 here, and the check near the end shows that no earlier queued
        // write lands on top of it.
        QVERIFY(db().changeSyncDiskFile(disk, QStringLiteral("/later/0"), [&](std::optional<SyncDiskFile> existing) {
            found = existing.has_value();
            SyncDiskFile file = existing.value_or(row(QStringLiteral("/later/0")));
            file.syncFileTaskType = 4;
            return std::optional<BoxSystemDatabase::SyncDiskFileWrite>({file, false});
        }));
        QVERIFY(found);
        // Rows and not Rows + 1: the change that was waited for does not report to count.
        QTRY_COMPARE(written.load(), Rows);

        // A statement after a change: the change is written first, then removed.
        const SyncDiskFile gone = row(QStringLiteral("/later/gone"));
        db().changeSyncDiskFileLater(disk, gone.filePath, put(gone), count);
        QVERIFY(db().executeData(db().deleteSyncDiskFileSqlWithPath(disk, gone.filePath)));
        // Compared without waiting: by the time executeData returns, the earlier change has been
        // written and its callback has run.
        QCOMPARE(written.load(), Rows + 1);
        QVERIFY(!db().getSycnDiskFileByFilePath(gone.filePath, disk));

        // Alone, a change is written all the same.
        const SyncDiskFile alone = row(QStringLiteral("/later/alone"));
        db().changeSyncDiskFileLater(disk, alone.filePath, put(alone), count);
        QTRY_COMPARE(written.load(), Rows + 2);
        QCOMPARE(db().getSycnDiskFileByFilePath(QStringLiteral("/later/0"), disk)->syncFileTaskType, 4);
        // The 40 rows of the loop and "/later/alone"; the second write to row 0 added none, and
        // "/later/gone" was removed.
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectFilesSql(disk))).size(), Rows + 1);
    }

    // A write that replaces the entry gets the row without reading the stored
    // one, and everything else of the row as stored.
    void laterWriteReplacingTheEntryKeepsTheRest()
    {
        const SyncDisk disk = folder(QStringLiteral("REPLACE"));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId)));
        SyncDiskFile stored = row(QStringLiteral("/replace/a.txt"), 1, 2);
        // Both values are set so that the test can tell what the change was shown: the first
        // belongs to the entry, the second to the rest of the row.
        stored.entry.neid = QStringLiteral("old-neid");
        stored.localStamp = QStringLiteral("stamp-1");
        QVERIFY(addRow(disk, stored));

        std::optional<SyncDiskFile> seen;
        std::atomic<bool> done{false};
        // With replacesEntry the change gets a row whose entry is blank, so it has to fill in all
        // of the entry that should be stored. A change that needs old entry values must not set
        // this flag.
        db().changeSyncDiskFileLater(
            disk, stored.filePath,
            [&seen](std::optional<SyncDiskFile> existing) {
                seen = existing;
                // The row was stored above, so existing holds a value and can be used unchecked.
                SyncDiskFile file = *existing;
                file.entry = Entry();
                file.entry.neid = QStringLiteral("new-neid");
                return std::optional<BoxSystemDatabase::SyncDiskFileWrite>({file, false});
            },
            [&done](bool ok) { done = ok; }, {.awaited = true, .replacesEntry = true});
        // seen is written on the way to done, so it is read only after done has turned true.
        QTRY_VERIFY(done.load());
        QVERIFY(seen);
        // The stored id was "old-neid"; an empty one shows that the stored entry was not handed
        // over.
        QCOMPARE(seen->entry.neid.toText(), QString());
        QCOMPARE(seen->fileId, stored.fileId);
        QCOMPARE(seen->localStamp, QStringLiteral("stamp-1"));
        const std::optional<SyncDiskFile> now = db().getSycnDiskFileByFilePath(stored.filePath, disk);
        QVERIFY(now);
        QCOMPARE(now->entry.neid.toText(), QStringLiteral("new-neid"));
        QCOMPARE(now->syncDiskFileType, stored.syncDiskFileType);
        QCOMPARE(now->localStamp, QStringLiteral("stamp-1"));
    }

    void batchInsertInPages()
    {
        QTemporaryDir dir;
        QStringList paths;
        // One path more than the page of 10000, so the work splits into two pages. The files are
        // really created because the rows take their ids and dates from them.
        for (int i = 0; i < 10001; ++i) {
            const QString path = dir.filePath(QStringLiteral("f%1.txt").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            paths << path;
        }
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("sub"))));
        // Puts a directory in the place of one file, so the number of paths stays 10001.
        paths[5] = dir.filePath(QStringLiteral("sub"));

        const SyncDisk disk = folder(QStringLiteral("BATCH"));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId)));
        // A path already present keeps its row.
        SyncDiskFile known = row(paths.at(7), 1, 2);
        // This row's id is "ID:" plus the path, unlike the id the batch would give, so it shows
        // later which row was kept.
        QVERIFY(addRow(disk, known));

        QStringList seen;
        int notified = 0;
        NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("kSYNCDISK_STATE_CHANGED_NOTIFICATION"), this, [&](const Notification &note) {
                ++notified;
                seen << note.object.value<SyncDisk>().diskId;
            });
        db().batchInsertSynsDiskFileExecute(paths, disk);
        // Two pages give two notifications. The waiting macro keeps the event loop running, which
        // lets the second page arrive.
        QTRY_COMPARE(notified, 2);
        // The observer refers to local variables, so it must be gone before they are.
        NotificationCenter::defaultCenter().removeObserver(this);
        QCOMPARE(seen, (QStringList{disk.diskId, disk.diskId}));

        const QString file = db().dbPath();
        const QString table = QStringLiteral("\"BATCH\"");
        // 10000 new rows and the known one, which was neither replaced nor doubled.
        QCOMPARE(column(file, QStringLiteral("select count(*) from ") + table).value(0), QStringLiteral("10001"));
        QCOMPARE(column(file, QStringLiteral("select fileId from ") + table + QStringLiteral(" where filePath = ?"),
                        {paths.at(7)}),
                 QStringList{known.fileId});
        const std::optional<SyncDiskFile> folderRow = db().getSycnDiskFileByFilePath(paths.at(5), disk);
        QVERIFY(folderRow);
        QCOMPARE(folderRow->entry.isDir.toText(), QStringLiteral("1"));
        const std::optional<SyncDiskFile> plain = db().getSycnDiskFileByFilePath(paths.at(9), disk);
        QVERIFY(plain);
        QCOMPARE(plain->fileId, NDUtil::fileId(paths.at(9)));
        // The parent id is made from the containing directory in the same way as the file's own
        // id.
        QCOMPARE(plain->parentFileId, NDUtil::fileId(dir.path()));
        QCOMPARE(plain->syncDiskFileType, 2);
        // Types 2 and 1 are the pair that "/A/new" has in pathSelections, where the finished
        // selection leaves it out.
        QCOMPARE(plain->syncFileTaskType, 1);
        QVERIFY(plain->localMTime.endsWith(QStringLiteral(" +0000")));
        // The stored entry carries the file's own date, the folder's its own.
        QCOMPARE(plain->entry.modified.toText(), plain->localMTime);
        QCOMPARE(plain->entry.isDir.toText(), QStringLiteral("0"));
        QCOMPARE(folderRow->entry.modified.toText(), folderRow->localMTime);

        // A single page goes at once, without a notification.
        const SyncDisk small = folder(QStringLiteral("SMALL"));
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(small.diskId)));
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("kSYNCDISK_STATE_CHANGED_NOTIFICATION"), this,
                                                        [&](const Notification &) { ++notified; });
        // Exactly 10000 paths still fit in one page; the path after them is what made two pages
        // above.
        db().batchInsertSynsDiskFileExecute(paths.mid(0, 10000), small);
        // Gives a notification that is already posted the chance to arrive; the count must then
        // still be the 2 from the first batch.
        QCoreApplication::processEvents();
        NotificationCenter::defaultCenter().removeObserver(this);
        QCOMPARE(notified, 2);
        QCOMPARE(column(file, QStringLiteral("select count(*) from \"SMALL\"")).value(0), QStringLiteral("10000"));
    }

    void finishedHistoryKeepsNewest500()
    {
        const SyncDisk disk = folder(QStringLiteral("HIST"));
        const SyncDisk other = folder(QStringLiteral("OTHER"));
        // Passing nullptr clears the history of all folders, so that the totals below start from
        // zero.
        QVERIFY(db().executeData(db().deleteAllSyncDiskFileFinishedItemsSql(nullptr)));
        for (int i = 0; i < 600; ++i) {
            SyncDiskFile file = row(QStringLiteral("/h/%1").arg(i));
            // Gives each row its own second, padded so that text order is time order: row 599 gets
            // 599 / 60 = 9 minutes and 599 % 60 = 59 seconds, "00:09:59".
            file.createTime = QStringLiteral("2026-01-01 00:%1:%2").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
            QVERIFY(db().executeData(db().insertSyncDiskFinishedTable(file, disk)));
        }
        for (int i = 0; i < 3; ++i)
            QVERIFY(db().executeData(db().insertSyncDiskFinishedTable(row(QStringLiteral("/o/%1").arg(i)), other)));

        // The limit counts per folder: the 100 oldest rows of this one go, "/h/0" to "/h/99",
        // while the old rows of the other folder stay.
        QVERIFY(db().executeData(db().deleteMoreThan500FinishedTableSql(disk)));
        const auto kept = db().querySyncDiskFiles(db().selectSyncDiskFilesFromFinishedTableSql(&disk));
        QVERIFY(kept);
        QCOMPARE(kept->size(), 500);
        // The history is read newest first.
        QCOMPARE(kept->first().filePath, QStringLiteral("/h/599"));
        QCOMPARE(kept->last().filePath, QStringLiteral("/h/100"));
        QCOMPARE(db().querySyncDiskFiles(db().selectSyncDiskFilesFromFinishedTableSql(&other))->size(), 3);
        // Without a folder the selection covers the whole table: 500 and 3.
        QCOMPARE(db().querySyncDiskFiles(db().selectSyncDiskFilesFromFinishedTableSql(nullptr))->size(), 503);

        QVERIFY(db().executeData(db().deleteAllSyncDiskFileFinishedItemsSql(&disk)));
        QCOMPARE(db().querySyncDiskFiles(db().selectSyncDiskFilesFromFinishedTableSql(nullptr))->size(), 3);
    }

    // A file made when the history had indexes by id keeps its rows and
    // loses those indexes, which only slowed every commit.
    void historyIndexesOfOlderFilesGo()
    {
        const SyncDisk disk = folder(QStringLiteral("OLDIDX"));
        QVERIFY(db().executeData(db().insertSyncDiskFinishedTable(row(QStringLiteral("/kept")), disk)));
        for (const char *column : {"taskId", "fileId"}) {
            // One arg() call fills every %1, so "taskId" goes into both the index name and the
            // column list.
            QVERIFY(db().executeData(NDSqlStatement(
                QStringLiteral("CREATE INDEX \"SyncDiskFileFinishedTable_%1\" ON \"SyncDiskFileFinishedTable\"(%1)")
                    .arg(QLatin1String(column)))));
        }
        // The same statement that initTestCase ran. It has to work on a table that already exists,
        // leaving its rows alone while it clears the old indexes.
        QVERIFY(db().executeData(BoxSystemDatabase::createSyncDiskFileFinishedTableSql()));

        const QString indexes = QStringLiteral(
            "select name from sqlite_master where type = 'index' and tbl_name = 'SyncDiskFileFinishedTable'");
        // The index on folder and time is the one that remains.
        QCOMPARE(column(db().dbPath(), indexes), QStringList{QStringLiteral("SyncDiskFileFinishedTable_disk_time")});
        QCOMPARE(pathsOf(db().querySyncDiskFiles(db().selectSyncDiskFilesFromFinishedTableSql(&disk))),
                 QStringList{QStringLiteral("/kept")});
    }
};

NIMBRA_TEST(TestSyncDatabase)
#include "tst_SyncDatabase.moc"
