/*
 * Checks the three stages an upload passes before it is queued: measuring the chosen files,
 * comparing their size with the user's own space, and admitting them through the count limit and
 * the server's authorisation. The measuring tests build small folder trees in temporary
 * directories whose file and byte counts can be worked out by hand. The space test needs no
 * service at all, while the admission test uses the signed-in session and the local service's
 * quota. Cleanup empties the upload queue and resets the quota, so each row's queue and request
 * counts stand alone.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "UploadAdmission.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace SessionTest;

namespace {

const QString User = QStringLiteral("alice");
const QString Space = QStringLiteral("self");
const QString AuthUpload = QStringLiteral("/v2/fileops/auth_upload/databox");

// Creates the parent folders first, so callers can name a nested path directly. A partly written
// file counts as a failure, because the tests rely on exact sizes.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Files spread over a few folders, with system files and empty folders that
// do not count; returns the bytes of the counted files.
qint64 makeTree(const QString &root, int files, int folders = 7)
{
    qint64 bytes = 0;
    for (int n = 0; n < files; ++n) {
        // Each file holds its own number as text, so its size is its count of digits. Ten files
        // give 10 bytes; 300 files give 10 × 1 + 90 × 2 + 200 × 3 = 790.
        const QByteArray content = QByteArray::number(n);
        // The remainder spreads the files in turn: with 7 folders f0 and f7 share d0, and with 150
        // folders d3 holds f3 and f153.
        writeFile(QStringLiteral("%1/d%2/f%3").arg(root).arg(n % folders).arg(n), content);
        bytes += content.size();
    }
    // The sizes of 100 and 50 bytes are far from those of the numbered files, so a system file
    // counted by mistake shows in the total.
    writeFile(root + QStringLiteral("/.DS_Store"), QByteArray(100, 's'));
    writeFile(root + QStringLiteral("/d3/.DS_Store"), QByteArray(50, 's'));
    QDir().mkpath(root + QStringLiteral("/empty/deeper"));
    return bytes;
}

bool queuedUpload(const QString &localPath)
{
    for (const NDTaskInfo &task : NDTransferManager::getTranferList(NDTransferDirectionUpload)) {
        if (task.localPath() == localPath)
            return true;
    }
    return false;
}

} // namespace

// Admitting uploads with no window at all: the count limit, the server's
// authorisation and the queue hold for any caller.
class tst_UploadAdmission : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Lives as long as the test object, so a file queued by one row is still on disk when
    // cleanup() takes the transfer out of the queue.
    QTemporaryDir m_local;

    LocalServiceHarness &service() { return m_fixture.service; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        QVERIFY(m_local.isValid());
        // Read before the sign-in so that a post made during it is not missed; the admission test
        // needs the engines running to have a queue.
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(User), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
        service().makeFolder(User, Space, QStringLiteral("/up"));
    }

    void cleanup()
    {
        // Transfers are paused before they are deleted, so that none is still running when its
        // entry goes.
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionUpload);
        // The quota row leaves the user with 10 bytes; this puts the large quota back for whatever
        // follows.
        service().setQuota(User, qint64(1) << 40);
        service().clearRequests();
    }

    void cleanupTestCase() { m_fixture.signOut(); }

    // A system file is skipped when it is met inside a folder but counted when chosen itself. A
    // link counts as one item without bytes and is not entered: "holder" has abc with 3 bytes and
    // one link, hence 2 files and 3 bytes.
    void measureCountsFilesWithoutFollowingLinks_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("folder: system files and empty folders left out") << "tree" << qint64(10) << qint64(10);
        QTest::newRow("a chosen system file counts") << "tree/.DS_Store" << qint64(1) << qint64(100);
        QTest::newRow("empty folder") << "tree/empty" << qint64(0) << qint64(0);
        QTest::newRow("link to a folder is one item") << "link" << qint64(1) << qint64(0);
        QTest::newRow("folder holding a link to a folder") << "holder" << qint64(2) << qint64(3);
        QTest::newRow("folders shared out to threads") << "wide" << qint64(300) << qint64(790);
        // Here d3 holds f3 (1 byte) and f153 (3 bytes), its system file is left out, and abc adds
        // 3 bytes: 3 files, 7 bytes.
        QTest::newRow("wide folder beside a file") << "wide/d3|holder/abc" << qint64(3) << qint64(7);
        QTest::newRow("a chosen item that has gone counts, without bytes") << "gone" << qint64(1) << qint64(0);
    }

    void measureCountsFilesWithoutFollowingLinks()
    {
        QFETCH(QString, chosen);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        QTemporaryDir root;
        // Checking the bytes of the tree as it is built keeps an error in the set-up from looking
        // like one in the measuring.
        QCOMPARE(makeTree(root.filePath(QStringLiteral("tree")), 10), qint64(10));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("tree")), root.filePath(QStringLiteral("link"))));
        // Writing this file also creates the "holder" folder, which the link below needs, since
        // QFile::link() makes no folders.
        QVERIFY(writeFile(root.filePath(QStringLiteral("holder/abc")), "abc"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("tree")), root.filePath(QStringLiteral("holder/link"))));
        QCOMPARE(makeTree(root.filePath(QStringLiteral("wide")), 300, 150), qint64(790));

        QStringList paths;
        for (const QString &part : chosen.split(QLatin1Char('|')))
            paths << root.filePath(part);
        const UploadAdmission::SelectionSize size = UploadAdmission::measure(paths);
        QCOMPARE(size.files, files);
        QCOMPARE(size.bytes, bytes);
    }

    // The same walk tells whether anything visible was chosen.
    void measureTellsEmptyFolders_data()
    {
        QTest::addColumn<QString>("chosen");   // "|" between items; "" chooses nothing
        QTest::addColumn<bool>("onlyEmpty");
        QTest::newRow("nothing chosen") << "" << true;
        QTest::newRow("an empty folder") << "bare" << true;
        QTest::newRow("hidden items only") << "hidden" << true;
        QTest::newRow("a folder holding an empty folder") << "outer" << false;
        QTest::newRow("a file beside an empty folder") << "bare|outer/x.txt" << false;
        // The same folder chosen directly, two rows up, counts as empty. Through a link it does
        // not, because the link itself is a visible item and is not followed.
        QTest::newRow("a link to a folder of hidden items") << "link" << false;
        QTest::newRow("a chosen item that has gone") << "gone" << false;
        // Each name is added with a leading "|", and mid(1) drops the first one. In the last row
        // the folder with content comes at the very end, so an answer based on the first items
        // alone would be wrong.
        QString many;
        for (int n = 0; n < 70; ++n)
            many += QStringLiteral("|many/e%1").arg(n);
        QTest::newRow("70 empty folders") << many.mid(1) << true;
        QTest::newRow("70 folders, one not empty") << many.mid(1) + QStringLiteral("|outer") << false;
    }

    void measureTellsEmptyFolders()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, onlyEmpty);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("bare"))));
        QVERIFY(writeFile(root.filePath(QStringLiteral("hidden/.DS_Store")), "s"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("hidden/.git/config")), "c"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("outer/x.txt")), "x"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("outer/inner"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("hidden")), root.filePath(QStringLiteral("link"))));
        for (int n = 0; n < 70; ++n)
            QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("many/e%1").arg(n))));

        QStringList paths;
        // Without SkipEmptyParts an empty choice would split into one empty name, which stands for
        // the root folder, and "nothing chosen" would measure the whole tree.
        for (const QString &part : chosen.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            paths << root.filePath(part);
        QCOMPARE(UploadAdmission::measure(paths).onlyEmptyFolders, onlyEmpty);
    }

    // The walk off the main thread answers there, and not at all once the
    // asking window has gone.
    void measureLaterAnswersOnTheMainThreadWhileTheContextLives()
    {
        QTemporaryDir root;
        QCOMPARE(makeTree(root.filePath(QStringLiteral("tree")), 10), qint64(10));
        const QStringList paths{root.filePath(QStringLiteral("tree"))};

        QObject context;
        QList<UploadAdmission::SelectionSize> answers;
        // The thread is noted inside the callback, the one place where it can be observed, and
        // compared afterwards.
        QList<QThread *> threads;
        UploadAdmission::measureLater(paths, &context, [&](const UploadAdmission::SelectionSize &size) {
            answers << size;
            threads << QThread::currentThread();
        });
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first().files, qint64(10));
        QCOMPARE(answers.first().bytes, qint64(10));
        QCOMPARE(threads.first(), QCoreApplication::instance()->thread());

        auto gone = std::make_unique<QObject>();
        bool answered = false;
        UploadAdmission::measureLater(paths, gone.get(), [&](const UploadAdmission::SelectionSize &) { answered = true; });
        // The context is destroyed before the event loop has run again, so an answer delivered
        // through the main thread cannot have come earlier. The wait below then gives the walk
        // time to finish and to try.
        gone.reset();
        QTest::qWait(300);
        QVERIFY(!answered);
    }

    // The user below has 3000 of quota and 2000 used, which leaves 1000. A size of 999 passes and
    // 1000 is already refused, so the selection must be smaller than the free space. Shared and
    // team folders, and other spaces, are not measured against the user's own quota, even at 5000
    // bytes.
    void ownSpace_data()
    {
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("flag");    // "shared", "team" or ""
        QTest::addColumn<qint64>("bytes");    // free: 1000
        QTest::addColumn<bool>("refused");
        QTest::newRow("own folder, one byte under") << "self" << "" << qint64(999) << false;
        QTest::newRow("own folder, exactly the free space") << "self" << "" << qint64(1000) << true;
        QTest::newRow("own folder, beyond") << "self" << "" << qint64(5000) << true;
        QTest::newRow("own shared folder") << "self" << "shared" << qint64(5000) << false;
        QTest::newRow("own team folder") << "self" << "team" << qint64(5000) << false;
        QTest::newRow("company folder") << "ent" << "" << qint64(5000) << false;
        QTest::newRow("received share") << "share_in" << "" << qint64(5000) << false;
    }

    void ownSpace()
    {
        QFETCH(QString, space);
        QFETCH(QString, flag);
        QFETCH(qint64, bytes);
        QFETCH(bool, refused);
        Entry folder;
        folder.path = QStringLiteral("/f");
        folder.path_type = space;
        folder.isShared = NDScalar(flag == QLatin1String("shared"));
        // A teamId of "0" stands for a folder without a team, so the field is filled in either
        // case.
        folder.teamId = flag == QLatin1String("team") ? QStringLiteral("1") : QStringLiteral("0");
        NDUserInfo user;
        user.quota = QStringLiteral("3000");
        user.used = QStringLiteral("2000");
        UploadAdmission::SelectionSize size;
        size.bytes = bytes;
        QCOMPARE(UploadAdmission::exceedsOwnSpace(size, folder, user), refused);
    }

    // The count limit is exclusive: 1999 files pass and 2000 are refused. The last row stays far
    // below it but has a quota of 10 bytes for a file of 4096, so its refusal comes from the
    // server.
    void admission_data()
    {
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<QString>("refusal");
        const qint64 plenty = qint64(1) << 40;
        QTest::newRow("under the limit") << qint64(1999) << plenty << QString();
        QTest::newRow("at the limit") << qint64(2000) << plenty << "You have added too many files (2000), please add less than 2000 files at a time";
        QTest::newRow("over the limit") << qint64(5000) << plenty << "You have added too many files (5000), please add less than 2000 files at a time";
        QTest::newRow("over the quota") << qint64(1) << qint64(10) << "Not enough space left in your quota";
    }

    void admission()
    {
        QFETCH(qint64, files);
        QFETCH(qint64, quota);
        QFETCH(QString, refusal);
        service().setQuota(User, quota);
        // The count in the name gives each row its own path, so looking for the file in the queue
        // cannot find another row's upload.
        const QString file = m_local.filePath(QStringLiteral("f%1.bin").arg(files));
        QVERIFY(writeFile(file, QByteArray(4096, 'u')));
        const std::optional<Entry> target = Entry::initWithAttributes(service().entry(User, Space, QStringLiteral("/up")).toVariantMap());
        QVERIFY(target);

        // Two levels of optional: the outer one is empty until the answer comes, the inner one is
        // empty when the upload was admitted. A single level could not tell "no answer yet" from
        // "not refused".
        std::optional<std::optional<ErrorInfo>> answer;
        // The count is passed in separately from the paths, so one real file is enough to try a
        // selection said to hold 5000. The check inside the callback fails if it is called a
        // second time.
        UploadAdmission::admit({file}, *target, {files, 4096}, [&](const std::optional<ErrorInfo> &refused) {
            QVERIFY(!answer);
            answer = refused;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QCOMPARE(answer->has_value() ? (*answer)->message : QString(), refusal);
        const bool overLimit = files >= UploadAdmission::FileLimit;
        // Too many files are refused before the server is asked, so no authorisation request is
        // made. The quota refusal, like an admission, costs exactly one.
        QCOMPARE(service().requests(AuthUpload).size(), overLimit ? 0 : 1);
        // The answer may come before the upload shows in the queue, so an admitted file is waited
        // for.
        if (refusal.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(queuedUpload(file), 10000);
        else
            QVERIFY(!queuedUpload(file));
    }
};

NIMBRA_TEST(tst_UploadAdmission)

#include "tst_UploadAdmission.moc"
