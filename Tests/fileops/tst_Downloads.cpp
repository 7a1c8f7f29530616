/*
 * Puts files on the local service, selects their rows in the main window, starts a download or a
 * drag, and compares the bytes that land in a temporary folder with those that were uploaded. The
 * fixture plays the user: chosen is what the folder chooser hands back, while alerts and choosers
 * record what was asked. init signs in and waits for the engines before it makes a new remote
 * folder, and selectIn must have opened that folder before entries can be taken from the window.
 * The transfer list is shared through NDTransferManager rather than owned by a test, so cleanup
 * empties it and the task counts start from zero.
 */
#include "FileOpsTestSupport.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QDir>
#include <QMimeData>

using namespace FileOpsTest;

namespace {

const QString Ent = QStringLiteral("ent");

// Expected texts go through the localisation lookup as well, so they are compared as translated
// text and not as the bare English key.
QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

// Makes the parent folders first, so "b/old.txt" can be written into an empty folder. A short
// write counts as failure, and the file is closed on return, so a caller can read the content
// straight away.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The marker keeps a file that can't be opened apart from an empty one. It also lets the timed
// comparisons poll for a file that does not exist yet.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QList<NDTaskInfo> downloads() { return NDTransferManager::getTranferList(NDTransferDirectionDownload); }

// Finds the task by its exact local target path, and gives nullopt when no task in the download
// list has it.
std::optional<NDTaskInfo> downloadInto(const QString &localPath)
{
    for (const NDTaskInfo &task : downloads()) {
        if (task.downloadPath() == localPath)
            return task;
    }
    return std::nullopt;
}

// The files folder of the home trash at its default location. An item is expected there under its
// own name, and the content of a trashed folder stays below that folder, so "b/old.txt" is looked
// for inside the trashed "b".
QString trashed(const QString &relative)
{
    return QDir::homePath() + QStringLiteral("/.local/share/Trash/files/") + relative;
}

} // namespace

