/*
 * Runs NBFileManager's file operations on real files in temporary folders and checks both the
 * result on disk and the reported error. Most fixtures are written in a small notation: make
 * builds a file or folder from a string such as "dir:a,b", and describe turns a path back into the
 * same kind of string. A data row can therefore state the disk before and after as plain text.
 * Where a test passes the same NDError to several calls, each check of it concerns the call just
 * before.
 */
#include "NBFileManager.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Comparing the count with the size turns a short write into a failure. The parent folder must
// already exist.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// "none", "file:<content>" or "dir:<sorted child names>".
QString describe(const QString &path)
{
    // QFileInfo follows symbolic links, so a link to nothing also reads as "none".
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("none");
    // Only the names of the children are given, not their contents. Hidden entries are left out,
    // so "dir:" means a folder with no visible children.
    if (info.isDir())
        return QStringLiteral("dir:") + QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name).join(u',');
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QStringLiteral("file:") + QString::fromUtf8(file.readAll());
}

// Makes what `description` says at the path ("none", "file:x", "dir:a,b").
void make(const QString &path, const QString &description)
{
    // mid(5) and mid(4) cut off the prefixes "file:" and "dir:", so "file:new" writes the bytes
    // "new". "none" matches neither branch and leaves the path untouched.
    if (description.startsWith(u"file:"))
        writeFile(path, description.mid(5).toUtf8());
    else if (description.startsWith(u"dir:")) {
        QDir().mkpath(path);
        // Skipping empty parts lets a bare "dir:" make an empty folder; otherwise a child with an
        // empty name would be tried. Each child holds just "x".
        for (const QString &child : description.mid(4).split(u',', Qt::SkipEmptyParts))
            writeFile(QDir(path).filePath(child), "x");
    }
}

} // namespace

