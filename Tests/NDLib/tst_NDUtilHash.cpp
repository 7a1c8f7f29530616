/*
 * Checks the hashes of NDUtil by computing the expected values a second way. A file is cut into 4
 * MiB blocks, the system's sha256sum digests each block, the hex digests are joined with commas,
 * and md5sum of that text is the expected file hash. Test bytes are random but seeded, so a
 * failure can be repeated. Further tests cover digests taken from a stream, offsets beyond 4 GiB,
 * unreadable files, file identities and upload bytes.
 */
#include "NDUtilHash.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The block size is part of the hash's definition: another value gives other digests and another
// file hash. It is 64-bit, so offsets multiplied from it don't overflow.
constexpr qint64 kBlock = 4 * MiB;

// The reference tools of the system (coreutils), a separate implementation.
QString referenceDigest(const QString &tool, const QByteArray &bytes)
{
    QProcess process;
    process.start(tool, {});
    process.write(bytes);
    // The tool reads until its input ends; without this it would keep waiting and the call below
    // would run into its 60-second limit.
    process.closeWriteChannel();
    // A tool that can't be started also ends up here, because waitForFinished returns false for
    // it. The caller then gets a null string in place of a digest.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    // The tool prints the digest, spaces and a file name; the part before the first space is the
    // digest in lower-case hex.
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0);
}

QString sha256sum(const QByteArray &bytes)
{
    return referenceDigest(QStringLiteral("sha256sum"), bytes);
}

QString md5sum(const QByteArray &bytes)
{
    return referenceDigest(QStringLiteral("md5sum"), bytes);
}

