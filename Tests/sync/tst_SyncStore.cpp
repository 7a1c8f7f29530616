/*
 * Builds folders, file rows and entries by hand, writes them to the sync store and reads them back
 * through the calls used to scan, list and delete. One sign-in in initTestCase comes before the
 * tests, which then share a single store and database. Each store test takes a folder id of its
 * own, so file rows do not mix, while the finished history is common to all folders. Where an
 * exact stored value matters, a test runs the database statement directly instead of going through
 * the store. The two entry tests need no rows: they compare the direct copy and text of an entry
 * with its dictionary form.
 */
#include "SyncTestSupport.h"
#include "TestRegistry.h"

#include "BoxSystemDatabase.h"
#include "NDDatabaseUser.h"
#include "NDUtilHash.h"
#include "NDUtilJson.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskTool.h"

#include <QTemporaryDir>
#include <QTest>

using namespace SyncTestSupport;

namespace {

SyncDiskDatabaseManager &store()
{
    // The instance is shared, so rows written by one test are still there for the next; a new test
    // needs an unused folder id, or has to clear what it counts.
    return SyncDiskDatabaseManager::sharedManager();
}

// A row as a handler writes it once the item is in step.
SyncDiskFile inStepRow(const QString &path, const QString &remotePath = QString())
{
    SyncDiskFile file;
    file.fileId = QStringLiteral("ID:") + path;
    file.filePath = path;
    file.parentFileId = QStringLiteral("PARENT");
    file.syncDiskFileType = SyncDiskFileTypeUpload;
    file.syncFileTaskType = SyncFileTaskTypeInStep;
    // Null, not empty, stands for "no remote path given": "/r/a_b" alone is stored under
    // "/Docs/r/a_b", while a second argument is taken as it is.
    file.entry.path = remotePath.isNull() ? QStringLiteral("/Docs") + path : remotePath;
    // A row counts as matched with the server through this field: historyIsCappedAndTrimmed clears
    // it to get a row that the history refuses.
    file.entry.path_type = QStringLiteral("ent");
    file.entry.isDir = QStringLiteral("0");
    return file;
}

void addRow(const SyncDisk &disk, const SyncDiskFile &file)
{
    store().insertSyncDiskFile(disk, file.entry, file, file.fileId, false);
}

QStringList pathsOf(const QList<SyncDiskFile> &files)
{
    QStringList paths;
    for (const SyncDiskFile &file : files)
        paths << file.filePath;
    // Sorted here so that the checks do not depend on the order the store returns. Expected lists
    // must be in the same order, in which capitals come before small letters.
    paths.sort();
    return paths;
}

QList<SyncDiskFile> allRows(const SyncDisk &disk)
{
    auto &db = BoxSystemDatabase::sharedBoxSystemDatabase();
    // A query that gives no result reads as an empty list, so an empty answer here does not tell a
    // folder without rows from one whose rows could not be read.
    return db.querySyncDiskFiles(db.selectFilesSql(disk)).value_or(QList<SyncDiskFile>());
}

} // namespace

