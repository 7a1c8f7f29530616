/*
 * Checks how the main window browses folders against a local test service: opening spaces and
 * folders, going back and forward, the breadcrumb, paged listings, search, deleted items and
 * spaces without a listing. A test usually builds folders on the service, opens the window through
 * the shared Fixture, acts on the window, waits with settle, and compares the rows shown with the
 * requests the service recorded. Faults added to the service delay or refuse chosen listings,
 * which makes late answers and errors repeatable. Folders have to exist before the listing that
 * should show them, and recorded requests are cleared where only later ones should count.
 */
#include "MainWindowTestSupport.h"
#include "TestRegistry.h"

#include <QLabel>

#include "controls/SpaceButton.h"
#include "controls/CellTextField.h"
#include "controls/SubPathView.h"
#include "controls/ZRPathView.h"

#include "NDUtilText.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

using namespace MainWindowTest;

class tst_MainWindowBrowsing : public QObject
{
    Q_OBJECT

private:
    // The helpers below read the window from here, so shownEntry and openFolder may be called only
    // after open has succeeded.
    Fixture m_fixture;

    // A folder of the company space with the given children (folders when
    // the name has no dot).
    void makeFolder(const QString &path, const QStringList &children = {})
    {
        // The parent is made before its children. With the children Inner and deep.txt, the first
        // becomes a folder and the second a file.
        m_fixture.service.makeFolder(User, QStringLiteral("ent"), path);
        for (const QString &child : children) {
            const QString childPath = path + QLatin1Char('/') + child;
            if (child.contains(QLatin1Char('.')))
                m_fixture.service.putFile(User, QStringLiteral("ent"), childPath, "content");
            else
                m_fixture.service.makeFolder(User, QStringLiteral("ent"), childPath);
        }
    }

    // Returns a copy, which stays usable after the list has moved on to another folder. A name not
    // on show gives an empty Entry instead of reading past the rows.
    Entry shownEntry(const QString &name) const
    {
        const int row = m_fixture.rowOf(name);
        return row < 0 ? Entry() : *m_fixture.window->entryModel()->entryAt(row);
    }

    // A company folder of 2,500 files: three pages.
    void makeLargeFolder(const QString &path)
    {
        // Names run from f0000.txt to f2499.txt, and their dot makes makeFolder create files. At
        // 1000 items a page they arrive as 1000, 1000 and 500.
        QStringList children;
        for (int i = 0; i < 2500; ++i)
            children << QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        makeFolder(path, children);
    }

    // The folder's first page answers at once, its second only after delayMs.
    void delaySecondPage(const QString &path, int delayMs)
    {
        // Each fault serves one request, in the order added. The first changes nothing and is
        // spent on page one, so that the delay falls on page two; without it the first page would
        // be the slow one.
        const QString prefix = QStringLiteral("/v2/metadata/databox") + path;
        m_fixture.service.addFault(prefix, {.times = 1});
        m_fixture.service.addFault(prefix, {.delayMs = delayMs, .times = 1});
    }

