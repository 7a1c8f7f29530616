/*
 * Drives a main window against the fixture's service and checks what its operations leave behind:
 * alerts, dialog controllers, recorded requests, label texts and timers. One Fixture serves the
 * whole class; it is prepared once, signed in before each run and finished after it, while the
 * tests open their own window through openWithItems or openPrivate. Operations start by name
 * through runOperation or by a direct call. What depends on replies or timers is awaited with QTRY
 * macros, fixed waits or settle before it is compared.
 */
#include "OpenersPanelTestSupport.h"

#include "CopyMoveWindowController.h"
#include "CreateSyncFolderWindowController.h"
#include "controls/MFSCustomProgressIndicator.h"
#include "NDTaskStore.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NotificationNames.h"
#include "RenameWindowController.h"
#include "TaskInfo.h"
#include "TaskPopoverViewController.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace OpenersPanelTest;

// The main window's dialog openers for the selection and its status bar:
// refusals, statistics beacons, the capacity, the blinking transfer
// indicator and its popover, and the reload after an upload.
class tst_MainWindowStatus : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;

    // Lays out the files before the window opens, so that they are in its first listing. Making
    // /A/B also has to give a folder A at the root, because the tests select and open A. The mode
    // of /fixed.txt works out as 0x3ff & ~0x80 = 0x37f. Callers check the returned window with
    // QVERIFY before they use it.
    MainWindowController *openWithItems()
    {
        m_fixture.service.makeFolder(Owner, QStringLiteral("self"), QStringLiteral("/A/B"));
        m_fixture.service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/a.txt"), "a");
        m_fixture.service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/b.txt"), "b");
        m_fixture.service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/fixed.txt"), "c");
        // Everything but the rename bit.
        m_fixture.service.setAccessMode(Owner, QStringLiteral("self"), QStringLiteral("/fixed.txt"), 0x3ff & ~0x80);
        return m_fixture.openPrivate();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepareAll()); }
    // QtTest runs init and cleanup around each data row, not just around each test function, so
    // one row's alerts and dialogs are not counted in the next.
    void init() { QVERIFY(m_fixture.signInAll()); }
    // A failing check returns from the test body at once, so finishAll is called here, where it
    // does not depend on how far the body got.
    void cleanup() { m_fixture.finishAll(); }

    void openerRefusals_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("alert");    // empty: the dialog opens
        const QString choose = NDUtil::localized("Please choose file or folder");
        const QString multiple = NDUtil::localized("Multiple selection not support");
        QTest::newRow("copy/move, none") << "goCopyMove" << QStringList{} << choose;
        // Copy/move takes several items, files and folders mixed, whereas rename refuses the same
        // number with an alert.
        QTest::newRow("copy/move, two") << "menuOpenCopyMove" << QStringList{"a.txt", "A"} << QString();
        QTest::newRow("rename, none") << "goRename" << QStringList{} << choose;
        QTest::newRow("rename, two") << "menuOpenRename" << QStringList{"a.txt", "b.txt"} << multiple;
        // The path follows the translated text directly, with no separator of its own beyond the
        // leading slash.
        QTest::newRow("rename without the right") << "goRename" << QStringList{"fixed.txt"}
                                                  << NDUtil::localized("No permission") + QStringLiteral("/fixed.txt");
        QTest::newRow("rename, one") << "menuOpenRename" << QStringList{"a.txt"} << QString();
        // The quiet case: nothing is selected, no alert appears and no dialog opens either. An
        // empty alert column alone therefore does not mean that a dialog is expected.
        QTest::newRow("quick sync folder, none") << "syncDiskQuickCreate" << QStringList{} << QString();
        QTest::newRow("quick sync folder, a folder") << "syncDiskQuickCreate" << QStringList{"A"} << QString();
    }

    void openerRefusals()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, selected);
        QFETCH(QString, alert);
        MainWindowController *window = openWithItems();
        QVERIFY(window);
        QList<int> rows;
        for (const QString &name : selected)
            rows << m_fixture.rowOf(name);
        QVERIFY(m_fixture.selectRows(rows));
        window->runOperation(operation);
        // A refusal and a silent return both leave nothing to wait for, so a short fixed wait
        // gives a late alert or dialog the chance to show up.
        QTest::qWait(50);
        QCOMPARE(m_fixture.alertTexts(), alert.isEmpty() ? QStringList() : QStringList{alert});
        // Both conditions are needed: the row with no folder for the quick sync has an empty
        // alert, yet its controller must stay null.
        const bool opens = alert.isEmpty() && !selected.isEmpty();
        // The suffix covers the toolbar and the menu name of one command, for instance goCopyMove
        // and menuOpenCopyMove, so both are held to the same result.
        if (operation.endsWith(QLatin1String("CopyMove"))) {
            QCOMPARE(bool(window->copyMoveWC()), opens);
            if (opens) {
                QCOMPARE(window->copyMoveWC()->srcPath().size(), selected.size());
                QCOMPARE(window->copyMoveWC()->mDirctoryList().first().path.toText(), QStringLiteral("/"));
            }
        } else if (operation.endsWith(QLatin1String("Rename"))) {
            QCOMPARE(bool(window->renameWC()), opens);
            if (opens)
                QCOMPARE(window->renameWC()->renameEntry().path.toText(), QStringLiteral("/a.txt"));
        } else {
            QCOMPARE(bool(window->createSyncFolderWC()), opens);
            if (opens) {
                QCOMPARE(window->createSyncFolderWC()->syncFolderType(), 2);
                // The dialog must have taken over the selected folder itself, not the root that is
                // on show.
                QCOMPARE(window->createSyncFolderWC()->syncFolderEntry()->path.toText(), QStringLiteral("/A"));
            }
        }
    }

    // A second rename never takes the first dialog away: it may be following a job.
    void aSecondRenameKeepsTheFirst()
    {
        MainWindowController *window = openWithItems();
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt"))}));
        window->runOperation(QStringLiteral("goRename"));
        // A QPointer turns null when its object is deleted, so the check on it below proves that
        // the first dialog survived. A plain pointer would dangle instead.
        QPointer<RenameWindowController> first = window->renameWC();
        window->runOperation(QStringLiteral("goRename"));
        QTest::qWait(50);
        QVERIFY(first);
        QVERIFY(first->isVisible());
        // The accessor has moved on to another dialog, so from here the first one is reachable
        // only through the pointer kept above.
        QVERIFY(window->renameWC() != first);
    }

    // Six openers send their labels to the statistics image, and never the
    // session's cookie or request token.
    void beaconsCarryTheirLabelsOnly()
    {
        MainWindowController *window = openWithItems();
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt"))}));
        // Opening the window and selecting a row may have sent requests already; only those of the
        // six operations should be looked at.
        m_fixture.service.clearRequests();
        for (const char *operation : {"previewAction", "menuOpenPreview", "goCopyMove", "menuOpenCopyMove", "goRename",
                                      "menuOpenRename"})
            window->runOperation(QString::fromLatin1(operation));
        // One label for each operation, in the order they are run above.
        const QStringList expected = {"工具栏按钮预览", "右键菜单预览", "工具栏按钮移动/复制", "右键菜单移动/复制",
                                      "工具栏按钮重命名", "右键重命名"};
        QTRY_COMPARE(m_fixture.beacons().size(), expected.size());
        // Requests may arrive in a different order from the one they were started in, so both
        // lists are sorted before they are compared.
        QStringList labels = m_fixture.beacons();
        labels.sort();
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(labels, sorted);
        const QString session = NDUserSession::shareUserSession()->sessionid();
        for (const RecordedRequest &beacon : m_fixture.service.requests(QStringLiteral("/st.gif"))) {
            QVERIFY(beacon.queryItem(QStringLiteral("S")).isNull());
            QVERIFY(!beacon.header("Cookie").contains(session.toUtf8()));
            const QString label = beacon.queryItem(QStringLiteral("ac"));
            const QString category = beacon.queryItem(QStringLiteral("ca"));
            // The category follows from the label: 右键重命名 contains 重命名 and so must carry 文件列表, and
            // a label with neither word falls through to 移动复制.
            QCOMPARE(category, label.contains(QStringLiteral("预览"))     ? QStringLiteral("预览")
                               : label.contains(QStringLiteral("重命名")) ? QStringLiteral("文件列表")
                                                                          : QStringLiteral("移动复制"));
        }
    }

    // The figures split after the "/", the total coloured, the bar at the
    // share used.
    void capacitySplitAndBar()
    {
        const qint64 quota = 10LL * 1024 * 1024;
        m_fixture.service.setQuota(Owner, quota);
        // 2560 * 1024 is 2621440 bytes, a quarter of the 10485760-byte quota, which keeps the bar
        // well away from both empty and full.
        m_fixture.service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/big.bin"), QByteArray(2560 * 1024, 'x'));
        MainWindowController *window = m_fixture.openPrivate();
        QVERIFY(window);
        window->getUserInfo();
        // The second label is filled once the user's figures have arrived, so its text serves as
        // the signal that the other values can be read.
        QTRY_VERIFY(!window->mCapacityText2()->text().isEmpty());
        const QString used = window->mCapacityTextField()->text();
        QVERIFY(used.endsWith(u'/'));
        QCOMPARE(used.count(u'/'), 1);
        // The used figure passed here is 0 because section drops everything up to the first slash
        // and leaves just the total.
        QCOMPARE(window->mCapacityText2()->text(), NDUtil::capacityWithAll(quota, 0).section(u'/', 1));
        QCOMPARE(window->mCapacityText2()->palette().color(QPalette::WindowText), QColor(0x32, 0x75, 0xb5));
        const std::optional<NDUserInfo> user = window->userInfo();
        QVERIFY(user);
        // The first label keeps the slash, so joining the two must give back the unsplit text with
        // nothing lost or doubled.
        QCOMPARE(used + window->mCapacityText2()->text(), NDUtil::capacityWithAll(user->quota, user->used));
        QVERIFY(user->used.toLongLong() >= 2560 * 1024);
        QCOMPARE(window->mFProgress()->progress(), user->used.toDouble() / double(quota));
    }

    // A first wait of 1.0 s, then a flip every 0.5 s (both from the clock);
    // off hides the indicator, also in the middle of a blink.
    void indicatorBlinks()
    {
        MainWindowController *window = m_fixture.openPrivate();
        QVERIFY(window);
        QLabel *indicator = window->mTransferState();
        // The window's own 3-second look at the transfers would switch it off.
        for (QTimer *timer : window->findChildren<QTimer *>()) {
            // The timer is recognised by its interval alone, converted through Clock as the
            // window's own intervals are, so any child timer with that interval stops too.
            if (timer->interval() == Clock::intervalMs(3000))
                timer->stop();
        }
        // Switching off first gives a known hidden start, whatever the window did while it opened.
        window->transferStateAnimation(false);
        QVERIFY(indicator->isHidden());
        window->transferStateAnimation(true);
        auto *timer = window->findChild<QTimer *>(QStringLiteral("mTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), Clock::intervalMs(1000));
        QVERIFY(timer->isSingleShot());
        // A second report of running transfers keeps the timer.
        window->transferStateAnimation(true);
        // The same pointer means that the timer was neither replaced nor doubled by the repeated
        // call.
        QCOMPARE(window->findChild<QTimer *>(QStringLiteral("mTimer")), timer);
        QTRY_VERIFY(!indicator->isHidden());
        // The interval changes once the first wait has run out, so it is read only after the
        // indicator has appeared.
        QCOMPARE(timer->interval(), Clock::intervalMs(500));
        QTRY_VERIFY(indicator->isHidden());
        window->transferStateAnimation(false);
        QVERIFY(!window->isBlinking());
        // Long enough for about three flips of 500 ms, in which a timer still running would bring
        // the indicator back.
        QTest::qWait(Clock::intervalMs(1500));
        QVERIFY(indicator->isHidden());
        QVERIFY(!window->findChild<QTimer *>(QStringLiteral("mTimer")));
    }

    // The popover counts the running and finished transfers, opens once,
    // and closes.
    void popoverCounts()
    {
        MainWindowController *window = m_fixture.openPrivate();
        QVERIFY(window);
        const QStringList ids = {QStringLiteral("done-1"), QStringLiteral("done-2"), QStringLiteral("paused-1")};
        for (const QString &id : ids) {
            TaskInfo info;
            info.taskStat.task_id = id;
            // Two tasks get state 5 and one gets state 3. The popover must count the first two as
            // finished and the third not as running, which gives the 2 and the 0 expected below.
            info.taskStat.task_state = id.startsWith(QLatin1String("done")) ? 5 : 3;
            NDTaskStore().saveTaskInfo(info);
        }
        window->popOverView();
        auto *popover = qobject_cast<TaskPopoverViewController *>(window->tagPopover());
        QVERIFY(popover);
        const QString files = NDUtil::localized("ge");
        QCOMPARE(popover->mTransingTextField()->text(),
                 NDUtil::localized("Is transferring files") + QStringLiteral("   0") + files);
        QCOMPARE(popover->mCompleteTaskTextField()->text(), NDUtil::localized("Finished files") + QStringLiteral("   2") + files);
        QCOMPARE(popover->mDetailButton()->text(), NDUtil::localized("more details"));
        window->popOverView();
        // A second call while the popover is open must leave the same object in place.
        QCOMPARE(window->tagPopover(), popover);
        window->popoverClose();
        QVERIFY(!window->tagPopover());
        // The tasks were saved through temporary NDTaskStore objects and outlive them, so they are
        // deleted by id to keep them out of later counts.
        for (const QString &id : ids)
            NDTaskStore().deleteTask(id);
    }

    // A finished upload reloads the folder on show when it went into it or
    // into a folder not listed yet; a download never does.
    void reloadAfterUpload_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("reload");
        // In these rows /A is on show and lists only B. Direction 0 stands for an upload, 1 for a
        // download.
        QTest::newRow("into the folder shown") << "/A/c.txt" << 0 << true;
        QTest::newRow("into a listed folder") << "/A/B/c.txt" << 0 << false;
        // What counts is the first name below /A: here it is B, already listed, so the list would
        // not change. With /A/C/c.txt it is C, which the list lacks.
        QTest::newRow("below a listed folder") << "/A/B/D/c.txt" << 0 << false;
        QTest::newRow("into a folder not listed") << "/A/C/c.txt" << 0 << true;
        QTest::newRow("elsewhere") << "/X/c.txt" << 0 << false;
        QTest::newRow("above") << "/c.txt" << 0 << false;
        QTest::newRow("download into the folder shown") << "/A/c.txt" << 1 << false;
    }

    void reloadAfterUpload()
    {
        QFETCH(QString, destination);
        QFETCH(int, direction);
        QFETCH(bool, reload);
        MainWindowController *window = openWithItems();
        QVERIFY(window);
        window->openFileOrDirectoryByDoubleClick(m_fixture.shown(QStringLiteral("A")));
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.shownNames(), QStringList{"B"});
        TaskStats stats;
        stats.direction = direction;
        stats.dst_path = destination;
        // The direct question is put for uploads only; the download row is judged by the requests
        // that follow the notice.
        if (direction == 0)
            QCOMPARE(window->shouldReloadList(stats), reload);
        // Entering A caused a listing of its own, which must be gone before the notice is posted
        // or it would pass for a reload.
        m_fixture.service.clearRequests();
        NotificationCenter::defaultCenter().post(Notice::legacyTaskFinished(), QVariant::fromValue(stats));
        // The wait lets a reload begin and settle lets it end, so an empty list of paths means
        // that none was started.
        QTest::qWait(100);
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.listedPaths(), reload ? QStringList{"/A"} : QStringList());
    }
};

NIMBRA_TEST(tst_MainWindowStatus)
#include "tst_MainWindowStatus.moc"