// Downloads from the main window into a folder the user picks, and drags of
// its rows out of it, against the local service and the real engine: one
// question over existing items, nothing lost before a download completes,
// names that would leave the folder refused.
class tst_Downloads : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Goes up before each test and each data row, so the roots are "/D1", "/D2" and so on, and
    // what an earlier row left on the service can't mix with this one.
    int m_round = 0;
    QString m_root;

    LocalServiceHarness &service() { return m_fixture.service; }

    // The window showing m_root, with the named rows selected.
    MainWindowController *selectIn(const QStringList &names)
    {
        MainWindowController *window = m_fixture.open();
        if (!window)
            return nullptr;
        // The root is listed without its leading slash: "/D3" is the row "D3".
        window->openFileOrDirectoryByDoubleClick(*window->entryModel()->entryAt(m_fixture.rowOf(m_root.mid(1))));
        // The rows looked up next belong to the new listing, so it has to be complete first.
        if (!m_fixture.settle())
            return nullptr;
        // A name that isn't listed gives -1, and one such name makes the whole selection fail, so
        // a test can't go on with fewer items than it asked for.
        QList<int> rows;
        for (const QString &name : names)
            rows << m_fixture.rowOf(name);
        return !rows.contains(-1) && m_fixture.selectRows(rows) ? window : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        // Read before signing in, so the waiting below can tell the load posts of this sign-in
        // from earlier ones.
        const int loads = m_fixture.loadTaskPosts;
        QVERIFY(m_fixture.signIn());
        QVERIFY(m_fixture.waitForEngines(loads));
        m_root = QStringLiteral("/D%1").arg(++m_round);
        service().makeFolder(Bob, Ent, m_root);
    }

    void cleanup()
    {
        // The runner set by dragOut refers to locals of that test, so it is dropped before
        // anything else can start a drag. Transfers are paused and then deleted, as a test that
        // ends early may leave some of them running.
        MainWindowController::setDragRunner({});
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionDownload);
        m_fixture.finishTest();
    }

    void existingItemsAskOnce_data()
    {
        QTest::addColumn<int>("answer");        // 0 "OK", 1 "Cancel"
        QTest::addColumn<bool>("failing");      // a.txt's download fails
        QTest::newRow("Cancel") << 1 << false;
        QTest::newRow("OK") << 0 << false;
        QTest::newRow("OK, the file's download fails") << 0 << true;
    }

    // Two of three selected items exist in the chosen folder.
    void existingItemsAskOnce()
    {
        QFETCH(int, answer);
        QFETCH(bool, failing);
        service().putFile(Bob, Ent, m_root + QStringLiteral("/a.txt"), "new a");
        service().putFile(Bob, Ent, m_root + QStringLiteral("/b/c.txt"), "new c");
        service().putFile(Bob, Ent, m_root + QStringLiteral("/d.txt"), "new d");
        // Under the home folder, whose trash is the one looked into.
        QTemporaryDir folder(QDir::homePath() + QStringLiteral("/download-XXXXXX"));
        const QString a = folder.filePath(QStringLiteral("a.txt"));
        QVERIFY(writeFile(a, "old a"));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("b/old.txt")), "old b"));
        MainWindowController *window = selectIn({QStringLiteral("a.txt"), QStringLiteral("b"), QStringLiteral("d.txt")});
        QVERIFY(window);
        // Has to be set before downloadAction, because the chooser is answered while that call is
        // still running.
        m_fixture.chosen = {folder.path()};
        AlertAnswer answering(m_fixture.alerts, answer);
        // The file's new copy is held back, so the old one can be seen staying.
        Fault fault;
        if (failing)
            fault.status = 500;
        else
            fault.delayMs = 1000;
        // The route names a.txt alone, for example "/v2/dl_router/databox/D1/a.txt", so the folder
        // and d.txt download without the fault.
        service().addFault(QStringLiteral("/v2/dl_router/databox") + m_root + QStringLiteral("/a.txt"), fault);

        window->downloadAction(window->getSelectedBoxData());
        // Compared without waiting: both the chooser and the question must have been dealt with by
        // the time downloadAction returns.
        QCOMPARE(m_fixture.choosers.size(), 1);
        QCOMPARE(m_fixture.choosers.first().mode, FileChooserRequest::OneFolder);
        // Two items clash here, the file a.txt and the folder b, yet they share a single question.
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText,
                 key("A file or folder with the same name already exists. Replacing it will overwrite its current contents."));
        QCOMPARE(m_fixture.alerts.first().buttons, (QStringList{key("OK"), key("Cancel")}));

        if (answer == 1) {
            // Nothing signals that no download started, so a fixed pause gives a wrong one time to
            // show up.
            QTest::qWait(200);
            QVERIFY(downloads().isEmpty());
            QCOMPARE(readFile(a), QByteArray("old a"));
            QCOMPARE(readFile(folder.filePath(QStringLiteral("b/old.txt"))), QByteArray("old b"));
            QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("d.txt"))));
            return;
        }
        // One task for each selected item: the folder b counts once, whatever it holds.
        QCOMPARE(downloads().size(), 3);
        // The folder went to the trash at once; the file stays until its new copy is whole.
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("b/old.txt"))));
        QCOMPARE(readFile(trashed(QStringLiteral("b/old.txt"))), QByteArray("old b"));
        QCOMPARE(readFile(a), QByteArray("old a"));
        // With old.txt gone and c.txt arriving, the folder is replaced and not merged.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("b/c.txt"))), QByteArray("new c"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("d.txt"))), QByteArray("new d"), 15000);
        if (failing) {
            // When the task is not in the list, value_or supplies a default one to compare, so the
            // polling goes on instead of reading an empty optional.
            QTRY_COMPARE_WITH_TIMEOUT(downloadInto(a).value_or(NDTaskInfo()).task_state(), qint32(NDTaskStateError), 30000);
            QCOMPARE(readFile(a), QByteArray("old a"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(readFile(a), QByteArray("new a"), 15000);
        }
        // Counted again at the end: neither putting the new a.txt in place nor its failed download
        // may raise another alert.
        QCOMPARE(m_fixture.alerts.size(), 1);
    }

    // An encrypted item's plain name and names that would leave the folder
    // are never removed or written.
    void lockedAndUnsafeNamesAreLeftAlone_data()
    {
        QTest::addColumn<QString>("path");   // "%1": the listed folder
        // With the root "/D4" this becomes "/D4/..", whose last part would lead from the chosen
        // folder to its parent. The next row would name the chosen folder itself, and the last one
        // has no name at all.
        QTest::newRow("..") << "%1/..";
        QTest::newRow(".") << "%1/.";
        QTest::newRow("empty") << "";
    }

    void lockedAndUnsafeNamesAreLeftAlone()
    {
        QFETCH(QString, path);
        service().putFile(Bob, Ent, m_root + QStringLiteral("/secret.txt.lock"), "sealed");
        service().putFile(Bob, Ent, m_root + QStringLiteral("/plain.txt"), "new plain");
        QTemporaryDir parent(QDir::homePath() + QStringLiteral("/unsafe-XXXXXX"));
        // One level below the temporary folder, so a ".." that got through would reach
        // sibling.txt, which is checked at the end.
        const QString folder = parent.filePath(QStringLiteral("into"));
        // Bears the name of the encrypted item without ".lock". It is not the target of that
        // download, so it must be neither asked about nor replaced.
        QVERIFY(writeFile(folder + QStringLiteral("/secret.txt"), "mine"));
        QVERIFY(writeFile(folder + QStringLiteral("/plain.txt"), "old plain"));
        QVERIFY(writeFile(parent.filePath(QStringLiteral("sibling.txt")), "keep"));
        MainWindowController *window = selectIn({QStringLiteral("secret.txt.lock"), QStringLiteral("plain.txt")});
        QVERIFY(window);
        m_fixture.chosen = {folder};
        QList<Entry> entries = window->getSelectedBoxData();
        // A copy of a real listed entry in which nothing but the path differs, so the path alone
        // decides how it is treated.
        Entry unsafe = entries.first();
        unsafe.path = QString(path).replace(QStringLiteral("%1"), m_root);

        // Alone, the unsafe entry leads to nothing at all.
        window->downloadAction({unsafe});
        QTest::qWait(100);
        QVERIFY(m_fixture.alerts.isEmpty());
        QVERIFY(downloads().isEmpty());

        // Beside the others, only they come down, after one question.
        window->downloadAction(entries << unsafe);
        // The question is about plain.txt, the one real clash: secret.txt.lock does not exist
        // locally yet.
        QCOMPARE(m_fixture.alerts.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/plain.txt")), QByteArray("new plain"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/secret.txt.lock")), QByteArray("sealed"), 15000);
        // Three entries were passed and two became tasks; the unsafe one was dropped without
        // stopping the others.
        QCOMPARE(downloads().size(), 2);
        QCOMPARE(readFile(folder + QStringLiteral("/secret.txt")), QByteArray("mine"));
        QCOMPARE(readFile(parent.filePath(QStringLiteral("sibling.txt"))), QByteArray("keep"));
        // Hidden entries are listed too, so a leftover temporary file would also break the
        // comparison. The names come back sorted, which fixes the expected order.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("plain.txt"), QStringLiteral("secret.txt"), QStringLiteral("secret.txt.lock")}));
    }

    void deletedEntryDownloadsNothing()
    {
        service().putFile(Bob, Ent, m_root + QStringLiteral("/gone.txt"), "gone");
        service().putFile(Bob, Ent, m_root + QStringLiteral("/here.txt"), "here");
        MainWindowController *window = selectIn({QStringLiteral("gone.txt"), QStringLiteral("here.txt")});
        QVERIFY(window);
        QTemporaryDir folder;
        m_fixture.chosen = {folder.path()};
        QList<Entry> entries = window->getSelectedBoxData();
        // Changed in the local copy only. Both files still exist on the service, so it is this
        // flag that stops the download, for the other entry as well and before a folder is asked
        // for.
        entries.first().isDeleted = NDScalar(true);

        window->menuOpenDownload(entries);
        QTest::qWait(100);
        QVERIFY(m_fixture.choosers.isEmpty());
        QVERIFY(m_fixture.alerts.isEmpty());
        QVERIFY(downloads().isEmpty());
    }

    // ---- Drags out of the list -----------------------------------------------------

    void dragOut_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("refused");
        QTest::newRow("two plain files") << QStringList{"x.txt", "y.txt"} << false;
        QTest::newRow("an encrypted file and a plain one") << QStringList{"x.txt", "z.txt.lock"} << true;
    }

    void dragOut()
    {
        QFETCH(QStringList, rows);
        QFETCH(bool, refused);
        // Each file holds its own name as content, so the check after the drop can derive the
        // expected bytes from the row name.
        for (const char *name : {"x.txt", "y.txt", "z.txt.lock"})
            service().putFile(Bob, Ent, m_root + QLatin1Char('/') + QLatin1String(name), name);
        MainWindowController *window = selectIn(rows);
        QVERIFY(window);
        QTemporaryDir folder;
        int drags = 0;
        // Takes the place of the real drag, which would need a pointer and a drop target. The
        // runner owns the data it gets from the view, drops it at the folder directly and reports
        // it as delivered.
        MainWindowController::setDragRunner([&](DragDropView *view) {
            ++drags;
            std::unique_ptr<QMimeData> data(view->dragMimeData());
            DragDropView::dropAtFolder(data.get(), folder.path());
            return MainWindowController::DragEnd::Delivered;
        });

        window->dragSelectionOut();
        if (refused) {
            // A mixed selection is turned down before the runner is called, so no drag ever
            // begins. The alert may come later and is therefore waited for.
            QCOMPARE(drags, 0);
            QTRY_COMPARE(m_fixture.alerts.size(), 1);
            QCOMPARE(m_fixture.alerts.first().informativeText, key("Cannot download encryped and normal file at one time"));
            QVERIFY(downloads().isEmpty());
            return;
        }
        QCOMPARE(drags, 1);
        // The drop only starts the transfers, so each file is polled until its content is whole.
        for (const QString &name : rows)
            QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(name)), name.toUtf8(), 15000);
        QVERIFY(m_fixture.alerts.isEmpty());
    }
};

NIMBRA_TEST(tst_Downloads)
#include "tst_Downloads.moc"
