/*
 * Checks the forms a transfer task takes on its way to storage and back: record to dictionary,
 * dictionary to text, record to request, and record to the older download model. The record's
 * direct text writer is compared with the general dictionary writer, so the two have to change
 * together. Further tests cover the list of child keys, which must stay ordered and free of
 * duplicates, and the way a request makes its task id, which depends on its direction.
 */
#include "TestRegistry.h"
#include "TransferRecordFixture.h"

#include "NDDBConvertTool.h"
#include "NDTaskInfo.h"
#include "NDTransferInfo.h"
#include "NDUtilHash.h"
#include "NDUtilJson.h"
#include "SyncDisk.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The task record's dictionary form, copies and child keys, the request's
// task ids, and the older record's flag text.
class TestTransferRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshRecordDictionary()
    {
        const QVariantMap dict = NDTaskInfo().objectToDictionary();
        // Numbers are written as texts, so an unset one is "0" and not a numeric zero.
        for (const char *key : {"direction", "fileSize", "start_time_ms", "total_transferred_bytes", "overwrite",
                                "block_size", "error_Code", "task_state"})
            QCOMPARE(dict.value(QLatin1String(key)), QVariant(QStringLiteral("0")));
        for (const char *key : {"path", "mtime", "downloadPath", "localPath", "path_type", "from", "prefix_neid", "neid",
                                "rev", "version", "message", "fileHash", "parentTaskId", "syncDiskId"})
            QCOMPARE(dict.value(QLatin1String(key)), QVariant(QStringLiteral("")));
        // Flags stay real booleans, unlike the numbers above.
        for (const char *key : {"isDir", "isAddSubFileFinished", "inComplete"})
            QCOMPARE(dict.value(QLatin1String(key)), QVariant(false));
        QVERIFY(dict.value("subFileHashArray").toStringList().isEmpty());
        // Unset file bits are left out instead of being written as an empty list, because
        // listsReadBack tells the two apart. The task id is not part of the dictionary.
        QVERIFY(!dict.contains("fileBits"));
        QVERIFY(!dict.contains("taskId"));
    }

    void dictionaryRoundTrip()
    {
        const NDTaskInfo record = TransferRecordFixture::fullRecord(QStringLiteral("ID"), QStringLiteral("/a/b"));
        // Through the stored text, as the table reads it back.
        const auto parsed = NDUtil::stringToDictionary(NDUtil::dictionaryToString(record.objectToDictionary()));
        QVERIFY(parsed);
        const NDTaskInfo back = NDTaskInfo::initWithAttributes(*parsed);
        // The id is not in the stored text, so whoever reads a row has to set it from elsewhere.
        QVERIFY(back.taskId().isEmpty());
        QCOMPARE(back.objectToDictionary(), record.objectToDictionary());
        // This is 2^53 + 1, which a double cannot hold: a size that passed through a JSON number
        // read as a double would come back as 9007199254740992.
        QCOMPARE(back.fileSize(), 9007199254740993LL);
        QCOMPARE(back.fileBits(), (QList<bool>{true, false, true}));

        // Input that is not a dictionary gives the same record as a new one.
        QCOMPARE(NDTaskInfo::initWithAttributes(QStringLiteral("not a dictionary")).objectToDictionary(),
                 NDTaskInfo().objectToDictionary());
    }

    // The row writes' text is the dictionary's text, character for character:
    // stored rows are searched with LIKE patterns on that form.
    void storedTextIsTheDictionaryText_data()
    {
        QTest::addColumn<NDTaskInfo>("record");
        QTest::newRow("fresh") << NDTaskInfo();
        NDTaskInfo full = TransferRecordFixture::fullRecord(QStringLiteral("ID"), QStringLiteral("/a/b"));
        QTest::newRow("full") << full;
        NDTaskInfo odd = full;
        // Mixes characters with a short escape, control characters without one, quotes, a
        // backslash and text outside ASCII, including a sign that takes two UTF-16 units.
        odd.setPath(QStringLiteral("/\\x\t\n\r\b\f\u0001\u001f\"q\"/名字 😀"));
        // The first half of a surrogate pair without its second half: not valid text, but both
        // writers must still agree on it.
        odd.setMessage(QString(QChar(0xD800)) + QStringLiteral("end"));
        odd.setCompletedTarget(QStringLiteral("123:456:789"));
        // Set but empty, which is written differently from not set at all.
        odd.setFileBits(QList<bool>());
        odd.setSubFileHashArray({});
        QTest::newRow("escapes, empty lists, completed") << odd;
        NDTaskInfo disk;
        auto syncDisk = std::make_shared<SyncDisk>();
        syncDisk->diskId = QStringLiteral("FOLDER");
        disk.setSyncDisk(syncDisk);
        disk.setTask_state(-1);
        QTest::newRow("sync folder, negative") << disk;
    }
    void storedTextIsTheDictionaryText()
    {
        QFETCH(NDTaskInfo, record);
        QCOMPARE(record.storedText(), NDUtil::dictionaryToString(record.objectToDictionary()));
    }

    void listsReadBack()
    {
        // A value of the wrong kind is read as an empty list, and file bits that are not mentioned
        // stay unset.
        NDTaskInfo noBits = NDTaskInfo::initWithAttributes(QVariantMap{{"subFileHashArray", "not a list"}});
        QVERIFY(!noBits.fileBits());
        QVERIFY(noBits.subFileHashArray().isEmpty());
        // An empty list of bits counts as set and is written out again, so the difference survives
        // a round trip.
        NDTaskInfo emptyBits = NDTaskInfo::initWithAttributes(QVariantMap{{"fileBits", QVariantList()}});
        QCOMPARE(emptyBits.fileBits(), QList<bool>());
        QVERIFY(emptyBits.objectToDictionary().contains("fileBits"));
        // Flags stored as texts by older writers.
        NDTaskInfo textBits = NDTaskInfo::initWithAttributes(
            QVariantMap{{"fileBits", QVariantList{"1", "0", true}}, {"task_state", QVariant()}});
        // The texts "1" and "0" and a real boolean may stand side by side in one list.
        QCOMPARE(textBits.fileBits(), (QList<bool>{true, false, true}));
    }

    void syncFolderIdWins()
    {
        NDTaskInfo record;
        record.setSyncDiskId(QStringLiteral("OWN"));
        QCOMPARE(record.objectToDictionary().value("syncDiskId").toString(), QStringLiteral("OWN"));
        auto disk = std::make_shared<SyncDisk>();
        disk->diskId = QStringLiteral("FOLDER");
        // Once a folder is attached its id is written, even though the record's own id is still
        // set.
        record.setSyncDisk(disk);
        QCOMPARE(record.objectToDictionary().value("syncDiskId").toString(), QStringLiteral("FOLDER"));
    }

    void childKeysAndCopies()
    {
        NDTaskInfo record;
        // The repeated key and the empty one are both ignored, which leaves a single key.
        record.addSubFileHash(QStringLiteral("k"));
        record.addSubFileHash(QStringLiteral("k"));
        record.addSubFileHash(QString());
        QCOMPARE(record.subFileHashArray(), QStringList{QStringLiteral("k")});
        // Set before the copy is made, to show that copy() does not carry this flag over.
        record.setIsOriginalImage(true);

        const NDTaskInfo snapshot = record.copy();
        // Removed from the original after the copy, so the key must still be in the snapshot.
        record.removesubFileHash(QStringLiteral("k"));
        QCOMPARE(snapshot.subFileHashArray(), QStringList{QStringLiteral("k")});
        QVERIFY(!snapshot.isOriginalImage());
        QVERIFY(record.subFileHashArray().isEmpty());

        // A large folder: keys keep their order through removals, a key that
        // comes back goes to the end and is listed once, and the stored form
        // reads back the same.
        NDTaskInfo folder;
        QStringList keys;
        for (int i = 0; i < 1000; ++i)
            keys << QStringLiteral("/target/f%1").arg(i);
        folder.addSubFileHashes(keys);
        QStringList expected;
        for (int i = 0; i < keys.size(); ++i) {
            // Takes out every second key starting with the first, so f1, f3 and so on up to f999
            // remain, 500 in all.
            if (i % 2 == 0)
                folder.removesubFileHash(keys.at(i));
            else
                expected << keys.at(i);
        }
        // Removing a key that is not held changes nothing.
        folder.removesubFileHash(QStringLiteral("/not/held"));
        QCOMPARE(folder.subFileHashCount(), qsizetype(500));
        QCOMPARE(folder.subFileHashArray(), expected);
        // The first key was removed above, so it goes to the end. The second is still held, so
        // adding it again neither moves nor repeats it, and the count becomes 501.
        folder.addSubFileHash(keys.at(0));
        folder.addSubFileHash(keys.at(1));
        expected << keys.at(0);
        QCOMPARE(folder.subFileHashArray(), expected);
        const NDTaskInfo stored = NDTaskInfo::initWithAttributes(folder.objectToDictionary());
        QCOMPARE(stored.subFileHashArray(), expected);
        QCOMPARE(stored.subFileHashCount(), qsizetype(501));

        const NDTransferInfo request =
            NDTaskInfo::convertTaskToTransfer(TransferRecordFixture::fullRecord(QStringLiteral("ID"), QStringLiteral("/p")));
        QCOMPARE(request.parentTransferId(), QStringLiteral("PARENT-1"));
        QCOMPARE(request.path(), QStringLiteral("/p"));
        // The same size as in dictionaryRoundTrip, so the request too must carry it as a 64-bit
        // integer.
        QCOMPARE(request.fileSize(), 9007199254740993LL);
        QCOMPARE(request.syncDiskId(), QStringLiteral("DISK-1"));
    }

    void taskIds()
    {
        // Upper-case hexadecimal and no braces, unlike the default text of a QUuid.
        static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        NDTransferInfo upload;
        upload.setDirection(1);
        const QString first = upload.taskid();
        QVERIFY(uuid.match(first).hasMatch());
        // An upload gets a new id at each call, so a caller that needs a lasting id must keep the
        // first answer.
        QVERIFY(first != upload.taskid());

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("f.txt"));
        QFile out(file);
        // The file has to exist, since the id of an existing file is made in another way than that
        // of a missing one.
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("12345");
        out.close();
        NDTransferInfo sync;
        sync.setDirection(6);
        sync.setLocalPath(file);
        // For direction 6 the id is the same at each call as long as the file stays as it is.
        QCOMPARE(sync.taskid(), sync.taskid());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(sync.taskid()).hasMatch());
        // The same text as the file's local identity.
        QCOMPARE(sync.taskid(), NDUtil::fileId(file));
        sync.setLocalPath(dir.filePath(QStringLiteral("missing")));
        // Without a file to look at, the id falls back to the MD5 of the path alone.
        QCOMPARE(sync.taskid(), NDUtil::createMD5(dir.filePath(QStringLiteral("missing"))));

        NDTransferInfo download;
        download.setDirection(7);
        download.setDownloadPath(QStringLiteral("/home/u/Box/docs"));
        download.setPath(QStringLiteral("/Docs/docs/a.txt"));
        download.setRev(QStringLiteral("r9"));
        // The text behind the id is the download folder, a slash, the last part of the remote path
        // and the revision: "/home/u/Box/docs" + "/" + "a.txt" + "r9". Another revision of the
        // same file therefore gets another id.
        QCOMPARE(download.taskid(), NDUtil::createMD5(QStringLiteral("/home/u/Box/docs/a.txtr9")));
    }

    void olderRecordFlags()
    {
        NDTaskInfo record;
        record.setFileBits(QList<bool>{true, false, true});
        const NDDBDownloadModel model = NDDBConvertTool::toNDDBDownloadModel(record);
        // The older model keeps the flags as one text separated by commas, so true, false, true
        // becomes "1,0,1".
        QCOMPARE(model.fileBitsString, QStringLiteral("1,0,1"));
        QCOMPARE(NDDBConvertTool::toNDTaskInfo(model).fileBits(), (QList<bool>{true, false, true}));
        // A model without flag text gives unset bits, not an empty list.
        QVERIFY(!NDDBConvertTool::toNDTaskInfo(NDDBDownloadModel()).fileBits());

        // The keys must be spelled as they are here, idDir included. Fields that are not given
        // stay out of the dictionary when it is written again, so both sides hold the same four
        // entries.
        const NDDBDownloadModel parsed = NDDBDownloadModel::initWithAttributes(
            QVariantMap{{"block_size", "4194304"}, {"direction", "2"}, {"fileSize", "10"}, {"idDir", "1"}});
        QCOMPARE(parsed.objectToDictionary(),
                 (QVariantMap{{"block_size", "4194304"}, {"direction", "2"}, {"fileSize", "10"}, {"idDir", "1"}}));
    }
};

NIMBRA_TEST(TestTransferRecords)
#include "tst_TransferRecords.moc"
