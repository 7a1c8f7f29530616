#include "SyncFolderRunSupport.h"

#include "NDTransferManager.h"
#include "NetworkParam.h"
#include "TestRegistry.h"

#include <QScopeGuard>

#include <dirent.h>

using namespace SyncFolderRun;

namespace {

enum class Emptying { Root, EveryChildOfAFolder, RootRemoved, RootRemovedAndMadeAgain, FolderUnreadable };

bool canList(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Emptying)

// A running two-way folder whose disk suddenly shows much less than it
// synced: nothing is deleted on the server, the folder goes unavailable.
// Removals that the disk bears out still go through.
class TestSyncEmptiedFolders : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    const QString m_user = QStringLiteral("emptier");
    int m_folders = 0;
    const QStringList m_folderNames{QStringLiteral("D"), QStringLiteral("E")};
    const QStringList m_fileNames{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("D/1.txt"),
                                  QStringLiteral("D/2.txt"), QStringLiteral("E/e.txt")};

    std::unique_ptr<Folder> startedFolder()
    {
        auto run = std::make_unique<Folder>(*m_service, m_user, QStringLiteral("Full%1").arg(++m_folders));
        for (const QString &name : m_folderNames)
            run->seedFolder(name);
        for (const QString &name : m_fileNames)
            run->seedFile(name, name.toUtf8());
        run->start();
        if (!run->waitDone())
            return nullptr;
        m_service->clearRequests();
        return run;
    }

    QList<RecordedRequest> deletes() const
    {
        return m_service->requests(QStringLiteral("/v2/fileops/batch_delete"));
    }

    bool onServer(const Folder &run, const QString &relative) const
    {
        return !m_service->entry(m_user, run.space, run.remote(relative)).isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        const LocalServiceHarness::SignIn session = ServerTest::signIn(*m_service, m_user);
        SyncTestSupport::signIn();
        NDTransferManager::setNetworkParam(NetworkParam(m_service->baseUrl(), m_service->baseUrl(), session.sessionId));
    }

    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }
    void cleanup() { m_clock.reset(); }

    void emptiedWhileRunning_data()
    {
        QTest::addColumn<Emptying>("emptying");
        QTest::newRow("root emptied") << Emptying::Root;
        QTest::newRow("every child of a folder removed") << Emptying::EveryChildOfAFolder;
        QTest::newRow("root removed") << Emptying::RootRemoved;
        QTest::newRow("root moved away and made again, empty") << Emptying::RootRemovedAndMadeAgain;
        QTest::newRow("folder made unreadable") << Emptying::FolderUnreadable;
    }
    void emptiedWhileRunning()
    {
        QFETCH(Emptying, emptying);
        // Threads the folder starts from here on cannot override permissions, even as root.
        SyncTestSupport::PermissionsEnforced enforced;
        auto run = startedFolder();
        QVERIFY(run);
        const QString locked = run->local(QStringLiteral("E"));
        const auto unlock = qScopeGuard([&] {
            if (QFileInfo::exists(locked))
                QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const qsizetype from = run->states.size();
        // The item-by-item removals below take far less than a real batch
        // window, but at 1/100 of it a loaded machine's scheduler alone can
        // split them over more batches than the hold after one covers.
        Clock::setScale(0.1);
        QDir root(run->localRoot);
        switch (emptying) {
        case Emptying::Root:
            for (const QString &name : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                QVERIFY(QFileInfo(root.filePath(name)).isDir() ? QDir(root.filePath(name)).removeRecursively()
                                                               : root.remove(name));
            break;
        case Emptying::EveryChildOfAFolder:
            QVERIFY(QFile::remove(run->local(QStringLiteral("D/1.txt"))));
            QVERIFY(QFile::remove(run->local(QStringLiteral("D/2.txt"))));
            break;
        case Emptying::RootRemoved:
            QVERIFY(root.removeRecursively());
            break;
        case Emptying::RootRemovedAndMadeAgain:
            // Moved away in one step: removing the tree item by item can hand
            // the detector a first batch (a folder with its only file) that
            // the disk still bears out, which is a delete the user asked for.
            QVERIFY(QDir().rename(run->localRoot, run->localRoot + QStringLiteral(".gone")));
            QVERIFY(QDir().mkpath(run->localRoot));
            break;
        case Emptying::FolderUnreadable:
            QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
            if (canList(locked))
                QSKIP("permissions are not enforced here");
            break;
        }

        QVERIFY(QTest::qWaitFor([&] { return run->states.mid(from).contains(SyncDiskStateUnavailable); }, 15000));
        QTest::qWait(300);
        QCOMPARE(deletes().size(), 0);
        for (const QString &name : m_folderNames + m_fileNames)
            QVERIFY2(onServer(*run, name), qPrintable(name));
        QCOMPARE(run->disk->workingState, qint32(SyncDiskStateUnavailable));
    }

    // What the disk bears out still goes to the server: the last item of a
    // folder, and one of several in the root.
    void removalsTheDiskBearsOut_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("one file of the root") << QStringList{"a.txt"};
        QTest::newRow("the only file of a folder") << QStringList{"E/e.txt"};
        QTest::newRow("a folder with its files") << QStringList{"D"};
    }
    void removalsTheDiskBearsOut()
    {
        QFETCH(QStringList, removed);
        auto run = startedFolder();
        QVERIFY(run);
        for (const QString &name : removed) {
            const QString path = run->local(name);
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
        }
        for (const QString &name : removed)
            QTRY_VERIFY_WITH_TIMEOUT(!onServer(*run, name), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!run->states.isEmpty() && run->states.last() == SyncDiskStateDone, 15000);
        QVERIFY(!run->states.contains(SyncDiskStateUnavailable));
        for (const QString &name : m_folderNames + m_fileNames) {
            const bool gone = std::any_of(removed.cbegin(), removed.cend(), [&](const QString &r) {
                return name == r || name.startsWith(r + u'/');
            });
            QVERIFY2(onServer(*run, name) != gone, qPrintable(name));
        }
    }
};

NIMBRA_TEST(TestSyncEmptiedFolders)
#include "tst_SyncEmptiedFolders.moc"