    // Works only for a folder in the listing on show, so nested folders are opened one after the
    // other. The result tells whether the window settled, not whether the folder was listed.
    bool openFolder(const QString &name)
    {
        m_fixture.window->openFileOrDirectoryByDoubleClick(shownEntry(name));
        return m_fixture.settle();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup() { m_fixture.finish(); }

    // Only self leads to the private space; an empty node and one such as share_in both end in the
    // company space.
    void opensTheStyleDefaultSpace_data()
    {
        QTest::addColumn<QString>("defaultNode");
        QTest::addColumn<QString>("pathType");
        QTest::addColumn<int>("space");
        QTest::newRow("self") << "self" << "self" << 1;
        QTest::newRow("none") << "" << "ent" << 0;
        QTest::newRow("other") << "share_in" << "ent" << 0;
    }

    void opensTheStyleDefaultSpace()
    {
        QFETCH(QString, defaultNode);
        QFETCH(QString, pathType);
        QFETCH(int, space);
        // Set before the window is opened, because the space is chosen while it opens.
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(defaultNode);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QCOMPARE(window->currentSpaceType(), space);
        // A single listing shows that the default space is opened directly and not after another
        // one.
        QCOMPARE(m_fixture.listings().size(), 1);
        QCOMPARE(m_fixture.listings().first().queryItem(QStringLiteral("path_type")), pathType);
        QCOMPARE(window->entry()->path.toText(), QStringLiteral("/"));
        QVERIFY(window->isListVisible());
        // The mail space lists nothing here: its button is not shown.
        QVERIFY(!window->spaceButton(MainWindowController::Mail)->isVisibleTo(window));
        // The space on show is the one button drawn in the highlight colour.
        for (const int type : {0, 1, 2, 3, 4, 6}) {
            const QImage drawn = window->spaceButton(type)->mTextField()->grab().toImage();
            bool blue = false;
            for (int y = 0; y < drawn.height() && !blue; ++y) {
                for (int x = 0; x < drawn.width() && !blue; ++x) {
                    const QColor pixel = drawn.pixelColor(x, y);
                    // Blue has to exceed red by more than 100, so white, grey and black pixels,
                    // whose channels are equal, do not count. With red at 40, blue must be at
                    // least 141.
                    blue = pixel.blue() > pixel.red() + 100;
                }
            }
            // Compared for every button in the list, so a second highlighted one fails as surely
            // as a missing one.
            QCOMPARE(blue, type == space);
        }
    }

    void withoutSessionOnlyTheVersionTimerRuns()
    {
        // Undoes the sign-in that init made for this test.
        m_fixture.session()->logout();
        // A request of the test before may still be on its way.
        QTest::qWait(300);
        // Has to come after the wait, or a late request would be counted against this window.
        m_fixture.service.clearRequests();
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QTest::qWait(300);
        // Of the three timers only the second may run while nobody is signed in.
        QCOMPARE(window->timersActive(), (QList<bool>{false, true, false}));
        QCOMPARE(m_fixture.userInfoRequests(), 0);
    }

    void theCloseButtonOnlyHides()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        Fixture::closeByUser(window);
        // Lets a deletion that was put off to the event loop take place, so that the next check
        // would notice it.
        QTest::qWait(50);
        // Checked before the window is used again: hiding must leave the object alive.
        QVERIFY(m_fixture.window);
        QVERIFY(!window->isVisible());
    }

