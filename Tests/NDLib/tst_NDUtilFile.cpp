/*
 * Runs the file helpers of NDUtil on real folders, files, links, a pipe and extended attributes
 * that the tests create on disk. Most scans share the layout of one fixture tree, and expected
 * paths are built from the same temporary root as the scanned ones. Path lists are compared as
 * sets, because directory order isn't fixed, and a list's size or order is checked in a separate
 * step where it matters. The data-folder tests create a TestEnvironment before they read the home
 * path; keep that order, since the expected paths are built from the home path of that moment.
 */
#include "NDUtilFile.h"
#include "NDUtilText.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// WriteOnly truncates, so an existing file loses its old content. The parent folder must exist
// already, because open doesn't create it. The QFile destructor closes the file, so the bytes are
// on disk by the time the caller looks at it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The mask drops the file type and the setuid and sticky bits, so a folder can be compared with
// plain 0700. A failed stat gives -1, which no real mode equals, so a missing path fails the
// comparison.
int mode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// A tree with everything the scans must handle:
//   a.txt (10 B)  b.tmp (20 B, ignored)  .hidden (30 B)  weird: (40 B)
//   link.txt -> a.txt   loop -> the root itself   dangling -> nothing   pipe (a FIFO)
//   empty/   only-ignored/x.zidirevezara (50 B)   ignored.tmp/inner.txt (60 B)
//   sub/c.txt (70 B)  sub/~$lock.docx (80 B)  sub/deep/d.txt (90 B)
class Tree
{
public:
    Tree()
    {
        const QDir root(m_dir.path());
        // Folders come before files because writeFile creates no parents. mkpath makes the
        // intermediate ones, so "sub/deep" also brings "sub" into being.
        for (const char *folder : {"empty", "only-ignored", "ignored.tmp", "sub/deep"})
            root.mkpath(QString::fromLatin1(folder));
        // Each size is a different multiple of ten, so a total that is off by one of them points
        // at the file wrongly counted or left out.
        const QList<QPair<QString, int>> files = {
            {u"a.txt"_qs, 10}, {u"b.tmp"_qs, 20}, {u".hidden"_qs, 30}, {u"weird:"_qs, 40},
            {u"only-ignored/x.zidirevezara"_qs, 50}, {u"ignored.tmp/inner.txt"_qs, 60},
            {u"sub/c.txt"_qs, 70}, {u"sub/~$lock.docx"_qs, 80}, {u"sub/deep/d.txt"_qs, 90},
        };
        for (const auto &[name, size] : files)
            writeFile(path(name), QByteArray(size, 'x'));
        // QFile::link takes the target first and the link's own name second. The targets are
        // absolute, so the links resolve whatever the working directory is.
        QFile::link(path(u"a.txt"_qs), path(u"link.txt"_qs));
        // A scan that followed links to folders would enter the root again through this one, as
        // loop/loop/a.txt and so on.
        QFile::link(m_dir.path(), path(u"loop"_qs));
        // No file called "nothing" is created, so this link shows up in a directory listing while
        // following it fails.
        QFile::link(path(u"nothing"_qs), path(u"dangling"_qs));
        ::mkfifo(QFile::encodeName(path(u"pipe"_qs)).constData(), 0600);
    }

    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Keeps the order of the names given, so that expected lists can be written relative to the
    // root.
    QStringList paths(const QStringList &relative) const
    {
        QStringList result;
        for (const QString &name : relative)
            result << path(name);
        return result;
    }

private:
    // Owns everything on disk: the tree is deleted when the Tree goes out of scope, so paths taken
    // from it are of use only while it lives.
    QTemporaryDir m_dir;
};

// Counts the slashes left once the root is cut off: "/a.txt" gives 1 and "/sub/deep/d.txt" gives
// 3. The path must start with the root, and the root must have no trailing slash, or the counts
// shift by one.
int depth(const QString &root, const QString &path)
{
    return int(path.mid(root.size()).count(u'/'));
}

// Breadth-first order: level after level, any order inside a level.
void verifyLevels(const QString &root, const QStringList &actual, const QList<QStringList> &levels)
{
    // A failing QCOMPARE or QVERIFY2 in this helper returns from the helper alone; the calling
    // test is marked as failed but goes on with its next line.
    QStringList flat;
    for (const QStringList &level : levels)
        flat << level;
    // The sets settle which paths occur but hide repeats: {a, a} and {a} are equal as sets. The
    // size comparison that follows catches a path reported twice.
    QCOMPARE(QSet<QString>(actual.begin(), actual.end()), QSet<QString>(flat.begin(), flat.end()));
    QCOMPARE(actual.size(), flat.size());
    // Each path is compared with the one before it, so depth may stay equal or grow but not drop.
    // Lists with fewer than two paths have no pair and pass.
    for (qsizetype n = 1; n < actual.size(); ++n)
        QVERIFY2(depth(root, actual.at(n - 1)) <= depth(root, actual.at(n)), qPrintable(actual.join(u'\n')));
}

} // namespace

