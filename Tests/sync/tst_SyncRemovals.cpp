#include "SyncFolderRunSupport.h"

#include "NDTransferManager.h"
#include "NetworkParam.h"
#include "SyncDiskDetector.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <cstdio>

using namespace SyncFolderRun;

// Local removals, renames and moves of a two-way folder carried to the
// local service by the real queue and handlers.
class TestSyncRemovals : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    const QString m_user = QStringLiteral("remover");
    int m_folders = 0;

    std::unique_ptr<Folder> startedFolder(const QStringList &folders, const QStringList &files)
    {
        auto run = std::make_unique<Folder>(*m_service, m_user, QStringLiteral("Local%1").arg(++m_folders));
        for (const QString &name : folders)
            run->seedFolder(name);
        for (const QString &name : files)
            run->seedFile(name, name.toUtf8());
        run->start();
        if (!run->waitDone())
            return nullptr;
        // Done can be told while the end of a download is still being
        // recorded; every case starts from rows for all it seeded.
        QStringList seeded = folders + files;
        const bool recorded = QTest::qWaitFor([&] {
            return std::all_of(seeded.cbegin(), seeded.cend(),
                               [&](const QString &name) { return run->row(name).has_value(); });
        }, 15000);
        if (!recorded)
            return nullptr;
        m_service->clearRequests();
        return run;
    }

    QList<RecordedRequest> requests(const QString &operation) const
    {
        return m_service->requests(QStringLiteral("/v2/fileops/") + operation);
    }

    // Batch deletes that name the item (folders of other tests may still send theirs).
    int deletesOf(const Folder &run, const QString &relative) const
    {
        int count = 0;
        for (const RecordedRequest &request : requests(QStringLiteral("batch_delete"))) {
            const QString form = QUrl::fromPercentEncoding(request.body);
            const QJsonObject json = QJsonDocument::fromJson(form.section(u'=', 1).toUtf8()).object();
            for (const QJsonValue &item : json.value(QStringLiteral("pathes")).toArray())
                count += item.toObject().value(QStringLiteral("path")).toString() == run.remote(relative) ? 1 : 0;
        }
        return count;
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
        // The transfer engine as a sign-in hands it the service.
        NDTransferManager::setNetworkParam(NetworkParam(m_service->baseUrl(), m_service->baseUrl(), session.sessionId));
    }

    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }
    void cleanup()
    {
        m_service->clearFaults();
        m_service->setJobThreshold(20);
        m_clock.reset();
    }

    // The server runs the delete as a job: it is polled to its end, and only
    // then the row goes, with a deletion in the history.
    void syncedFileDeletedThroughJob()
    {
        m_service->setJobThreshold(0);
        auto run = startedFolder({}, {QStringLiteral("a.txt")});
        QVERIFY(run);
        QVERIFY(QFile::remove(run->local(QStringLiteral("a.txt"))));

        QTRY_VERIFY_WITH_TIMEOUT(!run->row(QStringLiteral("a.txt")).has_value(), 15000);
        QCOMPARE(requests(QStringLiteral("batch_delete")).size(), 1);
        QVERIFY(!m_service->requests(QStringLiteral("/v2/async/query")).isEmpty());
        QVERIFY(!onServer(*run, QStringLiteral("a.txt")));
        const QList<SyncDiskFile> history = store().selectSyncDiskFilesFromFinishedTable(run->disk.get());
        QVERIFY(!history.isEmpty());
        QCOMPARE(history.first().syncDiskFileType, qint32(SyncDiskFileTypeDelete));
    }

    // A file deleted here while the folder was paused: on resume the delete
    // reaches the server only when the server still holds the version the
    // row records. An edit of another device meanwhile stays on the server
    // and comes back here, with its row.
    void pausedDeleteAgainstServerVersion_data()
    {
        QTest::addColumn<bool>("editedElsewhere");
        QTest::newRow("edited on another device") << true;
        QTest::newRow("unchanged on the server") << false;
    }
    void pausedDeleteAgainstServerVersion()
    {
        QFETCH(bool, editedElsewhere);
        // A second file keeps the root from being emptied by the delete.
        auto run = startedFolder({}, {QStringLiteral("keep.txt"), QStringLiteral("f.txt")});
        QVERIFY(run);
        const QString path = run->local(QStringLiteral("f.txt"));
        run->queue->pauseSyncDiskQueue();
        QVERIFY(QFile::remove(path));
        if (editedElsewhere)
            QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("f.txt")), "edited elsewhere").isEmpty());
        const QString serverRev =
            m_service->entry(m_user, run->space, run->remote(QStringLiteral("f.txt"))).value(QStringLiteral("rev")).toString();
        m_service->clearRequests();
        const qsizetype from = run->states.size();
        run->queue->startSyncDiskQueue();

        if (!editedElsewhere) {
            QTRY_VERIFY_WITH_TIMEOUT(!onServer(*run, QStringLiteral("f.txt")), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(!run->row(QStringLiteral("f.txt")).has_value(), 15000);
            QVERIFY(run->waitDone(from));
            QCOMPARE(deletesOf(*run, QStringLiteral("f.txt")), 1);
            QVERIFY(!QFileInfo::exists(path));
            QVERIFY(onServer(*run, QStringLiteral("keep.txt")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(run->row(QStringLiteral("f.txt")).value_or(SyncDiskFile()).entry.rev.toText() == serverRev
                                     && run->row(QStringLiteral("f.txt"))->syncFileTaskType == SyncFileTaskTypeInStep,
                                 15000);
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(path), QByteArray("edited elsewhere"), 15000);
        QVERIFY(run->waitDone(from));
        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f.txt"))),
                 std::optional<QByteArray>("edited elsewhere"));
        QCOMPARE(deletesOf(*run, QStringLiteral("f.txt")), 0);
        QCOMPARE(run->row(QStringLiteral("f.txt"))->entry.fileHash.toText(), NDUtil::fileHash(path).value_or(QString()));
        QCOMPARE(QDir(run->localRoot).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("f.txt"), QStringLiteral("keep.txt")}));
    }

    // No delete request for what the server never had from this folder, nor
    // for a path that holds a file again when the removal is handled.
    void removalsThatDeleteNothing_data()
    {
        QTest::addColumn<bool>("neverSynced");
        QTest::newRow("never synced, same name on the server") << true;
        QTest::newRow("saved by replacing") << false;
    }
    void removalsThatDeleteNothing()
    {
        QFETCH(bool, neverSynced);
        QStringList seeded{QStringLiteral("keep.txt")};
        if (!neverSynced)
            seeded << QStringLiteral("n.txt");
        auto run = startedFolder({}, seeded);
        QVERIFY(run);
        const QString path = run->local(QStringLiteral("n.txt"));
        if (neverSynced) {
            QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("n.txt")), "server").isEmpty());
            QVERIFY(SyncTestSupport::writeFile(path, "local"));
            SyncDiskTool::insertOrUpdateFileTODB(path, *run->disk);
            QVERIFY(QFile::remove(path));
        } else {
            // An editor's safe save: the new content is written elsewhere
            // and renamed over the synced file.
            const QString saved = QDir::cleanPath(path + QStringLiteral("/../../n.txt.saving"));
            QVERIFY(SyncTestSupport::writeFile(saved, "saved"));
            QVERIFY(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()) == 0);
        }
        SyncQueueTest::postLocal(run->disk, path, SyncDiskNotice::removedItem());

        // A file there again goes up as new, which this folder's creations
        // handle later; the removal itself is settled at once.
        const auto removalPending = [&] {
            for (const auto &item : run->queue->taskItems() + run->queue->waitingItems()) {
                if (item.first == SyncDiskNotice::removedItem() || item.first == SyncDiskNotice::removedDir())
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!removalPending(), 15000);
        QTest::qWait(200);
        QVERIFY(requests(QStringLiteral("batch_delete")).isEmpty());
        QVERIFY(onServer(*run, QStringLiteral("n.txt")));
        if (neverSynced)
            return;
        // The saved content goes up over the synced one, and its row follows.
        const QString savedHash = NDUtil::fileHash(path).value_or(QString());
        QVERIFY(!savedHash.isEmpty());
        const auto serverHash = [&] {
            return m_service->entry(m_user, run->space, run->remote(QStringLiteral("n.txt")))
                .value(QStringLiteral("hash"))
                .toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(serverHash(), savedHash, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(run->row(QStringLiteral("n.txt")).value_or(SyncDiskFile()).entry.fileHash.toText(),
                                  savedHash, 15000);
    }

    // A delete the server refuses is parked; the retry when the network
    // returns sends it again and the folder ends without failures.
    void refusedDeleteParkedThenRetried()
    {
        auto run = startedFolder({}, {QStringLiteral("r.txt")});
        QVERIFY(run);
        m_service->addFault(QStringLiteral("/v2/fileops/batch_delete"),
                            Fault{.body = R"({"type":"error","state":503,"code":"busy","message":"busy"})",
                                  .times = 1});
        QVERIFY(QFile::remove(run->local(QStringLiteral("r.txt"))));
        QTRY_COMPARE_WITH_TIMEOUT(run->queue->failedItems().size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(run->states.last(), qint32(SyncDiskStateDoneWithFailures), 15000);
        QVERIFY(run->row(QStringLiteral("r.txt")).has_value());
        QVERIFY(onServer(*run, QStringLiteral("r.txt")));

        run->queue->netWorkChanged(true);
        QTRY_VERIFY_WITH_TIMEOUT(!run->row(QStringLiteral("r.txt")).has_value(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(run->states.last(), qint32(SyncDiskStateDone), 15000);
        QCOMPARE(requests(QStringLiteral("batch_delete")).size(), 2);
        QVERIFY(!onServer(*run, QStringLiteral("r.txt")));
        QVERIFY(run->queue->failedItems().isEmpty());
    }

    void renamesAndMoves_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("operations");   // in the order sent
        QTest::newRow("file in place") << "A/a.txt" << "A/b.txt" << QStringList{"move"};
        QTest::newRow("folder in place") << "A" << "C" << QStringList{"move"};
        QTest::newRow("to another folder") << "A/a.txt" << "B/a.txt" << QStringList{"batch_move"};
        QTest::newRow("to another folder, new name") << "A/a.txt" << "B/z.txt" << QStringList{"batch_move", "move"};
        QTest::newRow("folder to another folder") << "A" << "B/A2" << QStringList{"batch_move", "move"};
    }
    void renamesAndMoves()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, operations);
        auto run = startedFolder({QStringLiteral("A"), QStringLiteral("B")}, {QStringLiteral("A/a.txt")});
        QVERIFY(run);
        const qsizetype before = run->states.size();
        QVERIFY(QDir().rename(run->local(from), run->local(to)));

        QTRY_VERIFY_WITH_TIMEOUT(run->row(to).has_value(), 15000);
        QVERIFY(run->waitDone(before));
        QStringList sent;
        for (const RecordedRequest &request : requests(QString()))
            sent << QString::fromUtf8(request.path).section(u'/', 3, 3);
        sent.removeAll(QString());
        QCOMPARE(sent, operations);
        QVERIFY(onServer(*run, to));
        QVERIFY(!onServer(*run, from));
        QVERIFY(!run->row(from).has_value());
        QCOMPARE(run->row(to)->entry.path.toText(), run->remote(to));
        if (from == QLatin1String("A")) {
            const auto below = run->row(to + QStringLiteral("/a.txt"));
            QVERIFY(below.has_value());
            QCOMPARE(below->entry.path.toText(), run->remote(to + QStringLiteral("/a.txt")));
        }
    }

    // A rename noticed after its old name was taken again (the sync set local
    // changes aside, then downloaded the server's version back under the old
    // name): the server's item stays where it is and the renamed file goes up
    // as a new one.
    void renameWhoseOldNameIsTakenAgain()
    {
        auto run = startedFolder({}, {QStringLiteral("f.txt")});
        QVERIFY(run);
        // Only the notice below speaks of the new file, not the detector too.
        run->queue->syncDiskDetector().detectorStop();
        const QString oldName = run->local(QStringLiteral("f.txt"));
        const QString newName = run->local(QStringLiteral("f aside.txt"));
        QVERIFY(SyncTestSupport::writeFile(newName, "set aside"));
        const QVariantMap notice{{QStringLiteral("oldName"), oldName},
                                 {QStringLiteral("newName"), newName},
                                 {QStringLiteral("filePath"), newName},
                                 {QStringLiteral("syncDisk"), QVariant::fromValue(run->disk)}};
        NotificationCenter::defaultCenter().post(SyncDiskNotice::renamedItem(), notice, notice);

        QTRY_VERIFY_WITH_TIMEOUT(run->row(QStringLiteral("f aside.txt")).value_or(SyncDiskFile()).syncFileTaskType
                                     == SyncFileTaskTypeInStep,
                                 15000);
        QVERIFY(requests(QStringLiteral("move")).isEmpty());
        QVERIFY(requests(QStringLiteral("batch_move")).isEmpty());
        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f aside.txt"))),
                 std::optional<QByteArray>("set aside"));
        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f.txt"))),
                 std::optional<QByteArray>("f.txt"));
        const std::optional<SyncDiskFile> old = run->row(QStringLiteral("f.txt"));
        QVERIFY(old.has_value());
        QCOMPARE(old->syncFileTaskType, qint32(SyncFileTaskTypeInStep));
        QCOMPARE(old->entry.path.toText(), run->remote(QStringLiteral("f.txt")));
        QCOMPARE(old->entry.fileHash.toText(), NDUtil::fileHash(oldName).value_or(QString()));
    }

    // A rename the server refuses puts the old name back (never over an
    // item there) and is parked.
    void refusedRenameMovedBack()
    {
        auto run = startedFolder({}, {QStringLiteral("old.txt")});
        QVERIFY(run);
        m_service->addFault(QStringLiteral("/v2/fileops/move"), Fault{.status = 404});
        QVERIFY(QFile::rename(run->local(QStringLiteral("old.txt")), run->local(QStringLiteral("new.txt"))));

        QTRY_COMPARE_WITH_TIMEOUT(run->queue->failedItems().size(), 1, 15000);
        QVERIFY(QFileInfo::exists(run->local(QStringLiteral("old.txt"))));
        QVERIFY(!QFileInfo::exists(run->local(QStringLiteral("new.txt"))));
        QCOMPARE(run->queue->failedItems().size(), 1);
        QCOMPARE(run->queue->failedItems().first().first, SyncDiskNotice::renamedItem());
        QVERIFY(run->row(QStringLiteral("old.txt")).has_value());
        QVERIFY(onServer(*run, QStringLiteral("old.txt")));
    }
};

NIMBRA_TEST(TestSyncRemovals)
#include "tst_SyncRemovals.moc"
