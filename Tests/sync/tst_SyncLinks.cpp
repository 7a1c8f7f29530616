/*
 * Runs sync folders against a local test service with symbolic links pointing out of the root, and
 * checks that nothing is done through them. Each test first brings a folder to done, then makes a
 * change on the server or swaps a link in on disk, and waits for the log line that names the
 * refused path. After that the queue must drain with no failed items, and the target of the link
 * must be as it was. The service, the signed-in account and the captured log are shared by the
 * tests, so each test clears the log before the step whose refusal it looks for.
 */
#include "SyncFolderRunSupport.h"

#include "LogCapture.h"
#include "NBLog.h"
#include "NDTransferManager.h"
#include "NetworkParam.h"
#include "SyncDiskDetector.h"
#include "TestRegistry.h"

#include <QDirIterator>
#include <QMap>
#include <QUrl>

using namespace SyncFolderRun;

namespace {

// Every item below a folder, links not followed, by relative path: the bytes
// of a file, the target of a link, "<folder>" for a folder.
QMap<QString, QByteArray> listing(const QString &folder)
{
    // A sorted map, so two listings compare equal whatever order the directory walk returned the
    // items in.
    QMap<QString, QByteArray> items;
    // Subdirectories without FollowSymlinks lists a link but does not enter it. The System filter
    // is needed as well, because without it Qt leaves out links whose target does not exist.
    QDirIterator walk(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info = walk.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(path);
        // Asked before isDir(), which looks at the target: a link to a folder would otherwise be
        // listed as "<folder>", and a changed target would go unnoticed.
        if (info.isSymLink())
            items.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            items.insert(relative, "<folder>");
        else
            items.insert(relative, contentOf(path));
    }
    return items;
}

// The original places of what went to the Trash.
QStringList trashedFrom()
{
    // Stays empty when there is no Trash folder yet, which counts as nothing trashed.
    QStringList places;
    const QString info =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/info");
    for (const QString &name : QDir(info).entryList({QStringLiteral("*.trashinfo")}, QDir::Files)) {
        for (const QByteArray &line : contentOf(info + u'/' + name).split('\n')) {
            // The value is percent-encoded, so "Path=/tmp/a%20b" gives "/tmp/a b"; mid(5) skips
            // the five characters of "Path=".
            if (line.startsWith("Path="))
                places << QUrl::fromPercentEncoding(line.mid(5));
        }
    }
    return places;
}

} // namespace

// A sync folder whose root holds a symbolic link never writes, replaces,
// renames or removes anything through it: server changes below the link, and
// to a link standing in a file's place, are refused with a log line and
// settled, and the folder goes on to done.
class TestSyncLinks : public QObject
{
    Q_OBJECT

public:
    // Names the change made on the server in one data row. The test switches on it twice, first to
    // lay out the files before the start and then to make the change, so a new value needs a look
    // at both places.
    enum Road { Created, Changed, FolderMade, Renamed, MovedOut, MovedIn, Deleted, LinkFolderDeleted,
                FileLinkChanged, FileLinkDeleted };
    Q_ENUM(Road)

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    // Shared with the log, which writes to it through Options::systemLog, while the tests clear
    // and search it.
    std::shared_ptr<LogCapture> m_errors;
    QTemporaryDir m_logs;
    const QString m_user = QStringLiteral("links");
    // Counted up for each test and data row, so every run gets its own server folder (Links1,
    // Links2, ...) on the one shared account.
    int m_folders = 0;