    void doubleClickBackAndForward()
    {
        // Inner is made here as an empty child and gets its file from the next call.
        makeFolder(QStringLiteral("/Walk"), {QStringLiteral("Inner")});
        makeFolder(QStringLiteral("/Walk/Inner"), {QStringLiteral("deep.txt")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QVERIFY(openFolder(QStringLiteral("Walk")));
        QVERIFY(openFolder(QStringLiteral("Inner")));
        QCOMPARE(m_fixture.shownNames(), QStringList{QStringLiteral("deep.txt")});
        QVERIFY(window->breadcrumbPath().endsWith(QStringLiteral("/Walk/Inner")));
        // 0 goes one step back and 1 one step forward.
        window->goNextOrPreviewsFolderPath(0);
        QVERIFY(m_fixture.settle());
        QVERIFY(window->breadcrumbPath().endsWith(QStringLiteral("/Walk")));
        window->goNextOrPreviewsFolderPath(1);
        QVERIFY(m_fixture.settle());
        // The requests were never cleared, so the root listing of the opening comes first. Both
        // history steps appear as listings of their own, which shows that going back or forward
        // asks the service again.
        QCOMPARE(m_fixture.listedPaths(),
                 (QStringList{QStringLiteral("/"), QStringLiteral("/Walk"), QStringLiteral("/Walk/Inner"),
                              QStringLiteral("/Walk"), QStringLiteral("/Walk/Inner")}));
        QCOMPARE(m_fixture.shownNames(), QStringList{QStringLiteral("deep.txt")});
    }

    void breadcrumbReusesTheVisitedStep()
    {
        makeFolder(QStringLiteral("/Crumb"), {QStringLiteral("Below")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // A folder reached through a share carries its origin and prefix.
        Entry shared = shownEntry(QStringLiteral("Crumb"));
        // These values are set on the entry alone and not on the service. If they turn up in the
        // later request, they can only have come from the step the window remembered.
        shared.from = QStringLiteral("7");
        shared.prefix_neid = QStringLiteral("12");
        window->openFileOrDirectoryByDoubleClick(shared);
        QVERIFY(m_fixture.settle());
        QVERIFY(openFolder(QStringLiteral("Below")));
        // Leaves just the listing caused by the breadcrumb click.
        m_fixture.service.clearRequests();
        // The breadcrumb's own segment for the folder visited before.
        const QList<SubPathView *> segments = window->mPathContentView()->segments();
        const auto crumb = std::find_if(segments.begin(), segments.end(), [](SubPathView *segment) {
            return segment->pathTextFiled()->text() == QLatin1String("Crumb");
        });
        // The click below dereferences the iterator, so a missing segment has to stop the test
        // here.
        QVERIFY(crumb != segments.end());
        (*crumb)->pathButton()->click();
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.listings().size(), 1);
        const RecordedRequest request = m_fixture.listings().first();
        // The recorded path is percent-encoded, so it is decoded before the comparison.
        QCOMPARE(QUrl::fromPercentEncoding(request.path), QStringLiteral("/v2/metadata/databox/Crumb"));
        QCOMPARE(request.queryItem(QStringLiteral("from")), QStringLiteral("7"));
        QCOMPARE(request.queryItem(QStringLiteral("prefix_neid")), QStringLiteral("12"));
    }

    void refusedListingGoesBack_data()
    {
        QTest::addColumn<bool>("firstStep");
        QTest::newRow("first step of the space") << true;
        QTest::newRow("a folder inside") << false;
    }

    // In the first row the root itself is refused on a refresh; in the second a folder one level
    // down is refused, so there is a step to return to.
    void refusedListingGoesBack()
    {
        QFETCH(bool, firstStep);
        makeFolder(QStringLiteral("/Refused"), {QStringLiteral("Locked")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        if (!firstStep)
            QVERIFY(openFolder(QStringLiteral("Refused")));
        // Rows and breadcrumb are noted before the fault is added, as the state that has to be
        // there again afterwards.
        const QStringList before = m_fixture.shownNames();
        const QString crumb = window->breadcrumbPath();
        // The fault is used up by one request, so the listing that follows on going back is
        // answered normally.
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox"), {.status = 403, .times = 1});
        m_fixture.service.clearRequests();
        if (firstStep)
            window->goSync();
        else
            window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("Locked")));
        QVERIFY(m_fixture.settle());
        // Going back may start only after the refused listing has settled, so there is a pause and
        // a second wait.
        QTest::qWait(100);
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.shownNames(), before);
        QCOMPARE(window->breadcrumbPath(), crumb);
        // A 403 is handled without a message, unlike the 500 in serverErrorKeepsTheViews.
        QCOMPARE(m_fixture.alerts.size(), 0);
        // Back to the step before: listed again, the refused step dropped.
        const QStringList expected = firstStep ? QStringList{QStringLiteral("/")}
                                               : QStringList{QStringLiteral("/Refused/Locked"), QStringLiteral("/Refused")};
        QCOMPARE(m_fixture.listedPaths(), expected);
        // Had the refused folder stayed in the history, it could be reached again by going
        // forward.
        if (!firstStep)
            QVERIFY(!NDBrowsingHistory::standardBrowsingHistory()->canGoForword());
    }

    void serverErrorKeepsTheViews()
    {
        makeFolder(QStringLiteral("/Broken"), {QStringLiteral("a.txt")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // The root's rows, which must still be on show after the failed listing.
        const QStringList before = m_fixture.shownNames();
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox/Broken"),
                                   {.status = 500, .body = R"({"type":"error","code":"x","message":"it broke"})", .times = 1});
        QVERIFY(openFolder(QStringLiteral("Broken")));
        // The alert may come after the listing has settled, so it is waited for. Its text is the
        // message from the body of the answer.
        QTRY_COMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText, QStringLiteral("it broke"));
        QCOMPARE(m_fixture.shownNames(), before);
    }

    // Neither item may open; the one being edited also tells the user why, while the deleted one
    // stays silent.
    void itemsThatDoNotOpen_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("alerts");
        QTest::newRow("deleted folder") << true << 0;
        QTest::newRow("file being edited") << false << 1;
    }

    void itemsThatDoNotOpen()
    {
        QFETCH(bool, deleted);
        QFETCH(int, alerts);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        // Built by hand and not present on the service, which is enough because opening has to
        // stop before any listing is asked for.
        Entry item;
        item.path = deleted ? QStringLiteral("/Gone") : QStringLiteral("/edit.docx");
        item.path_type = QStringLiteral("ent");
        item.isDir = deleted ? QStringLiteral("1") : QStringLiteral("0");
        item.isDeleted = deleted ? QStringLiteral("1") : QStringLiteral("0");
        // The opposite of deleted, so each row has exactly one reason for not opening.
        item.setBeingEdited(!deleted);
        m_fixture.service.clearRequests();
        window->openFileOrDirectoryByDoubleClick(item);
        QVERIFY(m_fixture.settle());
        QTest::qWait(50);
        QCOMPARE(m_fixture.listings().size(), 0);
        // The user record's answer may show the capacity meanwhile; nothing
        // else is called.
        for (const QList<QVariant> &call : operations)
            QCOMPARE(call.first().toString(), QStringLiteral("immediatelyShowCapacity"));
        QCOMPARE(m_fixture.alerts.size(), alerts);
        if (alerts)
            QCOMPARE(m_fixture.alerts.first().informativeText,
                     NDUtil::getLocalizedStringBy(QStringLiteral("file is being editted")));
    }

    void largeFolderArrivesInPages()
    {
        // These names have no dot, so all 2500 children are folders, unlike those of
        // makeLargeFolder.
        QStringList children;
        for (int i = 0; i < 2500; ++i)
            children << QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'));
        makeFolder(QStringLiteral("/Big"), children);
        // The minute's user-record refresh must not fall inside the listing.
        Clock::setScale(1.0);
        // A failed check returns from the test early; the guard puts the short clock back in that
        // case too.
        const auto shortClock = qScopeGuard([] { Clock::setScale(0.05); });
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // The opening's own two user-record requests (the window's first and
        // the root listing's) are in before counting starts.
        QTRY_COMPARE(m_fixture.userInfoRequests(), 2);
        // Done only after both opening requests are in, since one arriving later would spoil the
        // count of user-record requests.
        m_fixture.service.clearRequests();
        QVERIFY(openFolder(QStringLiteral("Big")));
        QCOMPARE(window->entryModel()->rowCount(), 2500);
        QStringList offsets;
        for (const RecordedRequest &request : m_fixture.listings())
            offsets << request.queryItem(QStringLiteral("offset"));
        // Each offset is the number of items already sent: 0, 1000 and 2000. The last page brings
        // 500, and no request with offset 2500 may follow.
        QCOMPARE(offsets, (QStringList{QStringLiteral("0"), QStringLiteral("1000"), QStringLiteral("2000")}));
        QTest::qWait(100);
        // The user record is asked for once for the folder as a whole, not once for each of its
        // three pages.
        QCOMPARE(m_fixture.userInfoRequests(), 1);
        // Select-all acts on the whole folder.
        window->mTableViewUserList()->selectAll();
        QCOMPARE(window->getSelectedBoxData().size(), 2500);
    }

    // Later pages are inserted rows: what the user selected and where the
    // list was scrolled while they came stay as they were.
    void laterPagesKeepSelectionAndScroll()
    {
        makeLargeFolder(QStringLiteral("/Paged"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The delay holds the listing at 1000 rows long enough to select and scroll before the
        // next page arrives.
        delaySecondPage(QStringLiteral("/Paged"), 600);
        MainEntryModel *model = window->entryModel();
        window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("Paged")));
        QTRY_COMPARE(model->rowCount(), 1000);
        // The first page is on show while the listing is still under way, which is the state this
        // test needs.
        QVERIFY(window->isListing());
        // Both spies start after the first page, whose arrival may reset the model. From here on
        // only insertions are allowed.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QTableView *table = window->mTableViewUserList();
        QVERIFY(m_fixture.selectRows({5}));
        const QString selected = m_fixture.shownNames().at(5);
        // Half way down is a position that a jump to the top or to the end would visibly change.
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
        const int scrolled = table->verticalScrollBar()->value();
        // At 0 the later comparison would also pass for a list that had been thrown back to its
        // top.
        QVERIFY(scrolled > 0);
        QVERIFY(m_fixture.settle());
        QCOMPARE(model->rowCount(), 2500);
        QCOMPARE(resets.size(), 0);
        // One insertion for the second page with 1000 rows and one for the third with 500.
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(table->verticalScrollBar()->value(), scrolled);
        // Selection is compared by name as well as by count, so a selection that moved to another
        // row would fail.
        const QList<Entry> kept = window->getSelectedBoxData();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(MainEntryModel::nameOf(kept.first()), selected);
    }

    // A page of a folder already left adds nothing to the folder shown, and
    // asks for no page after it.
    void aLatePageOfAFolderLeftIsDropped()
    {
        makeLargeFolder(QStringLiteral("/Paged"));
        makeFolder(QStringLiteral("/Other"), {QStringLiteral("o.txt")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // Read while the root is still listed; once Paged is open, this row is gone and shownEntry
        // would give an empty entry.
        const Entry other = shownEntry(QStringLiteral("Other"));
        delaySecondPage(QStringLiteral("/Paged"), 800);
        m_fixture.service.clearRequests();
        window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("Paged")));
        // At this point the first page is shown and the window leaves while the second is still to
        // come.
        QTRY_COMPARE(window->entryModel()->rowCount(), 1000);
        window->openFileOrDirectoryByDoubleClick(other);
        QVERIFY(m_fixture.settle());
        // Longer than the 800 ms delay, so the late page has had its chance to arrive before the
        // rows are compared.
        QTest::qWait(1200);
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.shownNames(), QStringList{QStringLiteral("o.txt")});
        QVERIFY(window->breadcrumbPath().endsWith(QStringLiteral("/Other")));
        // Two requests for Paged are its first and second page. A third would mean that the late
        // answer had carried on the listing of the folder left.
        QCOMPARE(m_fixture.listedPaths(),
                 (QStringList{QStringLiteral("/Paged"), QStringLiteral("/Paged"), QStringLiteral("/Other")}));
    }