// The tests share no members, and those that create files do so in a QTemporaryDir of their own,
// which is deleted at the end of the test. They don't depend on each other's order.
class TestNBFileManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void moveWithOverwrite_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("forceCover");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("targetAfter");
        QTest::addColumn<qint64>("errorCode");

        QTest::newRow("no target") << "file:new" << "none" << true << true << "file:new" << qint64(0);
        QTest::newRow("existing target") << "file:new" << "file:old" << true << true << "file:new" << qint64(0);
        // The old target has to survive a missing source, so it may not be given up before the
        // source is known to be movable.
        QTest::newRow("missing source") << "none" << "file:old" << true << false << "file:old"
                                        << qint64(NBFileManager::NoSuchFileError);
        // With forceCover a whole folder gives way to a file, contents included. replaceFile,
        // tested further down, refuses the same case.
        QTest::newRow("folder target") << "file:new" << "dir:o1,o2" << true << true << "file:new" << qint64(0);
        // The target is replaced, not merged: child o is gone and only n remains.
        QTest::newRow("folder over folder") << "dir:n" << "dir:o" << true << true << "dir:n" << qint64(0);
        QTest::newRow("folder over file") << "dir:n" << "file:old" << true << true << "dir:n" << qint64(0);
        QTest::newRow("no overwrite, no target") << "file:new" << "none" << false << true << "file:new" << qint64(0);
        // Without forceCover a taken target is an error, and both sides stay as they were.
        QTest::newRow("no overwrite, existing target") << "file:new" << "file:old" << false << false << "file:old"
                                                       << qint64(NBFileManager::WriteFileExistsError);
    }

    void moveWithOverwrite()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, forceCover);
        QFETCH(bool, moved);
        QFETCH(QString, targetAfter);
        QFETCH(qint64, errorCode);

        QTemporaryDir dir;
        const QString sourcePath = dir.filePath(QStringLiteral("source.zidirevezara"));
        const QString targetPath = dir.filePath(QStringLiteral("target"));
        make(sourcePath, source);
        make(targetPath, target);

        NDError error;
        QCOMPARE(NBFileManager::move(sourcePath, targetPath, forceCover, &error), moved);
        QCOMPARE(describe(targetPath), targetAfter);
        // A move that succeeds takes the source away; one that fails must leave it as it was.
        QCOMPARE(describe(sourcePath), moved ? QStringLiteral("none") : source);
        QCOMPARE(error.code, errorCode);
        // The domain matters only on failure; the rows that succeed expect code 0.
        if (errorCode)
            QCOMPARE(error.domain, NBFileManager::ErrorDomain);
        // Nothing is left aside, whatever happened.
        QCOMPARE(describe(targetPath + QStringLiteral(".will_delete_nimbrabox")), QStringLiteral("none"));
    }

    // The move that puts a finished download in place: a folder found at the
    // target (even one made after any check for it) is never removed.
    void replaceFileNeverRemovesAFolder_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("targetAfter");

        QTest::newRow("no target") << "none" << true << "file:new";
        QTest::newRow("file target") << "file:old" << true << "file:new";
        // The refusal must leave the child "mine" in place.
        QTest::newRow("folder target") << "dir:mine" << false << "dir:mine";
        // An empty folder can be deleted by a plain rmdir, which fails on a full one. This row
        // shows that the refusal doesn't rest on the folder having contents.
        QTest::newRow("empty folder target") << "dir:" << false << "dir:";
    }

    void replaceFileNeverRemovesAFolder()
    {
        QFETCH(QString, target);
        QFETCH(bool, moved);
        QFETCH(QString, targetAfter);

        QTemporaryDir dir;
        const QString sourcePath = dir.filePath(QStringLiteral("target.zidirevezara"));
        const QString targetPath = dir.filePath(QStringLiteral("target"));
        make(sourcePath, QStringLiteral("file:new"));
        make(targetPath, target);

        NDError error;
        QCOMPARE(NBFileManager::replaceFile(sourcePath, targetPath, &error), moved);
        QCOMPARE(describe(targetPath), targetAfter);
        // After a refusal the new file is still at its source path, so nothing is lost and the
        // caller can try again.
        QCOMPARE(describe(sourcePath), moved ? QStringLiteral("none") : QStringLiteral("file:new"));
        QCOMPARE(error.code, moved ? qint64(0) : qint64(NBFileManager::WriteFileExistsError));
        QCOMPARE(describe(targetPath + QStringLiteral(".will_delete_nimbrabox")), QStringLiteral("none"));
    }

    void moveRemovesWhatAnEarlierReplacementLeftAside()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        // The name that a replacement must leave empty is already taken here. The move still has
        // to succeed, and has to clear the old file away as well.
        make(target + QStringLiteral(".will_delete_nimbrabox"), QStringLiteral("file:older"));
        make(target, QStringLiteral("file:old"));
        make(dir.filePath(QStringLiteral("source")), QStringLiteral("file:new"));
        QVERIFY(NBFileManager::move(dir.filePath(QStringLiteral("source")), target, true));
        QCOMPARE(describe(target), QStringLiteral("file:new"));
        QCOMPARE(describe(target + QStringLiteral(".will_delete_nimbrabox")), QStringLiteral("none"));
    }

    // The steps build on one another: the folder is copied, then renamed, and the renamed one is
    // removed.
    void renameCopyRemove()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        make(folder, QStringLiteral("dir:a,b"));

        NDError error;
        QVERIFY(NBFileManager::copy(folder, dir.filePath(QStringLiteral("copy")), &error));
        QCOMPARE(describe(dir.filePath(QStringLiteral("copy"))), QStringLiteral("dir:a,b"));
        // The copy made just above is now in the way: copy doesn't overwrite or merge, it reports
        // WriteFileExistsError.
        QVERIFY(!NBFileManager::copy(folder, dir.filePath(QStringLiteral("copy")), &error));
        QCOMPARE(error.code, qint64(NBFileManager::WriteFileExistsError));

        // The second argument is a bare name, not a path; the folder stays in its parent.
        QVERIFY(NBFileManager::rename(folder, QStringLiteral("renamed"), &error));
        QCOMPARE(describe(dir.filePath(QStringLiteral("renamed"))), QStringLiteral("dir:a,b"));
        // A name with a path in it is refused, since "../escape" would take the folder out of its
        // parent.
        QVERIFY(!NBFileManager::rename(dir.filePath(QStringLiteral("renamed")), QStringLiteral("../escape"), &error));
        QCOMPARE(error.code, qint64(NBFileManager::WriteInvalidFileNameError));

        QVERIFY(NBFileManager::remove(dir.filePath(QStringLiteral("renamed")), &error));
        QCOMPARE(describe(dir.filePath(QStringLiteral("renamed"))), QStringLiteral("none"));
        // Removing what is already gone is an error, not a silent success.
        QVERIFY(!NBFileManager::remove(dir.filePath(QStringLiteral("renamed")), &error));
        QCOMPARE(error.code, qint64(NBFileManager::NoSuchFileError));
    }

    void createAndInspect()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a/b/file.log"));
        NDError error;
        // The missing folders a and b are created along with the file.
        QVERIFY(NBFileManager::createFile(file, &error));
        QVERIFY(error.isNull());
        QCOMPARE(NBFileManager::getSize(file), 0);
        QVERIFY(!NBFileManager::createFile(file, &error));
        QCOMPARE(error.code, qint64(NBFileManager::NoSuchFileError));
        QVERIFY(NBFileManager::createFolder(file, &error));
        // The failed createFile above left a code in error, so this also shows that a successful
        // call clears it.
        QVERIFY(error.isNull());

        // 0 is the size of the empty file above, so a missing one needs -1 and an error.
        QCOMPARE(NBFileManager::getSize(dir.filePath(QStringLiteral("missing")), &error), -1);
        QVERIFY(!error.isNull());

        // Starts as true, so the false checked below must have been written by the call.
        bool isDir = true;
        QVERIFY(NBFileManager::isExistFile(file, &isDir));
        QVERIFY(!isDir);
        QVERIFY(!NBFileManager::isExistFile(dir.filePath(QStringLiteral("missing")), &isDir));

        make(dir.filePath(QStringLiteral("list")), QStringLiteral("dir:x,.hidden"));
        const auto children = NBFileManager::contentOfDirectory(dir.filePath(QStringLiteral("list")), &error);
        // The hidden child is left out, and the entry comes back as a file URL with its full path.
        QCOMPARE(children, QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("list/x")))});
        // Failure is nullopt rather than an empty list, which could be taken for an empty folder.
        // The code then tells a missing path from one that is not a folder.
        QCOMPARE(NBFileManager::contentOfDirectory(dir.filePath(QStringLiteral("missing")), &error), std::nullopt);
        QCOMPARE(error.code, qint64(NBFileManager::NoSuchFileError));
        QCOMPARE(NBFileManager::contentOfDirectory(file, &error), std::nullopt);
        QCOMPARE(error.code, qint64(NBFileManager::ReadUnknownError));

        QVERIFY(NBFileManager::diskSpaceFree(dir.path()) > 0);
        QCOMPARE(NBFileManager::diskSpaceFree(dir.filePath(QStringLiteral("missing"))), -1);
    }

    void rangedReadAndWrite()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("new/folder/part.zidirevezara"));
        NDError error;
        // The later block is written first, into a file and folders that don't exist yet. "block
        // one" is 9 bytes long, so the second block starts at offset 9.
        NBFileManager::writeData("block two", 9, file, &error);
        QVERIFY(error.isNull());
        // Writing at offset 0 must keep what follows: bytes 9 to 17 still hold "block two".
        NBFileManager::writeData("block one", 0, file, &error);
        QVERIFY(error.isNull());
        QCOMPARE(describe(file), QStringLiteral("file:block oneblock two"));

        QCOMPARE(NBFileManager::readDataOffset(9, 5, file, &error), QByteArray("block"));
        // The file has 18 bytes, so a read of 100 from offset 14 is cut to the last 4.
        QCOMPARE(NBFileManager::readDataOffset(14, 100, file, &error), QByteArray(" two"));
        // Reading exactly at the end gives empty data and no error, unlike the nullopt for a
        // missing file.
        QCOMPARE(NBFileManager::readDataOffset(18, 10, file, &error), QByteArray());
        QVERIFY(error.isNull());
        QByteArray data;
        // This form fills the caller's array: offset 6, length 3 gives "one".
        NBFileManager::readData(data, 6, 3, file, &error);
        QCOMPARE(data, QByteArray("one"));

        const QString missing = dir.filePath(QStringLiteral("missing"));
        QCOMPARE(NBFileManager::readDataOffset(0, 1, missing, &error), std::nullopt);
        QCOMPARE(error.code, qint64(NBFileManager::NoSuchFileError));
        // For the same missing file the two read calls report different codes. data still holds
        // "one" from the read above, and the failed call must empty it.
        NBFileManager::readData(data, 0, 1, missing, &error);
        QCOMPARE(error.code, qint64(NBFileManager::ReadUnknownError));
        QVERIFY(data.isEmpty());
    }

    void writeToAFullDevice()
    {
        // Writes to this Linux device fail as if the disk were full. Where it doesn't exist the
        // test is skipped, not failed.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        NDError error;
        NBFileManager::writeData(QByteArray(8192, 'x'), 4096, QStringLiteral("/dev/full"), &error);
        QCOMPARE(error.code, qint64(NBFileManager::WriteOutOfSpaceError));
        QCOMPARE(error.domain, NBFileManager::ErrorDomain);
    }
};

NIMBRA_TEST(TestNBFileManager)
#include "tst_NBFileManager.moc"