    // An empty answer from the service counts as failure, so callers can wrap this in QVERIFY.
    bool put(Folder &run, const QString &relative, const QByteArray &content)
    {
        return !m_service->putFile(m_user, run.space, run.remote(relative), content).isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The log is set up before the service and the sign-in, so that whatever they log already
        // goes to the temporary directory and the capture.
        m_errors = std::make_shared<LogCapture>();
        NBLog::Options options;
        options.directory = m_logs.path();
        options.systemLog = m_errors;
        NBLog::setUp(options);

        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        const LocalServiceHarness::SignIn session = ServerTest::signIn(*m_service, m_user);
        SyncTestSupport::signIn();
        // 1 GiB (1,073,741,824 bytes), given both to the service and to the local user record, so
        // the two sides agree on the space left. The record is read back after the sign-in and
        // only its quota and used fields are replaced.
        const qint64 quota = 1LL << 30;
        m_service->setQuota(m_user, quota);
        NDUserInfo user = NDUserSession::shareUserSession()->getLoginUserInfo().value_or(NDUserInfo());
        user.quota = QString::number(quota);
        user.used = QStringLiteral("0");
        NDUserSession::shareUserSession()->setLoginUserinfo(user);
        NDTransferManager::setNetworkParam(NetworkParam(m_service->baseUrl(), m_service->baseUrl(), session.sessionId));
    }
    // Back to default options, because m_logs deletes its directory when this object goes.
    void cleanupTestCase() { NBLog::setUp(NBLog::Options()); }