    void restrictedItemsStillCountAsSent()
    {
        QStringList children;
        for (int i = 0; i < 1003; ++i)
            children << QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'));
        makeFolder(QStringLiteral("/Restricted"), children);
        // The items r0000, r0001 and r0002 are marked as restricted and must not appear as rows.
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_fixture.service.setItemFlags(User, QStringLiteral("ent"),
                                                   QStringLiteral("/Restricted/r%1").arg(i, 4, 10, QLatin1Char('0')),
                                                   {{QStringLiteral("access_restriction"), true}}));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        m_fixture.service.clearRequests();
        QVERIFY(openFolder(QStringLiteral("Restricted")));
        // The service sends 1003 items, 1000 and then 3, so two requests are needed. If only the
        // rows kept were counted, a page with three restricted items would count as 997 and upset
        // the end of the listing or the next offset.
        QCOMPARE(m_fixture.listings().size(), 2);
        // 1003 items less the three restricted ones.
        QCOMPARE(window->entryModel()->rowCount(), 1000);
    }

    void aSlowAnswerForAFolderLeftIsDropped()
    {
        makeFolder(QStringLiteral("/SlowA"), {QStringLiteral("a.txt")});
        makeFolder(QStringLiteral("/FastB"), {QStringLiteral("b.txt")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox/SlowA"), {.delayMs = 800, .times = 1});
        window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("SlowA")));
        // Gives the slow request time to leave before the second folder is opened.
        QTest::qWait(50);
        // FastB can still be looked up because the root's rows stay on show until SlowA answers.
        window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("FastB")));
        QVERIFY(m_fixture.settle());
        // Waits past the 800 ms delay, so that the dropped answer is known to have come without
        // changing the list.
        QTest::qWait(1200);
        QCOMPARE(m_fixture.shownNames(), QStringList{QStringLiteral("b.txt")});
        QVERIFY(window->breadcrumbPath().endsWith(QStringLiteral("/FastB")));
    }

    void searchInAFolder()
    {
        makeFolder(QStringLiteral("/Projects"), {QStringLiteral("plan.txt")});
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // Reached through a share: the search keeps its origin and prefix.
        Entry projects = shownEntry(QStringLiteral("Projects"));
        projects.from = QStringLiteral("7");
        projects.prefix_neid = QStringLiteral("12");
        window->openFileOrDirectoryByDoubleClick(projects);
        QVERIFY(m_fixture.settle());
        window->mMySpaceSearch()->setText(QStringLiteral("plan"));
        // The search covers the folder on show, so its path appears in the request after
        // /v2/search/databox.
        window->goSearch();
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.searches().size(), 1);
        const RecordedRequest request = m_fixture.searches().first();
        QCOMPARE(QUrl::fromPercentEncoding(request.path), QStringLiteral("/v2/search/databox/Projects"));
        QCOMPARE(request.queryItem(QStringLiteral("path_type")), QStringLiteral("ent"));
        QCOMPARE(request.queryItem(QStringLiteral("from")), QStringLiteral("7"));
        QCOMPARE(request.queryItem(QStringLiteral("prefix_neid")), QStringLiteral("12"));
        MainEntryModel *model = window->entryModel();
        QVERIFY(model->hasPathColumn());
        // The path column is put in as the second one, right after the first at index 0.
        QCOMPARE(model->columnAt(1), MainEntryModel::Path);
        QCOMPARE(window->mMySpaceSearch()->text(), QStringLiteral("plan"));

        // An empty search asks nothing and takes the column away.
        window->mMySpaceSearch()->clear();
        window->goSearch();
        QVERIFY(m_fixture.settle());
        // Still the one search from before, so clearing the field sent no new one.
        QCOMPARE(m_fixture.searches().size(), 1);
        QVERIFY(!model->hasPathColumn());
        // Adding the column twice must have the effect of adding it once: four columns and the
        // path column give 5.
        model->addPathTableColumn();
        model->addPathTableColumn();
        QCOMPARE(model->columnCount(), 5);
    }

    void showAndHideDeletedItems()
    {
        makeFolder(QStringLiteral("/Bin"), {QStringLiteral("kept.txt"), QStringLiteral("gone.txt")});
        // The item is removed after it was made, so the service keeps it as deleted and can still
        // list it on request.
        QVERIFY(m_fixture.service.removeItem(User, QStringLiteral("ent"), QStringLiteral("/Bin/gone.txt")));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QVERIFY(openFolder(QStringLiteral("Bin")));
        QCOMPARE(m_fixture.shownNames(), QStringList{QStringLiteral("kept.txt")});
        // Lists the same folder again, this time asking for deleted items too.
        window->goShowDeletedFiles();
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.listings().last().queryItem(QStringLiteral("include_deleted")), QStringLiteral("true"));
        const int gone = m_fixture.rowOf(QStringLiteral("gone.txt"));
        QVERIFY(gone >= 0);
        // The row carries its deleted state under a role of its own, so it can be told from
        // kept.txt.
        QVERIFY(window->entryModel()->index(gone, 0).data(MainEntryModel::DeletedRole).toBool());
        // Called directly, so the menu is brought up to date without being opened on screen.
        window->menuWillOpen(window->mMoreMenu());
        QStringList titles;
        // The action's data is compared and not its text, so the check does not depend on the
        // wording shown.
        for (QAction *action : window->mMoreMenu()->actions())
            titles << action->data().toString();
        QVERIFY(titles.contains(QStringLiteral("Hide Deleted")));
    }

    void spacesWithoutListing_data()
    {
        QTest::addColumn<int>("space");
        QTest::newRow("favourites") << int(MainWindowController::Favorites);
        QTest::newRow("sync folders") << int(MainWindowController::SyncFolders);
    }

    // Both spaces must leave the service unasked and drop the old selection; what they show in
    // place of the list is checked at the end.
    void spacesWithoutListing()
    {
        QFETCH(int, space);
        makeFolder(QStringLiteral("/Left"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // A row selected in the listing left behind is not acted on there.
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("Left"))}));
        m_fixture.service.clearRequests();
        window->selectSpace(window->spaceButton(space));
        QVERIFY(m_fixture.settle());
        QTest::qWait(50);
        QCOMPARE(m_fixture.listings().size(), 0);
        QCOMPARE(window->currentSpaceType(), space);
        // A selection left over from the company space would let the delete button act on items no
        // longer on show.
        QVERIFY(window->mTableViewUserList()->selectionModel()->selectedRows().isEmpty());
        // Empties the record, so the alert examined below is the one raised by the click.
        m_fixture.alerts.clear();
        auto *remove = window->findChild<QToolButton *>(QStringLiteral("deleteAction"));
        QVERIFY(remove);
        remove->click();
        QVERIFY(m_fixture.settle());
        // Single and batch deletion have separate addresses, and neither may be asked.
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/fileops/delete")).size(), 0);
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/fileops/batch_delete")).size(), 0);
        QVERIFY(!m_fixture.alerts.isEmpty());
        QCOMPARE(m_fixture.alerts.last().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("Please choose at least one row to delete.")));
        // The sync folders show tiles and put a step of their own into the history. The favourites
        // hide the list, the icons and the path bar.
        if (space == MainWindowController::SyncFolders) {
            QVERIFY(window->isSyncTilesVisible());
            const NDBrowsePtr step = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
            QVERIFY(step);
            QCOMPARE(step->path_type(), QStringLiteral("sync_folder"));
        } else {
            QVERIFY(!window->isListVisible() && !window->isIconVisible());
            QVERIFY(!window->mPathContentView()->isVisibleTo(window));
        }
    }
};

// As the class with Q_OBJECT is declared in this .cpp, its moc output has to be included after it.
NIMBRA_TEST(tst_MainWindowBrowsing)
#include "tst_MainWindowBrowsing.moc"
