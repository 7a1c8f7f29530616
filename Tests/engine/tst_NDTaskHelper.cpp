/*
 * Checks the static functions of NDTaskHelper in groups, without a running service: cutting a file
 * into blocks, keeping block flags and task state in step, the temporary file beside the target
 * with its final move, and reading local bytes or JSON answers. The block and state tests work on
 * small NDTaskInfo records that never touch the disk. The file tests share one temporary
 * directory, so each works with names of its own in it. The two tests with a _data slot run once
 * per row of that table.
 */
#include "EngineTestSupport.h"
#include "NBFileManager.h"
#include "NDTaskHelper.h"
#include "NDUtilHash.h"
#include "TestRegistry.h"

#include <QtTest>

using namespace EngineTest;

// Block split, flags and state, the temporary file and its final move.
class TestNDTaskHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Sets just the three values the block arithmetic and the completion rule need. The flags are
    // not derived here, so a test that needs them has to call setFileBits itself.
    static NDTaskInfo sized(qint64 fileSize, qint64 blockSize, qint32 direction = NDTransferDirectionDownload)
    {
        NDTaskInfo task;
        task.setFileSize(fileSize);
        task.setBlock_size(blockSize);
        task.setDirection(direction);
        return task;
    }

private Q_SLOTS:
    void splitFileBits_data()
    {
        // QtTest compares the type of each streamed value with its column at run time, which is
        // why plain literals in the rows are wrapped in qint64.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("blockSize");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<qint64>("lastLength");
        // An empty file still counts as one block, of length 0, so its flag list is never empty.
        QTest::newRow("empty file") << qint64(0) << Block << 1 << qint64(0);
        QTest::newRow("one byte") << qint64(1) << Block << 1 << qint64(1);
        QTest::newRow("exactly one block") << Block << Block << 1 << Block;
        // 4194305 bytes in blocks of 4 MiB make two blocks, and the second holds the single byte
        // left over.
        QTest::newRow("one byte more") << Block + 1 << Block << 2 << qint64(1);
        // An exact multiple adds no empty block at the end: 12 MiB less two blocks of 4 MiB leaves
        // a full last block.
        QTest::newRow("12 MiB") << 3 * Block << Block << 3 << Block;
        // A block size below 1 falls back to 4 MiB instead of dividing by zero.
        QTest::newRow("no block size") << 10 * MiB << qint64(0) << 3 << 2 * MiB;
    }
    void splitFileBits()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, blockSize);
        QFETCH(int, blocks);
        QFETCH(qint64, lastLength);
        const NDTaskInfo task = sized(size, blockSize);
        const QList<bool> bits = NDTaskHelper::splitFileBits(task);
        QCOMPARE(bits.size(), blocks);
        QVERIFY(!bits.contains(true));
        // blockLength counts blocks from 0. It must use the same fallback size as splitFileBits:
        // 10 MiB without a block size gives blocks of 4, 4 and 2 MiB, and index 2 has to yield the
        // 2.
        QCOMPARE(NDTaskHelper::blockLength(task, blocks - 1), lastLength);
    }

    void flagsAndState()
    {
        // Ten bytes in blocks of 4 are split into 4, 4 and 2, so the valid block indexes are 0 to
        // 2.
        NDTaskInfo download = sized(10, 4);
        download.setFileBits(NDTaskHelper::splitFileBits(download));

        // An error changes the state only.
        NDTaskHelper::setBlockFinishState(download, 0, true);
        QCOMPARE(download.task_state(), qint32(NDTaskStateError));
        QCOMPARE(*download.fileBits(), QList<bool>({false, false, false}));

        // The success that follows also lifts the error state: with two blocks still open, the
        // task goes back to transferring.
        download.setTotal_transferred_bytes(4);
        NDTaskHelper::setBlockFinishState(download, 0, false);
        QCOMPARE(download.task_state(), qint32(NDTaskStateTransferring));
        NDTaskHelper::setBlockFinishState(download, 7, false); // no such block: flags unchanged
        QCOMPARE(*download.fileBits(), QList<bool>({true, false, false}));
        // The last flag makes a download complete, whatever the byte count says.
        NDTaskHelper::setBlockFinishState(download, 1, false);
        NDTaskHelper::setBlockFinishState(download, 2, false);
        // The count still stands at 4 of 10 bytes here, so only the three set flags can have led
        // to this state.
        QCOMPARE(download.task_state(), qint32(NDTaskStateComplete));

        // An upload never completes from its flags: the commit says so.
        NDTaskInfo upload = sized(10, 4, NDTransferDirectionUpload);
        upload.setFileBits(QList<bool>{true, true, false});
        // With all 10 bytes counted and, after the call below, all three flags set, nothing but
        // the direction holds the upload back from completing.
        upload.setTotal_transferred_bytes(10);
        upload.setTask_state(NDTaskStateTransferring);
        NDTaskHelper::setBlockFinishState(upload, 2, false);
        QCOMPARE(upload.task_state(), qint32(NDTaskStateTransferring));
    }

    // The list has one slot per block and is changed in place. An empty hash or an index outside
    // the list is dropped without effect; index 3 is the first one past a list of three.
    void hashListEdges()
    {
        QStringList hashes(3, QString());
        NDTaskHelper::setFileAllHashes(hashes, 3, QStringLiteral("h"));
        NDTaskHelper::setFileAllHashes(hashes, 1, QString());
        NDTaskHelper::setFileAllHashes(hashes, -1, QStringLiteral("h"));
        QCOMPARE(hashes, QStringList(3, QString()));
        NDTaskHelper::setFileAllHashes(hashes, 2, QStringLiteral("h"));
        QCOMPARE(hashes.at(2), QStringLiteral("h"));
    }

    // The steps share one target and build on each other, so their order matters: no temporary
    // file, then a created one, then one holding "partial" that the move puts in place of "old".
    void temporaryFileAndFinalMove()
    {
        // Neither a nor b exists yet, so the folders have to be made on the way to the temporary
        // file.
        const QString target = m_dir.filePath(QStringLiteral("a/b/file.bin"));
        const QString tmp = NDTaskHelper::tmpFilePath(target);
        QCOMPARE(tmp, target + QStringLiteral(".zidirevezara"));

        // No temporary file: nothing to move, nothing fails.
        QVERIFY(NDTaskHelper::downloadFinishRename(target));
        QVERIFY(!QFile::exists(target));

        // createFile is given the path of the target, but what it makes is the temporary file
        // beside it.
        QVERIFY(NDTaskHelper::createFile(target));
        QVERIFY(QFileInfo(tmp).isFile());
        QVERIFY(writeFile(tmp, "partial"));
        QVERIFY(NDTaskHelper::createFile(target)); // an existing one keeps its content
        QCOMPARE(readFile(tmp), QByteArray("partial"));

        QVERIFY(writeFile(target, "old"));
        QVERIFY(NDTaskHelper::downloadFinishRename(target));
        QCOMPARE(readFile(target), QByteArray("partial"));
        QVERIFY(!QFile::exists(tmp));

        // A folder in the way is never replaced: the move fails and both stay.
        const QString folderTarget = m_dir.filePath(QStringLiteral("folder"));
        // Writing a file below this path turns folderTarget itself into a folder that is not
        // empty.
        QVERIFY(writeFile(folderTarget + QStringLiteral("/keep.txt"), "keep"));
        QVERIFY(writeFile(NDTaskHelper::tmpFilePath(folderTarget), "new"));
        NDError error;
        QVERIFY(!NDTaskHelper::downloadFinishRename(folderTarget, &error));
        // This is the file manager's own code, not an NDTransferError value. A whole task that
        // meets the same obstacle reports NDTransferErrorOther, as folderInTheWayFailsTheTask in
        // TestNDTransferTask shows.
        QCOMPARE(error.code, qint64(NBFileManager::WriteFileExistsError));
        QVERIFY(error.message.contains(QLatin1String("A folder is in the way")));
        QCOMPARE(readFile(folderTarget + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QVERIFY(QFile::exists(NDTaskHelper::tmpFilePath(folderTarget)));
    }

    // What keeps a finished temporary file from becoming the target.
    void finishedDownloadProblem_data()
    {
        QTest::addColumn<QByteArray>("tmp");   // "-": no temporary file, "link": a link to the content
        QTest::addColumn<bool>("withHash");
        QTest::addColumn<QByteArray>("written");   // the bytes whose digests the blocks took on their way in
        QTest::addColumn<qint64>("code");      // 0: it fits
        const QByteArray content = sample(5000, 3);
        // A default QByteArray is null, and the test reads isNull as "no digests known". An empty
        // but non-null value would be hashed and passed on as a digest.
        const QByteArray none;
        QTest::newRow("fits") << content << true << none << qint64(0);
        QTest::newRow("fits, no hash known") << content << false << none << qint64(0);
        QTest::newRow("missing") << QByteArray("-") << false << none << qint64(NDTransferErrorLocalFileNotFound);
        // The link leads to bytes of the right size and hash and is still refused, with the same
        // code as a missing file.
        QTest::newRow("a link in its place") << QByteArray("link") << true << none
                                             << qint64(NDTransferErrorLocalFileNotFound);
        // No hash is given in this row and the next, so the size alone has to catch them: 4000 and
        // 5004 bytes against the expected 5000.
        QTest::newRow("shorter") << content.left(4000) << false << none << qint64(NDTransferErrorOther);
        QTest::newRow("longer") << content + "tail" << false << none << qint64(NDTransferErrorOther);
        QTest::newRow("other bytes of the same size") << sample(5000, 4) << true << none << qint64(NDTransferErrorOther);
        // Digests of every block known: they alone decide, nothing is read.
        QTest::newRow("written digests fit") << content << true << content << qint64(0);
        // The file on disk is right and only the digests are wrong, so a failure here proves that
        // the digests decide.
        QTest::newRow("written digests of other bytes") << content << true << sample(5000, 4)
                                                        << qint64(NDTransferErrorOther);
    }
    void finishedDownloadProblem()
    {
        QFETCH(QByteArray, tmp);
        QFETCH(bool, withHash);
        QFETCH(QByteArray, written);
        QFETCH(qint64, code);
        const QByteArray content = sample(5000, 3);
        // The row's name goes into the path, so no row finds the files of another.
        const QString target = m_dir.filePath(QStringLiteral("finished-%1").arg(QTest::currentDataTag()));
        // The model holds the expected bytes in a file of its own: it is the source of the
        // expected hash and what the link row points to.
        QVERIFY(writeFile(target + QStringLiteral(".model"), content));
        if (tmp == "link")
            QVERIFY(QFile::link(target + QStringLiteral(".model"), NDTaskHelper::tmpFilePath(target)));
        else if (tmp != "-")
            QVERIFY(writeFile(NDTaskHelper::tmpFilePath(target), tmp));
        // 5000 bytes fit into one 4 MiB block, which is why a list with a single digest covers the
        // whole file.
        NDTaskInfo task = sized(content.size(), Block);
        task.setDownloadPath(target);
        if (withHash)
            task.setFileHash(*NDUtil::fileHash(target + QStringLiteral(".model")));
        const QStringList digests = written.isNull() ? QStringList() : QStringList{NDUtil::sha256(written)};
        const std::optional<NDError> problem = NDTaskHelper::finishedDownloadProblem(task, digests);
        // No value means the file fits; it is mapped to 0 so that one column can describe both
        // outcomes.
        QCOMPARE(problem ? problem->code : qint64(0), code);
    }

    void localReads()
    {
        const QString path = m_dir.filePath(QStringLiteral("read.bin"));
        QVERIFY(writeFile(path, "0123456789"));
        // Four bytes are asked for at offset 8 of 10; the read is cut to the two that exist
        // instead of failing.
        QCOMPARE(NDTaskHelper::getLocalFileData(path, 8, 4), QByteArray("89"));
        // The prefix is taken off before the file is opened, and the offset counts in the file,
        // not in the string.
        QCOMPARE(NDTaskHelper::getLocalFileData(QStringLiteral("cameraImage:") + path, 2, 3), QByteArray("234"));
        QVERIFY(!NDTaskHelper::getLocalFileData(m_dir.filePath(QStringLiteral("missing")), 0, 4));
    }

    void answerBodies()
    {
        // An empty body and one that is not JSON both give no value, which a caller can tell from
        // an empty object.
        QVERIFY(!NDTaskHelper::convertDataToDictionary(QByteArray()));
        QVERIFY(!NDTaskHelper::convertDataToDictionary("not json"));
        QCOMPARE(NDTaskHelper::convertDataToDictionary(R"({"state":412})")->value("state").toInt(), 412);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; without
// that, the meta-object through which QtTest finds the slots is missing.
NIMBRA_TEST(TestNDTaskHelper)
#include "tst_NDTaskHelper.moc"