    // Runs before every data row, not just once for each test function, so no row inherits the
    // clock of the one before.
    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }
    void cleanup() { m_clock.reset(); }

    void serverChangesThroughALinkAreRefused_data()
    {
        QTest::addColumn<Road>("road");
        // For the renames and moves this is the side that lies below the link: the new path for
        // Renamed and MovedIn, the old one for MovedOut.
        QTest::addColumn<QString>("refused");   // the local path the log line names
        QTest::newRow("file created below the link") << Created << "lnk/new.txt";
        QTest::newRow("user's file replaced below the link") << Changed << "lnk/same.txt";
        QTest::newRow("folders made below the link") << FolderMade << "lnk/Sub/deep.txt";
        QTest::newRow("renamed below the link") << Renamed << "lnk/renamed.txt";
        QTest::newRow("moved out from below the link") << MovedOut << "lnk/out.txt";
        QTest::newRow("moved in below the link") << MovedIn << "lnk/in.txt";
        QTest::newRow("deleted below the link") << Deleted << "lnk/gone.txt";
        QTest::newRow("the linked folder deleted") << LinkFolderDeleted << "lnk";
        QTest::newRow("link in a file's place, changed") << FileLinkChanged << "doc.txt";
        QTest::newRow("link in a file's place, deleted") << FileLinkDeleted << "doc.txt";
    }
    void serverChangesThroughALinkAreRefused()
    {
        QFETCH(Road, road);
        QFETCH(QString, refused);
        Folder run(*m_service, m_user, QStringLiteral("Links%1").arg(++m_folders));
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.path();
        // The server holds a real folder at "lnk" while the disk holds a link there, so server
        // paths below it map to local paths that lead outside the root.
        QVERIFY(!m_service->makeFolder(m_user, run.space, run.remote(QStringLiteral("lnk"))).isEmpty());
        QVERIFY(QFile::link(outside, run.local(QStringLiteral("lnk"))));
        // Keeps the outside listing from being empty, so that rows which add no other file, such
        // as Created, would still show a loss.
        QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/keep.txt"), "the user's own"));

        // What stands before the folder starts: the user's files beside the
        // server's, some with the server's very bytes, as a copy would be.
        switch (road) {
        case Changed:
            // Other bytes than the server's, so this file cannot pass for a synced copy.
            QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/same.txt"), "mine"));
            QVERIFY(put(run, QStringLiteral("lnk/same.txt"), "theirs"));
            break;
        case Renamed:
            QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/old.txt"), "old"));
            QVERIFY(put(run, QStringLiteral("lnk/old.txt"), "old"));
            break;
        case MovedOut:
            QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/out.txt"), "out"));
            QVERIFY(put(run, QStringLiteral("lnk/out.txt"), "out"));
            break;
        case MovedIn:
            // Begins in step on both sides in the root; only the later move leads below the link.
            run.seedFile(QStringLiteral("in.txt"), "in");
            break;
        case Deleted:
            QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/gone.txt"), "gone"));
            QVERIFY(put(run, QStringLiteral("lnk/gone.txt"), "gone"));
            break;
        case LinkFolderDeleted:
            QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/x.txt"), "x"));
            QVERIFY(put(run, QStringLiteral("lnk/x.txt"), "x"));
            break;
        // Here the link is the item itself and stands in the root. Its target has the same bytes
        // as the server's file, so comparing contents through the link would find them equal.
        case FileLinkChanged:
        case FileLinkDeleted:
            QVERIFY(SyncTestSupport::writeFile(outside + QStringLiteral("/secret.txt"), "secret"));
            QVERIFY(put(run, QStringLiteral("doc.txt"), "secret"));
            QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"), run.local(QStringLiteral("doc.txt"))));
            break;
        // Created and FolderMade need nothing in place beforehand.
        default:
            break;
        }
        // A check that fails inside a helper ends only that helper, so the test has to stop here
        // itself.
        if (QTest::currentTestFailed())
            return;
        // Taken before the start, so the comparison at the end covers the first sync as well as
        // the change.
        const QMap<QString, QByteArray> before = listing(outside);
        const QString docLink = run.local(QStringLiteral("doc.txt"));
        // Empty in the rows without a doc.txt link; only the two FileLink rows compare it.
        const QByteArray docTarget = QFile::encodeName(QFileInfo(docLink).symLinkTarget());

        run.start(true);
        QVERIFY(run.waitDone());
        // The start refuses the server's items below the link already; only
        // the refusals of the change itself count below.
        m_errors->clear();
        // Marked before the change, so that waitDone(from) looks for a done state reported after
        // it and not the one from the start.
        const qsizetype from = run.states.size();
        switch (road) {
        case Created:
            QVERIFY(put(run, QStringLiteral("lnk/new.txt"), "new"));
            break;
        case Changed:
            QVERIFY(put(run, QStringLiteral("lnk/same.txt"), "theirs, later"));
            break;
        case FolderMade:
            QVERIFY(put(run, QStringLiteral("lnk/Sub/deep.txt"), "deep"));
            break;
        case Renamed:
            QVERIFY(m_service->moveItem(m_user, run.space, run.remote(QStringLiteral("lnk/old.txt")),
                                        run.remote(QStringLiteral("lnk/renamed.txt"))));
            break;
        case MovedOut:
            QVERIFY(m_service->moveItem(m_user, run.space, run.remote(QStringLiteral("lnk/out.txt")),
                                        run.remote(QStringLiteral("out.txt"))));
            break;
        case MovedIn:
            QVERIFY(m_service->moveItem(m_user, run.space, run.remote(QStringLiteral("in.txt")),
                                        run.remote(QStringLiteral("lnk/in.txt"))));
            break;
        case Deleted:
            QVERIFY(m_service->removeItem(m_user, run.space, run.remote(QStringLiteral("lnk/gone.txt"))));
            break;
        case LinkFolderDeleted:
            QVERIFY(m_service->removeItem(m_user, run.space, run.remote(QStringLiteral("lnk"))));
            break;
        case FileLinkChanged:
            QVERIFY(put(run, QStringLiteral("doc.txt"), "changed on the server"));
            break;
        case FileLinkDeleted:
            QVERIFY(m_service->removeItem(m_user, run.space, run.remote(QStringLiteral("doc.txt"))));
            break;
        }
        if (QTest::currentTestFailed())
            return;

        const QString refusedPath = run.local(refused);
        // Each poll asks for the server's changes again, so the test does not depend on when the
        // folder would next look by itself.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         run.queue->checkRemoteDelta();
                         return m_errors->has(QStringLiteral("is a symbolic link"), refusedPath);
                     },
                     15000),
                 qPrintable(refusedPath));
        QVERIFY(run.waitDone(from));
        // Settled means neither waiting, running nor failed. The failed list is read after the
        // other two are empty, when no item is left that could still join it.
        QTRY_VERIFY_WITH_TIMEOUT(run.queue->waitingItems().isEmpty() && run.queue->taskItems().isEmpty(), 15000);
        QVERIFY(run.queue->failedItems().isEmpty());

        // One comparison catches files added, removed, renamed or rewritten, and links given
        // another target.
        QCOMPARE(listing(outside), before);
        for (const QString &place : trashedFrom()) {
            // The prefix for "lnk" has no trailing slash, so it covers the link itself as well as
            // the paths below it.
            QVERIFY2(!place.startsWith(outside + u'/') && !place.startsWith(run.local(QStringLiteral("lnk")))
                         && place != docLink,
                     qPrintable(place));
        }
        QVERIFY(QFileInfo(run.local(QStringLiteral("lnk"))).isSymLink());
        if (road == FileLinkChanged || road == FileLinkDeleted) {
            QVERIFY(QFileInfo(docLink).isSymLink());
            QCOMPARE(QFile::encodeName(QFileInfo(docLink).symLinkTarget()), docTarget);
        }
        // What lies outside the link still syncs.
        if (road == MovedOut)
            QTRY_COMPARE_WITH_TIMEOUT(contentOf(run.local(QStringLiteral("out.txt"))), QByteArray("out"), 15000);
        // The local in.txt still goes, since the server no longer has it at that place, although
        // its new place below the link was refused.
        if (road == MovedIn)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(run.local(QStringLiteral("in.txt"))), 15000);
    }

    // While a download runs, the user moves its folder out of the root and
    // leaves a link in its place, or puts a link (to nothing yet) where the
    // file will go: the finished file is not put through the link, and the
    // change is settled, not parked to be tried again.
    void downloadFinishingBehindANewLinkIsRefused_data()
    {
        QTest::addColumn<bool>("atTarget");
        QTest::newRow("folder replaced by a link") << false;
        QTest::newRow("link put at the target") << true;
    }

    void downloadFinishingBehindANewLinkIsRefused()
    {
        QFETCH(bool, atTarget);
        Folder run(*m_service, m_user, QStringLiteral("Links%1").arg(++m_folders));
        QTemporaryDir outsideDir;
        // Not created here, since the rename below needs a free name.
        const QString moved = outsideDir.path() + QStringLiteral("/Sub");
        run.seedFolder(QStringLiteral("Sub"));
        run.start(true);
        QVERIFY(run.waitDone());
        m_errors->clear();
        const qsizetype from = run.states.size();

        // Its blocks wait at the service, so the link comes between the
        // temporary file and the rename.
        m_service->addFault(QStringLiteral("/v2/dl_router"), Fault{.delayMs = 1000, .times = 1});
        // Put only once the delay is set, or the download could finish before the link is there.
        QVERIFY(put(run, QStringLiteral("Sub/late.txt"), "late"));
        const QString target = run.local(QStringLiteral("Sub/late.txt"));
        // The temporary file beside the target shows that the download has begun and its final
        // rename is still to come.
        QVERIFY(QTest::qWaitFor(
            [&] {
                run.queue->checkRemoteDelta();
                return QFileInfo::exists(target + QStringLiteral(".zidirevezara"));
            },
            15000));
        // Unseen by the folder, as a move it has not heard of yet.
        run.queue->syncDiskDetector().detectorStop();
        const QString outside = atTarget ? outsideDir.path() + QStringLiteral("/late.txt") : moved;
        if (atTarget) {
            // The link's target does not exist, so QFileInfo::exists(target) is false, as if the
            // place were free; only asking for a link tells them apart.
            QVERIFY(QFile::link(outside, target));
        } else {
            // The temporary file moves along with its folder and can still be reached through the
            // new link, so a plain rename to the target would succeed and leave late.txt outside
            // the root. Root and outside directory must be on one file system for this rename.
            QVERIFY(QDir().rename(run.local(QStringLiteral("Sub")), moved));
            QVERIFY(QFile::link(moved, run.local(QStringLiteral("Sub"))));
        }

        QTRY_VERIFY_WITH_TIMEOUT(m_errors->has(QStringLiteral("is a symbolic link"), target), 15000);
        QVERIFY(run.waitDone(from));
        QTRY_VERIFY_WITH_TIMEOUT(run.queue->waitingItems().isEmpty() && run.queue->taskItems().isEmpty(), 15000);
        QVERIFY(run.queue->failedItems().isEmpty());
        // This is where the link leads, so a file here would mean the download was put through it.
        QVERIFY(!QFileInfo::exists(atTarget ? outside : moved + QStringLiteral("/late.txt")));
        QVERIFY(QFileInfo(atTarget ? target : run.local(QStringLiteral("Sub"))).isSymLink());
        m_service->clearFaults();
    }

    // A rename parked earlier comes back after its folder was moved out of
    // the root and a link left in its place: it is neither sent nor undone
    // through the link, and it is settled.
    void parkedRenameBelowANewLinkIsNotUndone()
    {
        Folder run(*m_service, m_user, QStringLiteral("Links%1").arg(++m_folders));
        QTemporaryDir outsideDir;
        const QString moved = outsideDir.path() + QStringLiteral("/D");
        run.seedFolder(QStringLiteral("D"));
        run.seedFile(QStringLiteral("D/a.txt"), "a");
        run.start(true);
        QVERIFY(run.waitDone());
        // Stopped before the disk changes, so the rename reaches the queue only through the notice
        // posted below.
        run.queue->syncDiskDetector().detectorStop();
        QVERIFY(QDir().rename(run.local(QStringLiteral("D")), moved));
        QVERIFY(QFile::link(moved, run.local(QStringLiteral("D"))));
        // Makes the disk agree with the notice: through the link, D/b.txt exists and D/a.txt does
        // not, so an undo would find a file to rename back.
        QVERIFY(QFile::rename(moved + QStringLiteral("/a.txt"), moved + QStringLiteral("/b.txt")));
        const QMap<QString, QByteArray> before = listing(moved);
        m_errors->clear();
        m_service->clearRequests();
        // Were it sent, the server would refuse it, and the refusal undoes it.
        m_service->addFault(QStringLiteral("/v2/fileops/move"), Fault{.status = 404});

        // The paths are local ones below D, as they were named before the folder became a link.
        const QVariantMap notice{{QStringLiteral("oldName"), run.local(QStringLiteral("D/a.txt"))},
                                 {QStringLiteral("newName"), run.local(QStringLiteral("D/b.txt"))},
                                 {QStringLiteral("filePath"), run.local(QStringLiteral("D/b.txt"))},
                                 {QStringLiteral("syncDisk"), QVariant::fromValue(run.disk)}};
        NotificationCenter::defaultCenter().post(SyncDiskNotice::renamedItem(), notice, notice);

        QTRY_VERIFY_WITH_TIMEOUT(m_errors->has(QStringLiteral("is a symbolic link"), run.local(QStringLiteral("D"))),
                                 15000);
        // Checked after the log line, because the queue is also empty before the notice has been
        // taken up.
        QTRY_VERIFY_WITH_TIMEOUT(run.queue->waitingItems().isEmpty() && run.queue->taskItems().isEmpty(), 15000);
        QVERIFY(run.queue->failedItems().isEmpty());
        // An undo would show here as a.txt in place of b.txt.
        QCOMPARE(listing(moved), before);
        QVERIFY(m_service->requests(QStringLiteral("/v2/fileops/move")).isEmpty());
        m_service->clearFaults();
    }
};

NIMBRA_TEST(TestSyncLinks)
#include "tst_SyncLinks.moc"