// The sync store as the engine and the windows use it: folders, file rows by
// path, the finished history and the recording of a path's local state.
class TestSyncStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { signIn(); }

    // The stored copy of an entry is what its dictionary form reads back as;
    // the copy is worked out without that trip and must match it exactly.
    void entryCopyMatchesItsDictionaryForm_data()
    {
        QTest::addColumn<Entry>("entry");
        Entry full;
        full.accessMode = NDScalar(qlonglong(127));
        // An explicit null, unlike a field left absent. Together with the null text in team and
        // the empty texts in desc and recycle_id, it covers the ways a field can hold nothing.
        full.action = NDScalar::null();
        full.authable = NDScalar::boolean(true);
        full.bytes = NDScalar(qlonglong(4096));
        full.clientMtime = QStringLiteral("2026-12-13 10:00:00");
        full.creator = QStringLiteral("alice");
        full.deliveryCode = QStringLiteral("code");
        full.fileHash = QStringLiteral("abc");
        full.isDeleted = NDScalar::boolean(false);
        full.rev_index = NDScalar(3);
        full.isDir = NDScalar::boolean(false);
        full.isShared = NDScalar::boolean(true);
        full.lpath = QStringLiteral("/L");
        full.modified = QStringLiteral("Sun, 13 Dec 2026 10:00:00 +0000");
        full.path_type = QStringLiteral("ent");
        full.from = NDScalar(qlonglong(42));
        full.prefix_neid = NDScalar::boolean(true);
        full.nsid = NDScalar(1.5);
        full.path = QStringLiteral("/Docs/a b.txt");
        full.size = QStringLiteral("4 KB");
        full.team = QString();
        full.teamId = QStringLiteral("1");
        full.rev = QStringLiteral("r1");
        full.desc = QStringLiteral("");
        // The child is a copy of the entry as it stands at this point: it has the fields set
        // above, none of those set below, and no children of its own. Moving this line changes
        // what the nested entry covers.
        full.entryArray = {full};
        full.task_id = QStringLiteral("T");
        full.direction = 7;
        full.task_state = 2;
        full.owner = QStringLiteral("bob");
        full.bookmark_id = NDScalar(qlonglong(9));
        full.has_docs_lock = NDScalar::boolean(true);
        full.lock_uid = NDScalar(qlonglong(5));
        // This is 2^53 + 1, which a double cannot hold: an id that passed through floating point
        // would come back as 9007199254740992.
        full.neid = NDScalar(qlonglong(9007199254740993));
        full.dir_type = NDScalar(qlonglong(1));
        full.setBeingEdited(true);
        full.folder_dc_type = QStringLiteral("x");
        full.region_id = QStringLiteral("cn");
        full.recycle_id = QStringLiteral("");
        // access_restriction is still absent in this row; the next two rows set it, first as a
        // boolean and then as text.
        QTest::newRow("every field set") << full;
        Entry restricted = full;
        restricted.access_restriction = NDScalar::boolean(true);
        QTest::newRow("restricted") << restricted;
        Entry textFlag = full;
        textFlag.access_restriction = QStringLiteral("0");
        textFlag.from = QStringLiteral("7");
        textFlag.recycle_id = QStringLiteral("12");
        QTest::newRow("texts where numbers may be") << textFlag;
        QTest::newRow("nothing set") << Entry();
    }

    void entryCopyMatchesItsDictionaryForm()
    {
        QFETCH(Entry, entry);
        Entry expected = Entry::initWithAttributes(SyncDisk::entryDictionary(entry)).value_or(Entry());
        // The copy has to keep these two just as the original holds them, so the original's values
        // replace whatever the trip through the dictionary made of them.
        expected.fileHash = entry.fileHash;
        expected.isDir = entry.isDir;
        const Entry copy = SyncDisk::entryCopy(entry);
        QCOMPARE(SyncDisk::entryDictionary(copy), SyncDisk::entryDictionary(expected));
        // The dictionary form does not tell an absent field from a null one; the stored text does not either.
        QCOMPARE(NDUtil::dictionaryToString(SyncDisk::entryDictionary(copy)),
                 NDUtil::dictionaryToString(SyncDisk::entryDictionary(expected)));
        // The dictionaries compared above cannot show whether a field is absent or null, so a few
        // fields are checked on the entries themselves.
        QCOMPARE(copy.accessMode.isAbsent(), expected.accessMode.isAbsent());
        QCOMPARE(copy.rev.isNull(), expected.rev.isNull());
        QCOMPARE(copy.entryArray.size(), expected.entryArray.size());
    }

    // A stored row's text is written without the dictionary; it must read
    // exactly as the dictionary's text did, children and nulls included.
    void entryTextIsItsDictionaryText_data() { entryCopyMatchesItsDictionaryForm_data(); }

    void entryTextIsItsDictionaryText()
    {
        QFETCH(Entry, entry);
        // Quotes, a newline, a tab and a slash are where a hand-written JSON text is most likely
        // to differ from the library's. The line replaces desc in every data row, the one with
        // nothing set included; the child entry keeps its own desc.
        entry.desc = QStringLiteral("say \"hi\"\n\tto a/b");
        QCOMPARE(SyncDisk::entryText(entry), NDUtil::dictionaryToString(SyncDisk::entryDictionary(entry)));
        const Entry copy = SyncDisk::entryCopy(entry);
        QCOMPARE(SyncDisk::entryText(copy), NDUtil::dictionaryToString(SyncDisk::entryDictionary(copy)));
    }

    void addedFolderHasOnlyItsRootRow()
    {
        // Both the local and the server path hold an apostrophe, which would end a text literal
        // early if a path were pasted unescaped into a statement.
        SyncDisk disk = folderAt(QStringLiteral("/home/u/it's Box"), QStringLiteral("ADDED1"),
                                 QStringLiteral("/Docs/it's"));
        store().insertSyncDisk(disk);

        const std::optional<SyncDisk> byPath = store().selectSyncDiskWithPath(QStringLiteral("/Docs/it's"));
        QVERIFY(byPath);
        QCOMPARE(byPath->diskPath, disk.diskPath);
        // Differs from the stored path only in the case of one letter, so the lookup must compare
        // exactly.
        QVERIFY(!store().selectSyncDiskWithPath(QStringLiteral("/docs/it's")));
        QVERIFY(store().slelectSyncDisk(QStringLiteral("ADDED1")));

        // Inserting the folder also creates its file rows' starting point: one row for the
        // folder's own path, with the disk id both as its id and as its parent's, in state New.
        // Other tests have to count this root row too.
        const QList<SyncDiskFile> rows = allRows(disk);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().filePath, disk.diskPath);
        QCOMPARE(rows.first().fileId, disk.diskId);
        QCOMPARE(rows.first().parentFileId, disk.diskId);
        QCOMPARE(rows.first().syncFileTaskType, qint32(SyncFileTaskTypeNew));
        QVERIFY(store().selectSyncDiskFilesFromFinishedTable(&disk).isEmpty());

        disk.deltaCursor = QStringLiteral("cursor-1");
        disk.workingState = SyncDiskStatePaused;
        store().updateSyncDisk(disk);
        const std::optional<SyncDisk> updated = store().slelectSyncDisk(disk.diskId);
        QVERIFY(updated);
        QCOMPARE(updated->deltaCursor, QStringLiteral("cursor-1"));
        QCOMPARE(updated->workingState, qint32(SyncDiskStatePaused));

        // Deleting the folder has to take its file rows along, not just the folder's own record.
        store().deleteSyncDisk(disk);
        QVERIFY(!store().slelectSyncDisk(disk.diskId));
        QVERIFY(allRows(disk).isEmpty());
    }

    // Quotes and LIKE wildcards are plain characters of a path, case counts,
    // and a prefix means whole components.
    void pathsWithSpecialCharacters()
    {
        const SyncDisk disk = folderAt(QStringLiteral("/r"), QStringLiteral("SPECIAL"));
        store().insertSyncDisk(disk);
        // Each neighbour catches one mistake. As LIKE patterns, "/r/a_b" would also match
        // "/r/aXb", "/r/100%" would match "/r/1000", and ignoring case would bring in "/r/A_B".
        // "/r/a_bc/x" starts with the text "/r/a_b" but lies in another folder.
        const QStringList paths = {"/r/it's", "/r/it's/x", "/r/100%", "/r/100%/x", "/r/1000", "/r/a_b",
                                   "/r/a_b/x", "/r/aXb", "/r/aXb/x", "/r/A_B", "/r/A_B/x", "/r/a_bc/x"};
        for (const QString &path : paths)
            addRow(disk, inStepRow(path));
        // A second insert of a path keeps the first row.
        addRow(disk, inStepRow(QStringLiteral("/r/a_b"), QStringLiteral("/elsewhere")));

        QCOMPARE(store().selectSyncDiskFile(disk, QStringLiteral("/r/a_b"))->entry.path.toText(),
                 QStringLiteral("/Docs/r/a_b"));
        QVERIFY(!store().selectSyncDiskFile(disk, QStringLiteral("/r/IT'S")));
        QVERIFY(SyncDiskTool::fileExistInDB(QStringLiteral("/r/it's"), disk));
        QVERIFY(!SyncDiskTool::fileExistInDB(QStringLiteral("/r/it"), disk));

        // subFilesWithLocalPath returns the folder's own row along with those below it, whereas
        // selectSubSyncFilesWithParentPath further down leaves that row out and also filters by
        // type and state.
        QCOMPARE(pathsOf(store().subFilesWithLocalPath(QStringLiteral("/r/a_b"), disk)),
                 (QStringList{"/r/a_b", "/r/a_b/x"}));
        QCOMPARE(pathsOf(store().subFilesWithLocalPath(QStringLiteral("/r/100%"), disk)),
                 (QStringList{"/r/100%", "/r/100%/x"}));
        QCOMPARE(pathsOf(store().selectSubSyncFilesWithParentPath(QStringLiteral("/r/it's"), disk,
                                                                  SyncDiskFileTypeUpload, SyncFileTaskTypeInStep)),
                 QStringList{"/r/it's/x"});

        // The two deletions cover opposite parts. By parent path, "/r/a_b/x" goes and "/r/a_b"
        // stays; by single path, "/r/it's" goes and "/r/it's/x" stays. Of 13 rows, the root and
        // the 12 added, 11 are left.
        store().deleteSyncDiskFilesByParentPath(QStringLiteral("/r/a_b"), disk);
        store().deleteSyncDiskFile(disk, QStringLiteral("/r/it's"), true);
        QStringList left = {"/r", "/r/100%", "/r/100%/x", "/r/1000", "/r/A_B", "/r/A_B/x",
                            "/r/a_b", "/r/a_bc/x", "/r/aXb", "/r/aXb/x", "/r/it's/x"};
        left.sort();
        QCOMPARE(pathsOf(allRows(disk)), left);
        const QList<SyncDiskFile> history = store().selectSyncDiskFilesFromFinishedTable(&disk);
        // Only the deletion made with the history flag is recorded; removing the rows below
        // "/r/a_b" adds nothing. The recorded row has type Delete although the stored one was an
        // Upload.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().filePath, QStringLiteral("/r/it's"));
        QCOMPARE(history.first().syncDiskFileType, qint32(SyncDiskFileTypeDelete));

        // Removing without the history flag leaves the history alone.
        store().deleteSyncDiskFile(disk, QStringLiteral("/r/1000"), false);
        QVERIFY(!store().selectSyncDiskFile(disk, QStringLiteral("/r/1000")));
        QCOMPARE(store().selectSyncDiskFilesFromFinishedTable(&disk).size(), 1);
    }

    void historyIsCappedAndTrimmed()
    {
        const SyncDisk disk = folderAt(QStringLiteral("/h"), QStringLiteral("HISTORY"));
        const SyncDisk other = folderAt(QStringLiteral("/o"), QStringLiteral("OTHER"));
        // A null folder means the history of all folders. Clearing it first matters because
        // pathsWithSpecialCharacters leaves a finished row behind, which would upset the counts
        // over all folders below.
        store().deleteAllSyncDiskFileFinishedItems(nullptr);
        // The root row and rows never matched with the server stay out.
        SyncDiskFile root = inStepRow(disk.diskPath);
        store().insertSyncDiskFinishedTable(root, disk);
        SyncDiskFile unmatched = inStepRow(QStringLiteral("/h/local"));
        unmatched.entry.path_type = QString();
        store().insertSyncDiskFinishedTable(unmatched, disk);
        QVERIFY(store().selectSyncDiskFilesFromFinishedTable(&disk).isEmpty());

        auto &db = BoxSystemDatabase::sharedBoxSystemDatabase();
        // 1600 rows exceed both limits under test: the 1500 that a listing returns and the 500
        // that a trim keeps.
        for (int i = 0; i < 1600; ++i) {
            SyncDiskFile file = inStepRow(QStringLiteral("/h/%1").arg(i));
            // Minutes and seconds are padded to two digits so that the times sort as text in the
            // order of i: row 1599 gets 00:26:39, the newest of all.
            file.createTime = QStringLiteral("2026-01-01 00:%1:%2").arg(i / 60, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'));
            // Through the statement: the store would stamp them all with now.
            QVERIFY(db.executeData(db.insertSyncDiskFinishedTable(file, disk)));
        }
        // Goes through the store and so is stamped with the current time, later than the fixed
        // times above. That is why it comes first in the listing over all folders.
        store().insertSyncDiskFinishedTable(inStepRow(QStringLiteral("/o/1")), other);

        const QList<SyncDiskFile> listed = store().selectSyncDiskFilesFromFinishedTable(&disk);
        QCOMPARE(listed.size(), 1500);
        QCOMPARE(listed.first().filePath, QStringLiteral("/h/1599"));
        QCOMPARE(store().selectSyncDiskFilesFromFinishedTable(nullptr).size(), 1500);
        QCOMPARE(store().selectSyncDiskFilesFromFinishedTable(nullptr).first().filePath, QStringLiteral("/o/1"));

        store().deleteMoreThan500FromFinishedTable(disk);
        const QList<SyncDiskFile> kept = store().selectSyncDiskFilesFromFinishedTable(&disk);
        QCOMPARE(kept.size(), 500);
        // Listings run from newest to oldest, so the last row kept is the oldest: of 0 to 1599,
        // the newest 500 are 1100 to 1599. The other folder's row is not counted or trimmed.
        QCOMPARE(kept.last().filePath, QStringLiteral("/h/1100"));
        QCOMPARE(store().selectSyncDiskFilesFromFinishedTable(&other).size(), 1);

        store().deleteAllSyncDiskFileFinishedItems(&disk);
        QVERIFY(store().selectSyncDiskFilesFromFinishedTable(&disk).isEmpty());
        QCOMPARE(store().selectSyncDiskFilesFromFinishedTable(nullptr).size(), 1);
    }

    void recordingLocalState()
    {
        QTemporaryDir dir;
        const SyncDisk disk = folderAt(dir.path(), QStringLiteral("RECORD"));
        store().insertSyncDisk(disk);
        const QString gone = dir.filePath(QStringLiteral("gone.txt"));
        // The file was never created; recording a path with nothing on disk must not make a row.
        SyncDiskTool::insertOrUpdateFileTODB(gone, disk);
        QVERIFY(!store().selectSyncDiskFile(disk, gone));

        const QString path = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(writeFile(path, "abc"));
        SyncDiskTool::insertOrUpdateFileTODB(path, disk);
        std::optional<SyncDiskFile> row = store().selectSyncDiskFile(disk, path);
        QVERIFY(row);
        QCOMPARE(row->syncDiskFileType, qint32(SyncDiskFileTypeUpload));
        QCOMPARE(row->syncFileTaskType, qint32(SyncFileTaskTypeNew));
        QCOMPARE(row->fileId, NDUtil::fileId(path));
        QCOMPARE(row->parentFileId, NDUtil::fileId(dir.path()));
        QCOMPARE(row->localMTime, SyncDiskTool::localMTimeText(QFileInfo(path).lastModified()));
        QCOMPARE(row->entry.isDir.toText(), QStringLiteral("0"));

        // A later change updates the time and size the row keeps.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("more");
        file.close();
        // An hour ahead, so the new time differs from the first even when both writes fall within
        // the same second.
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
        // The file is opened again only after the appended bytes are written and closed, since a
        // later write would move the modification time once more. ReadWrite keeps the content,
        // which Truncate or a plain WriteOnly would not.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
        file.close();
        // From the main thread the update is written by a worker.
        SyncDiskTool::insertOrUpdateFileTODB(path, disk);
        QTRY_COMPARE(store().selectSyncDiskFile(disk, path).value_or(SyncDiskFile()).localMTime,
                     SyncDiskTool::localMTimeText(later));
        // The 3 bytes of "abc" and the 4 of "more". The wait above has to come first, as until
        // then the row may still hold the old size.
        QCOMPARE(store().selectSyncDiskFile(disk, path)->entry.bytes.toText(), QStringLiteral("7"));
    }

    // The lean rows of a scan carry what the comparison needs, decoded once.
    void scanRows()
    {
        const SyncDisk disk = folderAt(QStringLiteral("/s"), QStringLiteral("SCANROWS"));
        store().insertSyncDisk(disk);
        SyncDiskFile file = inStepRow(QStringLiteral("/s/f"));
        addRow(disk, file);
        SyncDiskFile folder = inStepRow(QStringLiteral("/s/d"));
        folder.entry.isDir = QStringLiteral("1");
        addRow(disk, folder);
        // Stands for a file found locally that the server does not know yet: state New, an empty
        // entry and no local time.
        SyncDiskFile local = inStepRow(QStringLiteral("/s/new"));
        local.syncFileTaskType = SyncFileTaskTypeNew;
        local.entry = Entry();
        addRow(disk, local);
        SyncDiskFile deleted = inStepRow(QStringLiteral("/s/deleted"));
        deleted.syncDiskFileType = SyncDiskFileTypeDelete;
        addRow(disk, deleted);
        auto &db = BoxSystemDatabase::sharedBoxSystemDatabase();
        file.localMTime = QStringLiteral("2025-12-12 12:00:00 +0000");
        QVERIFY(db.executeData(db.updateSyncDiskFileSql(disk, file.entry, file)));

        const auto rows = store().selectScanRows(disk);
        QVERIFY(rows);
        QCOMPARE(rows->size(), 4);   // the root row, f, d, new
        QVERIFY(!rows->contains(QStringLiteral("/s/deleted")));
        // Rows without a stamp are read by their time to the second.
        QCOMPARE(rows->value(QStringLiteral("/s/f")).stored.kind, SyncStoredStamp::Seconds);
        // Noon UTC of the time text set above, counted in seconds since 1970; the "+0000" has to
        // be read as the offset, not ignored in favour of local time.
        QCOMPARE(rows->value(QStringLiteral("/s/f")).stored.seconds, qint64(1765540800));
        QVERIFY(rows->value(QStringLiteral("/s/f")).inStep);
        QVERIFY(!rows->value(QStringLiteral("/s/new")).inStep);
        QCOMPARE(rows->value(QStringLiteral("/s/new")).stored.seconds, SyncStoredStamp::kNoTime);

        // A stamp decides over the time; one that is not a stamp matches nothing.
        file.localStamp = QStringLiteral("3500 1765540800123456789 1765540801000000001 18446744073709551615");
        QVERIFY(db.executeData(db.updateSyncDiskFileSql(disk, file.entry, file)));
        folder.localStamp = QString::fromLatin1(SyncFileStamp::kUnconfirmed);
        QVERIFY(db.executeData(db.updateSyncDiskFileSql(disk, folder.entry, folder)));
        const auto stamped = store().selectScanRows(disk);
        QVERIFY(stamped);
        const SyncStoredStamp full = stamped->value(QStringLiteral("/s/f")).stored;
        QCOMPARE(full.kind, SyncStoredStamp::Full);
        QVERIFY((full.full == SyncFileStamp{3500, 1765540800123456789, 1765540801000000001, 18446744073709551615ULL}));
        QCOMPARE(stamped->value(QStringLiteral("/s/d")).stored.kind, SyncStoredStamp::Unconfirmed);
        QCOMPARE(store().selectRowStamps(disk, {QStringLiteral("/s/f")})->value(QStringLiteral("/s/f")).stored.kind,
                 SyncStoredStamp::Full);

        // Marks come from the entries of the rows in step only.
        SyncDiskFile unmatched = inStepRow(QStringLiteral("/s/unmatched"));
        // In step but with an empty entry, which is what neverMatched lists. "/s/new" has an empty
        // entry as well, yet stays out because it is not in step.
        unmatched.entry = Entry();
        addRow(disk, unmatched);
        SyncDiskFile quoted = inStepRow(QStringLiteral("/s/quoted"), QStringLiteral("/Docs/a \"b\", c"));
        // A number here and the text "1" in "/s/d": both forms must mark a folder. The quotes and
        // the comma in its path check that the stored entry text is still read correctly around
        // them.
        quoted.entry.isDir = NDScalar(qlonglong(1));
        addRow(disk, quoted);
        const auto marks = store().selectScanMarks(disk);
        QVERIFY(marks);
        QCOMPARE(marks->folders, (QSet<QString>{"/s/d", "/s/quoted"}));
        QCOMPARE(marks->neverMatched, QSet<QString>{"/s/unmatched"});
    }

    // A file table made by an earlier version has no stamp column: it gets
    // one, its rows read as rows to the second, and they take stamps.
    void fileTableOfAnEarlierVersion()
    {
        auto &db = BoxSystemDatabase::sharedBoxSystemDatabase();
        // This folder is not passed to insertSyncDisk. Its file table, which bears the disk id as
        // its name, is made by hand so that it lacks the stamp column.
        const SyncDisk disk = folderAt(QStringLiteral("/early"), QStringLiteral("EARLIER"));
        QVERIFY(db.executeData(NDSqlStatement(QStringLiteral(
            "create table 'EARLIER' (fileId text not null,filePath text primary key not null,userId text not null,"
            "modifiedTime text,localMTime text,createTime text,fileSize text,otherParam text,"
            "diskId text not null,taskId text not null,parentFileId text not null,"
            "syncDiskFileType text not null,syncFileTaskType test not null)"))));
        QVERIFY(db.executeData(NDSqlStatement(
            QStringLiteral("insert into 'EARLIER' (fileId,userId,otherParam,diskId,taskId,parentFileId,filePath,"
                           "syncDiskFileType,syncFileTaskType,createTime,localMTime) values (?,?,?,?,?,?,?,?,?,?,?)"),
            {QStringLiteral("T"), NDDatabaseUser::loginUserId(), QStringLiteral("{}"), disk.diskId,
             QStringLiteral("ID"), QStringLiteral("P"), QStringLiteral("/early/f"), QStringLiteral("1"),
             QStringLiteral("2"), QStringLiteral("2025-12-12 12:00:00"), QStringLiteral("2025-12-12 12:00:00 +0000")})));

        // Has to run before the first read: the calls below use the stamp column that this step
        // adds.
        db.upgradeFileTables();
        const auto rows = store().selectScanRows(disk);
        QVERIFY(rows);
        QCOMPARE(rows->value(QStringLiteral("/early/f")).stored.kind, SyncStoredStamp::Seconds);
        // Fills in only rows that have no stamp. The second call below also returns true although
        // it changes nothing, so the result tells that the statement worked, not that a stamp was
        // written.
        QVERIFY(store().storeMissingStamps(disk, {{QStringLiteral("/early/f"), QStringLiteral("1 2 3 4")}}));
        QCOMPARE(store().selectSyncDiskFile(disk, QStringLiteral("/early/f"))->localStamp, QStringLiteral("1 2 3 4"));
        // A row with a stamp keeps it.
        QVERIFY(store().storeMissingStamps(disk, {{QStringLiteral("/early/f"), QStringLiteral("5 6 7 8")}}));
        QCOMPARE(store().selectSyncDiskFile(disk, QStringLiteral("/early/f"))->localStamp, QStringLiteral("1 2 3 4"));
        SyncDiskFile added = inStepRow(QStringLiteral("/early/g"));
        added.localStamp = QStringLiteral("9 9 9 9");
        // The function is handed the path's current row, empty if there is none, and returns the
        // row to write. It ignores its argument here since "/early/g" is new, which shows that an
        // upgraded table also takes stamps on insertion.
        QVERIFY(store().changeSyncDiskFile(disk, added.filePath, [&](std::optional<SyncDiskFile>) {
            return std::optional<SyncDiskDatabaseManager::FileWrite>({added, false});
        }));
        QCOMPARE(store().selectSyncDiskFile(disk, added.filePath)->localStamp, added.localStamp);
    }
};

// The class has Q_OBJECT in a source file, so the generated .moc has to be included below it,
// where the class is already declared.
NIMBRA_TEST(TestSyncStore)
#include "tst_SyncStore.moc"