// Qt Test runs each private slot as a test of its own, except that a slot ending in "_data"
// supplies the rows for the slot it is named after. The class has no data members, so no state
// passes between tests through it.
class TestNDUtilFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ignoreRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ignored");
        // The ".tmp" ending counts in upper case too, unlike the longer ending tested further
        // down, where the upper-case spelling isn't ignored.
        QTest::newRow("report.TMP") << u"report.TMP"_qs << true;
        QTest::newRow("a.temp") << u"a.temp"_qs << true;
        QTest::newRow("~$budget.xlsx") << u"~$budget.xlsx"_qs << true;
        QTest::newRow("._photo.jpg") << u"._photo.jpg"_qs << true;
        QTest::newRow(".DS_Store") << u".DS_Store"_qs << true;
        QTest::newRow(".Trashes") << u".Trashes"_qs << true;
        QTest::newRow("movie.mkv.zidirevezara") << u"movie.mkv.zidirevezara"_qs << true;
        // Near misses start here. Without its leading dot this name no longer matches, and ".tmpx"
        // below contains ".tmp" but doesn't end in it.
        QTest::newRow("DS_Store") << u"DS_Store"_qs << false;
        QTest::newRow("notes.tmpx") << u"notes.tmpx"_qs << false;
        QTest::newRow("movie.mkv.ZIDIREVEZARA") << u"movie.mkv.ZIDIREVEZARA"_qs << false;
        QTest::newRow(".hidden is not a system name") << u".hidden"_qs << false;
    }

    void ignoreRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, ignored);
        // The folder doesn't exist, so the verdict has to come from the name, with no attributes
        // to read.
        QCOMPARE(NDUtil::isHiddenFile(u"/nowhere/folder/"_qs + name), ignored);
    }

    void ignoreRuleReadsThePartialFileTypeCode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"copying.bin"_qs);
        QVERIFY(writeFile(path, "x"));
        // Shows that the name alone isn't ignored. When the same path is ignored further down, the
        // attribute is the one thing that has changed.
        QVERIFY(!NDUtil::isHiddenFile(path));
        // Four bytes are replaced by four, so the value keeps its length of 32 and its remaining
        // bytes stay zero.
        QByteArray info(32, '\0');
        info.replace(0, 4, "brok");
        // Not every file system accepts user attributes. QSKIP leaves the test at this point,
        // since the checks below depend on the attribute being stored.
        if (::setxattr(QFile::encodeName(path).constData(), "user.nimbra.typecode", info.constData(),
                       std::size_t(info.size()), 0) != 0)
            QSKIP("the temporary folder keeps no extended attributes");
        QVERIFY(NDUtil::isHiddenFile(path));
        // A scan hands in what it read; an item it found missing is not looked at again.
        QVERIFY(NDUtil::isHiddenFile(path, NDUtil::fileAttributes(path)));
        // The attribute is still on disk here, so a false result shows that the path isn't read
        // again and that the name decides.
        QVERIFY(!NDUtil::isHiddenFile(path, std::nullopt));
    }

    void temporaryFolderIsNoTemporaryFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"x.tmp"_qs);
        QVERIFY(QDir().mkdir(folder));
        // The same folder gets two answers: the ignore rule goes by the name, while isTmpFile also
        // wants the item not to be a folder. "y.tmp" was not created, so a path that doesn't exist
        // can still be a temporary file.
        QVERIFY(NDUtil::isHiddenFile(folder));
        QVERIFY(!NDUtil::isTmpFile(folder));
        QVERIFY(NDUtil::isTmpFile(dir.filePath(u"y.tmp"_qs)));
    }

    void testsAndSizes()
    {
        const Tree tree;
        const QString file = tree.path(u"a.txt"_qs);
        const QString folder = tree.path(u"sub"_qs);
        const QString missing = tree.path(u"missing"_qs);
        QVERIFY(NDUtil::existFileWithFilePath(file) && NDUtil::existFileWithFilePath(folder));
        QVERIFY(!NDUtil::existFileWithFilePath(missing));
        // Existence is judged by following the link, so a link whose target is gone counts as
        // missing although the link itself is there.
        QVERIFY(!NDUtil::existFileWithFilePath(tree.path(u"dangling"_qs)));
        QVERIFY(NDUtil::isExistFile(file, true) && NDUtil::isExistFile(file, false));
        QVERIFY(NDUtil::fileIsDir(folder) && NDUtil::fileIsDir(tree.path(u"loop"_qs)));
        QVERIFY(!NDUtil::fileIsDir(file) && !NDUtil::fileIsDir(missing));
        QCOMPARE(NDUtil::fileSizeWithPath(file), 10);
        // 10 is the size of a.txt behind the link, not the length of the path stored in the link.
        QCOMPARE(NDUtil::fileSizeWithPath(tree.path(u"link.txt"_qs)), 10);
        // A missing file and an empty one both report 0, so a caller that must tell them apart
        // needs an existence check or fileAttributes, which gives nullopt.
        QCOMPARE(NDUtil::fileSizeWithPath(missing), 0);
        // A folder reports 0 here even though it has content; summing up a folder is what
        // folderSize does.
        QCOMPARE(NDUtil::fileSizeForPathString(folder), 0);
        QCOMPARE(NDUtil::fileSizeForPathString(file), 10);
        QCOMPARE(NDUtil::fileAttributes(missing), std::nullopt);
    }

    void listings()
    {
        const Tree tree;
        const QStringList children = NDUtil::subfilesFromFolder(tree.root());
        // ".hidden" is the one direct child left out. Ignored names, the name with a colon, the
        // pipe and both odd links stay, so this listing is much wider than the scans below.
        // Nothing from inside the subfolders appears.
        const QStringList expected = tree.paths({u"a.txt"_qs, u"b.tmp"_qs, u"weird:"_qs, u"link.txt"_qs, u"loop"_qs,
                                                 u"dangling"_qs, u"pipe"_qs, u"empty"_qs, u"only-ignored"_qs,
                                                 u"ignored.tmp"_qs, u"sub"_qs});
        QCOMPARE(QSet<QString>(children.begin(), children.end()), QSet<QString>(expected.begin(), expected.end()));
        QVERIFY(NDUtil::subfilesFromFolder(tree.path(u"missing"_qs)).isEmpty());

        QVERIFY(NDUtil::isIncludeSubFile(tree.root()));
        QVERIFY(!NDUtil::isIncludeSubFile(tree.path(u"empty"_qs)));
        QVERIFY(!NDUtil::isIncludeSubFile(tree.path(u"missing"_qs)));
        // A dot file doesn't count as content: the folder now holds one item and still reports
        // none, in line with the listing above.
        QVERIFY(writeFile(tree.path(u"empty/.only-hidden"_qs), "x"));
        QVERIFY(!NDUtil::isIncludeSubFile(tree.path(u"empty"_qs)));
    }

    // Files of every level, ignored names and ":" names dropped, links to
    // folders neither listed nor walked (so the loop ends), the pipe skipped.
    void breadthFirstScan()
    {
        const Tree tree;
        const QString root = tree.root();
        // The root level has eight items that aren't real folders, and two are left: b.tmp,
        // .hidden, "weird:", loop, dangling and pipe all drop out. link.txt stays because it leads
        // to a file. inner.txt is expected on the second level although its folder has an ignored
        // name.
        verifyLevels(root, NDUtil::getSubFilesFromFolder(root, false),
                     {tree.paths({u"a.txt"_qs, u"link.txt"_qs}),
                      tree.paths({u"sub/c.txt"_qs, u"ignored.tmp/inner.txt"_qs}),
                      tree.paths({u"sub/deep/d.txt"_qs})});

        // With folders: each kept folder comes before its contents; an
        // ignored folder is walked but not listed.
        verifyLevels(root, NDUtil::getSubFilesFromFolder(root, true),
                     {tree.paths({u"a.txt"_qs, u"link.txt"_qs, u"empty"_qs, u"only-ignored"_qs, u"sub"_qs}),
                      tree.paths({u"sub/c.txt"_qs, u"sub/deep"_qs, u"ignored.tmp/inner.txt"_qs}),
                      tree.paths({u"sub/deep/d.txt"_qs})});

        // Starting from a file gives an empty list, while the depth-first scan returns the file
        // itself.
        QVERIFY(NDUtil::getSubFilesFromFolder(tree.path(u"a.txt"_qs), true).isEmpty());
        QVERIFY(NDUtil::getSubFilesFromFolder(tree.path(u"missing"_qs), true).isEmpty());
    }

    void breadthFirstScanWithCallbacks()
    {
        const Tree tree;
        for (const bool withFolders : {false, true}) {
            QStringList reported;
            int completions = 0;
            // The lambdas write to local variables by reference and the results are checked on the
            // next line, so both callbacks must have run before the call returns.
            NDUtil::getSubFilesFromFolder(
                tree.root(), withFolders, [&](const QString &path) { reported << path; }, [&] { ++completions; });
            QCOMPARE(completions, 1);
            // Compared as lists, so order counts as well: both forms must walk the unchanged tree
            // in the same sequence.
            QCOMPARE(reported, NDUtil::getSubFilesFromFolder(tree.root(), withFolders));
        }

        QStringList reported;
        int completions = 0;
        NDUtil::getSubFilesFromFolder(
            tree.path(u"missing"_qs), true, [&](const QString &path) { reported << path; }, [&] { ++completions; });
        QVERIFY(reported.isEmpty());
        // Completion is reported even when there is nothing to scan, so a caller waiting for it
        // isn't left hanging.
        QCOMPARE(completions, 1);
    }

    void depthFirstScan()
    {
        const Tree tree;
        const auto paths = NDUtil::DFSSubPathFromLocalPath(tree.root());
        QVERIFY(paths);
        // Folders don't appear here, except one that has nothing in it: "empty" stands for itself.
        // "only-ignored" isn't empty on disk, so it yields neither its file nor its own path.
        const QStringList expected = tree.paths({u"a.txt"_qs, u"link.txt"_qs, u"empty"_qs, u"sub/c.txt"_qs,
                                                 u"sub/deep/d.txt"_qs, u"ignored.tmp/inner.txt"_qs});
        QCOMPARE(QSet<QString>(paths->begin(), paths->end()), QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(paths->size(), expected.size());
        // Depth first: what lies below "sub" comes in one run.
        const qsizetype c = paths->indexOf(tree.path(u"sub/c.txt"_qs));
        const qsizetype d = paths->indexOf(tree.path(u"sub/deep/d.txt"_qs));
        // With the lock file ignored, two files remain below "sub", so one run means neighbouring
        // positions in either order. If both were missing, indexOf would give -1 twice and the
        // difference 0 would fail.
        QCOMPARE(qAbs(c - d), 1);

        QCOMPARE(NDUtil::DFSSubPathFromLocalPath(tree.path(u"empty"_qs)), QStringList{tree.path(u"empty"_qs)});
        // An empty list means that the start exists but nothing in it is kept; nullopt, in the
        // last check, means that the start itself is missing.
        QCOMPARE(NDUtil::DFSSubPathFromLocalPath(tree.path(u"only-ignored"_qs)), QStringList());
        QCOMPARE(NDUtil::DFSSubPathFromLocalPath(tree.path(u"a.txt"_qs)), QStringList{tree.path(u"a.txt"_qs)});
        QCOMPARE(NDUtil::DFSSubPathFromLocalPath(tree.path(u"b.tmp"_qs)), QStringList());
        QCOMPARE(NDUtil::DFSSubPathFromLocalPath(tree.path(u"missing"_qs)), std::nullopt);
    }

    // Files only (folders add nothing), hidden ones included, ignored ones
    // left out, the files of an ignored folder counted, links to folders not
    // followed.
    void sizes()
    {
        const Tree tree;
        // In order: a.txt, .hidden, weird:, link.txt, inner.txt, c.txt and d.txt, together 310.
        // The link adds the 10 bytes of its target, and the ignored files of 20, 50 and 80 bytes
        // are absent.
        QCOMPARE(NDUtil::folderSize(tree.root()), 10 + 30 + 40 + 10 + 60 + 70 + 90);
        QCOMPARE(NDUtil::folderSize(tree.path(u"sub/c.txt"_qs)), 70);
        QCOMPARE(NDUtil::folderSize(tree.path(u"missing"_qs)), 0);
        QCOMPARE(NDUtil::folderSize(tree.path(u"empty"_qs)), 0);

        // 240 instead of 310, because this sum leaves out .hidden (30) and weird: (40), as the
        // breadth-first scan does.
        QCOMPARE(NDUtil::fileSizeForPath({QUrl::fromLocalFile(tree.root())}), 10 + 10 + 70 + 90 + 60);
        // Several starting points add up: 160 for the folder, 10 for the single file and nothing
        // for the missing one, which doesn't spoil the rest.
        QCOMPARE(NDUtil::fileSizeForPath({QUrl::fromLocalFile(tree.path(u"sub"_qs)),
                                          QUrl::fromLocalFile(tree.path(u"a.txt"_qs)),
                                          QUrl::fromLocalFile(tree.path(u"missing"_qs))}),
                 70 + 90 + 10);
    }

    void createAndRemove()
    {
        QTemporaryDir dir;
        const QString nested = dir.filePath(u"a/b/c"_qs);
        NDUtil::createDir(nested);
        QVERIFY(NDUtil::fileIsDir(nested));

        const QString file = dir.filePath(u"file"_qs);
        QVERIFY(writeFile(file, "keep"));
        // A file already has this path: createDir must leave it a file, and createFile must not
        // truncate it, which the size of 4 ("keep") confirms.
        NDUtil::createDir(file);
        QVERIFY(!NDUtil::fileIsDir(file));
        NDUtil::createFile(file);
        QCOMPARE(NDUtil::fileSizeWithPath(file), 4);

        const QString deepFile = dir.filePath(u"x/y/z.db"_qs);
        // Both parents, x and x/y, are missing at this point and have to be created before the
        // empty file.
        NDUtil::createFile(deepFile);
        QVERIFY(NDUtil::existFileWithFilePath(deepFile));
        QCOMPARE(NDUtil::fileSizeWithPath(deepFile), 0);

        // Despite its name the function also removes a folder with all that is in it; "a" still
        // holds b/c here.
        NDUtil::removeFileWithFilePath(dir.filePath(u"a"_qs));
        QVERIFY(!NDUtil::existFileWithFilePath(dir.filePath(u"a"_qs)));
        NDUtil::removeFileWithFilePath(dir.filePath(u"a"_qs)); // nothing there: no harm
    }

    // What is made inside the data folder is owner-only.
    void dataFolderIsOwnerOnly()
    {
        const TestEnvironment environment;
        const QString database = QDir::homePath() + u"/Documents/nimbra/nimbraBox/system/box.db"_qs;
        NDUtil::createFile(database);
        QCOMPARE(mode(database), 0600);
        // The parents that createFile made on the way are checked too, from the outermost data
        // folder to the innermost one.
        QCOMPARE(mode(QDir::homePath() + u"/Documents/nimbra"_qs), 0700);
        QCOMPARE(mode(QDir::homePath() + u"/Documents/nimbra/nimbraBox/system"_qs), 0700);

        const QString hashes = QDir::homePath() + u"/Documents/nimbra/nimbraBox/hash"_qs;
        // The same rule is checked for createDir, which makes this folder without any file in it.
        NDUtil::createDir(hashes);
        QCOMPARE(mode(hashes), 0700);
    }

    // The desktop's own Documents folder holds the data, whatever its name;
    // ~/Documents only where the user folders name none.
    void documentsFolderFollowsDesktop_data()
    {
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("documents");
        QTest::newRow("no user folders") << QByteArray() << u"Documents"_qs;
        QTest::newRow("renamed") << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n") << u"Dokumente"_qs;
        QTest::newRow("others named only") << QByteArray("XDG_MUSIC_DIR=\"$HOME/Musik\"\n") << u"Documents"_qs;
    }

    void documentsFolderFollowsDesktop()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, documents);
        const TestEnvironment environment;
        // The row without user folders writes no file at all, so it tests a missing file and not
        // an empty one.
        if (!userDirs.isEmpty()) {
            const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
            QVERIFY(QDir().mkpath(config));
            // The file object ends with this block, which closes and flushes it before the lookups
            // below read the settings.
            QFile file(config + u"/user-dirs.dirs"_qs);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(userDirs);
        }
        const QString expected = QDir::homePath() + u'/' + documents;
        QCOMPARE(NDUtil::getDocumentFilePath(), expected);
        QCOMPARE(NDUtil::getDatabaseFilePath(), expected + u"/nimbra/nimbraBox/NDTask.db"_qs);
        // The owner-only mode has to follow the Documents folder to its new name, so it is checked
        // again under each row's path.
        const QString hashes = expected + u"/nimbra/nimbraBox/hash"_qs;
        NDUtil::createDir(hashes);
        QCOMPARE(mode(hashes), 0700);
        QVERIFY(NDUtil::getFreeDiskSpace() > 0);
    }

    void freeSpace()
    {
        QTemporaryDir dir;
        QVERIFY(NDUtil::fileSystemFreeSize(dir.path()) > 0);
        // A path that doesn't exist gives 0, the same value as a full disk.
        QCOMPARE(NDUtil::fileSystemFreeSize(dir.filePath(u"missing"_qs)), 0);
        QDir().mkpath(QDir::homePath() + u"/Documents"_qs);
        QVERIFY(NDUtil::getFreeDiskSpace() > 0);
    }
};

// The .moc include has to come after the class, because a Q_OBJECT class declared in a .cpp file
// gets its generated code from there.
NIMBRA_TEST(TestNDUtilFile)
#include "tst_NDUtilFile.moc"