// The same size and seed give the same bytes. The array starts uninitialized, so the two loops
// must cover every byte between them: for size 10 the first writes offsets 0 to 7, and the second
// starts at 10 & ~3 = 8 and fills 8 and 9.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i + 4 <= size; i += 4) {
        const quint32 value = generator.generate();
        memcpy(bytes.data() + i, &value, 4);
    }
    for (qint64 i = size & ~qint64(3); i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets access and modification time alike, down to the nanosecond. Call it after writing, because
// a write renews the modification time.
void setModificationTime(const QString &path, qint64 seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

} // namespace

class TestNDUtilHash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contentHashMatchesReference_data()
    {
        QTest::addColumn<qint64>("size");
        // The sizes sit around the block border: 4 MiB + 1 B has a second block of one byte, 10
        // MiB ends in a half block, and 12 MiB is three full blocks that must not be followed by
        // an empty fourth.
        QTest::newRow("0 B") << qint64(0);
        QTest::newRow("1 B") << qint64(1);
        QTest::newRow("4 MiB") << kBlock;
        QTest::newRow("4 MiB + 1 B") << kBlock + 1;
        QTest::newRow("10 MiB") << 10 * MiB;
        QTest::newRow("12 MiB") << 12 * MiB;
    }

    void contentHashMatchesReference()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file.bin"));
        const QByteArray bytes = randomBytes(size, quint32(size) + 7);
        QVERIFY(writeFile(path, bytes));

        QStringList blocks;
        // mid stops at the end of the data, so the last block may be short. An empty file doesn't
        // enter the loop and has no block digests.
        for (qint64 offset = 0; offset < size; offset += kBlock)
            blocks << sha256sum(bytes.mid(offset, kBlock));
        const QString expected = md5sum(blocks.join(u',').toUtf8());
        // Stops here if md5sum didn't run, so a null string isn't taken for the expected hash.
        QCOMPARE(expected.size(), 32);

        QCOMPARE(NDUtil::fileHash(path), expected);
        QCOMPARE(NDUtil::createFileHash(path), expected);
        // getHash256 returns the digests before they are joined, so a mismatch here tells a wrong
        // block from a wrong joining step.
        QCOMPARE(NDUtil::getHash256(path), blocks);
    }

    // Digests taken from a block's bytes as they went by, in pieces of any
    // size, stand in for reading the block: the hash stays the one the file
    // has, and only the blocks without one are read.
    void knownDigestsStandInForTheirBlocks_data()
    {
        QTest::addColumn<QList<int>>("known");     // blocks whose streamed digest is handed in
        QTest::addColumn<bool>("wrongFirst");      // block 0's digest handed in is of other bytes
        QTest::addColumn<bool>("matches");
        QTest::newRow("none") << QList<int>{} << false << true;
        QTest::newRow("first") << QList<int>{0} << false << true;
        QTest::newRow("short last") << QList<int>{2} << false << true;
        QTest::newRow("all") << QList<int>{0, 1, 2} << false << true;
        QTest::newRow("a known digest is not read again") << QList<int>{0} << true << false;
    }

    void knownDigestsStandInForTheirBlocks()
    {
        QFETCH(QList<int>, known);
        QFETCH(bool, wrongFirst);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("blocks.bin"));
        // Three blocks: two full ones and a last one of 1,000 bytes.
        const QByteArray bytes = randomBytes(2 * kBlock + 1000, 11);
        QVERIFY(writeFile(path, bytes));

        // One entry per block, in file order. An entry left empty stands for a block without a
        // known digest, which fileHash has to read itself.
        QStringList digests(3);
        NDUtil::Sha256Stream stream;
        for (int block : known) {
            // In the last row block 0 gets the digest of other bytes of the same length, so the
            // file's hash can come out right only if the block is read after all.
            const QByteArray content = wrongFirst && block == 0 ? randomBytes(kBlock, 12) : bytes.mid(block * kBlock, kBlock);
            // One stream serves all the blocks; the restart keeps the previous block's state out
            // of the next digest.
            stream.restart();
            // The piece size doesn't divide a block: a full one goes in as 41 pieces of 100,003
            // bytes and one of 94,181, so the stream has to carry partial input over between
            // calls.
            for (qint64 offset = 0; offset < content.size(); offset += 100003)
                stream.add(content.constData() + offset, qMin<qint64>(100003, content.size() - offset));
            digests[block] = stream.finish();
        }
        const std::optional<QString> whole = NDUtil::fileHash(path);
        QVERIFY(whole);
        // For the row with the wrong digest the two hashes must differ, which shows that the
        // digest handed in was used and the block wasn't read.
        QCOMPARE(NDUtil::fileHash(path, digests) == whole, matches);
        // A list that does not fit the file's blocks is not used.
        QCOMPARE(NDUtil::fileHash(path, digests.mid(0, 2)), whole);
    }

    // Every block is read from its own offset, also beyond 4 GiB where a
    // 32-bit offset would wrap around to the start of the file.
    void sparseFileOverFourGiB()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sparse.bin"));
        const qint64 size = 4096 * MiB + kBlock + 123; // 1,026 blocks, the last one short
        // The marks fall into blocks 0, 512, 1024 and 1025. An offset of 4 GiB wrapped to 32 bits
        // becomes 0, so block 1024 would be read as block 0 and show "first" instead of its own
        // text. Keep each mark in a block of its own, since the expected content is rebuilt from
        // zeros for every mark.
        const QList<QPair<qint64, QByteArray>> marks = {
            {5, "first"},
            {2048 * MiB + 7, "middle"},
            {4096 * MiB, "at 4 GiB"},
            {size - 3, "end"},
        };
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Growing a file this way writes no data; the ranges that aren't written later read as
            // zeros and, on a file system with sparse files, take up no room.
            if (!file.resize(size))
                QSKIP("the temporary folder cannot hold a sparse file of this size");
            for (const auto &[offset, text] : marks) {
                QVERIFY(file.seek(offset));
                QCOMPARE(file.write(text), qint64(text.size()));
            }
        }

        // Rounds up, so the 123 bytes at the end count as a block.
        const qint64 blockCount = (size + kBlock - 1) / kBlock;
        // All but four blocks are zeros, so their digest is computed once and reused instead of
        // starting the tool over a thousand times.
        const QString zeroBlock = sha256sum(QByteArray(kBlock, '\0'));
        QStringList blocks(blockCount, zeroBlock);
        for (const auto &[offset, text] : marks) {
            const qint64 block = offset / kBlock;
            // Cuts the last block to its real length. For the mark at size - 3 the block is 1025,
            // the length 123 and the text goes in at position 120. This also replaces the
            // full-length zero digest, which would be wrong for the short block.
            const qint64 length = std::min(kBlock, size - block * kBlock);
            QByteArray content(length, '\0');
            content.replace(offset - block * kBlock, text.size(), text);
            blocks[block] = sha256sum(content);
        }
        const QString expected = md5sum(blocks.join(u',').toUtf8());

        QCOMPARE(NDUtil::fileHash(path), expected);
        QCOMPARE(NDUtil::createFileHash(path), expected);
    }

    // Nothing that exists as a readable file gets a hash, so nothing of the
    // kind can look equal to a server file.
    void noHashWithoutReadableFile()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        QCOMPARE(NDUtil::fileHash(missing), std::nullopt);
        QCOMPARE(NDUtil::createFileHash(missing), std::nullopt);
        QCOMPARE(NDUtil::fileHash(dir.path()), std::nullopt);
        QCOMPARE(NDUtil::createFileHash(dir.path()), std::nullopt);
        QCOMPARE(NDUtil::file_md5(missing), std::nullopt);
        const QString pipe = dir.filePath(QStringLiteral("pipe"));
        // Opening a pipe for reading normally blocks until someone opens it for writing, so the
        // kind of file matters before any read.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QCOMPARE(NDUtil::fileHash(pipe), std::nullopt); // and it returns: nobody writes to the pipe
        QCOMPARE(NDUtil::createFileHash(pipe), std::nullopt);

        // The checks above have run by now; the skip affects the locked file alone.
        if (::geteuid() == 0)
            QSKIP("file modes do not stop the superuser from reading");
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(writeFile(locked, "secret"));
        // Takes away every permission bit. The temporary folder can still be cleared, because
        // deleting a file depends on the rights of its folder.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        QCOMPARE(NDUtil::fileHash(locked), std::nullopt);
        QCOMPARE(NDUtil::createFileHash(locked), std::nullopt);
    }

    void digestHelpers()
    {
        QCOMPARE(NDUtil::sha256("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // Text is hashed as its UTF-8 bytes, which non-ASCII characters make visible.
        QCOMPARE(NDUtil::getSha256String(QStringLiteral("中文")), sha256sum(QStringLiteral("中文").toUtf8()));
        // createMD5 gives upper-case hex, while md5 in the next check gives lower case; the two
        // results can't be compared as they are.
        QCOMPARE(NDUtil::createMD5(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
        QCOMPARE(NDUtil::md5(QStringLiteral("中文")), md5sum(QStringLiteral("中文").toUtf8()));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        const QByteArray bytes = randomBytes(100000, 3);
        QVERIFY(writeFile(path, bytes));
        // This is the plain MD5 of the whole content, not the block-wise hash that fileHash gives.
        QCOMPARE(NDUtil::file_md5(path), md5sum(bytes));

        QCOMPARE(NDUtil::ToHex(0), QStringLiteral("0"));
        QCOMPARE(NDUtil::ToHex(255), QStringLiteral("FF"));
        // At most nine digits are kept, counted from the right: 123456789ABC loses its leading
        // 123. Zero still gives one digit.
        QCOMPARE(NDUtil::ToHex(0x123456789ABCull), QStringLiteral("456789ABC"));

        const QString text = QStringLiteral("a b-._~!*'();:@&=+$,/?%#[]中");
        const QString encoded = NDUtil::encodeString(text);
        // Letters and "-", ".", "_" and "~" stay as they are, and all else is encoded byte by byte
        // in UTF-8: a space becomes %20 and not "+", and the Chinese character turns into three
        // escapes.
        QCOMPARE(encoded, QStringLiteral("a%20b-._~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%E4%B8%AD"));
        QCOMPARE(NDUtil::decodeString(encoded), text);
    }

    void fileIdentity()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("文件 1.txt"));
        QVERIFY(writeFile(path, "12345"));
        setModificationTime(path, 1700000000, 100000000);

        // path, UTC time without fractions and "+0000", size: no separators.
        const QString expected =
            md5sum((path + QStringLiteral("2023-11-14 22:13:20 +00005")).toUtf8()).toUpper();
        // The tail "+00005" in the expected text is the zone "+0000" followed directly by the size
        // 5.
        const QString first = NDUtil::fileId(path);
        QCOMPARE(first, expected);
        QCOMPARE(NDUtil::fileId(path, *NDUtil::fileAttributes(path)), expected);

        // From 0.1 to 0.9 of the same second the identity stays, so the fraction is cut off and
        // not rounded. One full second more does change it.
        setModificationTime(path, 1700000000, 900000000);
        QCOMPARE(NDUtil::fileId(path), first);
        setModificationTime(path, 1700000001, 100000000);
        QVERIFY(NDUtil::fileId(path) != first);
        setModificationTime(path, 1700000000, 100000000);
        QVERIFY(writeFile(path, "123456"));
        // Writing has renewed the modification time, so it is put back; the size, now 6, is then
        // the one part that differs.
        setModificationTime(path, 1700000000, 100000000);
        QVERIFY(NDUtil::fileId(path) != first);

        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        const QString folderId = NDUtil::fileId(folder);
        // A folder's identity comes from its path alone, so a new child and another modification
        // time leave it as it was.
        QCOMPARE(folderId, md5sum(folder.toUtf8()).toUpper());
        QVERIFY(writeFile(folder + QStringLiteral("/child"), "x"));
        setModificationTime(folder, 1600000000, 0);
        QCOMPARE(NDUtil::fileId(folder), folderId);

        // A missing item gives an empty string and not a digest of its path, so it can't be
        // confused with a folder's identity.
        QCOMPARE(NDUtil::fileId(dir.filePath(QStringLiteral("missing"))), QString());
    }

    // Password-protected upload bytes, checked against the command-line RC4:
    // a one-byte key repeated 16 times schedules exactly like the byte alone.
    void protectedUploadBytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "hello world\n"));
        // An empty password leaves the bytes as they are in the file.
        QCOMPARE(NDUtil::dataFromFieldPath(path, QString()), QByteArray("hello world\n"));
        // With a password the 12 bytes of the file become 18, so the file's size can't be used as
        // the size of the upload.
        QCOMPARE(NDUtil::dataFromFieldPath(path, QStringLiteral("pw"))->toHex(),
                 QByteArray("7a14921f0c14d8c5bdf2fbec8bb902000000"));
        QCOMPARE(NDUtil::dataFromFieldPath(dir.filePath(QStringLiteral("missing")), QString()), std::nullopt);

        // Ten bytes over one block, so a full piece and a short one are expected.
        const QByteArray big = randomBytes(kBlock + 10, 9);
        QVERIFY(writeFile(path, big));
        const auto pieces = NDUtil::dataArrayFromFilePath(path, QString());
        QVERIFY(pieces);
        // Checked before the pieces are used, because at() must not be called beyond the end of
        // the list.
        QCOMPARE(pieces->size(), 2);
        QCOMPARE(pieces->at(0).size(), kBlock);
        QCOMPARE(pieces->at(0) + pieces->at(1), big);
    }
};

NIMBRA_TEST(TestNDUtilHash)
#include "tst_NDUtilHash.moc"
