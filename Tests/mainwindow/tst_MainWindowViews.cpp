/*
 * Tests the main window's list and icon views, and the entry model they share, from plain data up
 * to a signed-in window. Short text descriptions become entries, the entries fill a model, and the
 * tests read back cells, row order, selection or painted pixels. The painting tests compare a view
 * that lived through changes with a newly made one, so the expected picture is drawn rather than
 * stored. The window tests go through the shared fixture, which must be prepared once and signed
 * in before a window is opened. They send drops or replace the drag, then look at the operations
 * the window reports.
 */
#include "MainWindowTestSupport.h"
#include "NDUtilJson.h"
#include "TestRegistry.h"

#include "controls/ControlImages.h"
#include "controls/DragDropView.h"
#include "controls/FileListCellDelegate.h"
#include "controls/MainCollectionView.h"
#include "MainTableView.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>

using namespace MainWindowTest;

namespace {

// "name[:flags]" with flags "dir", "team", "shared", "deleted", "link",
// "editing", "locked", "size=N", "time=yyyy-MM-dd" (midnight, UTC).
Entry entryOf(const QString &description)
{
    // The first part is the name, the rest are flags in any order: "memo.docx:editing:locked"
    // gives the name memo.docx with both marks. The flag lookups search the whole list, name
    // included, so an item must not be named like a flag, and no name can hold a colon.
    const QStringList parts = description.split(u':');
    Entry entry;
    entry.path = QStringLiteral("/F/") + parts.first();
    entry.isDir = parts.contains(QStringLiteral("dir")) ? QStringLiteral("1") : QStringLiteral("0");
    entry.teamId = parts.contains(QStringLiteral("team")) ? QStringLiteral("1") : QStringLiteral("0");
    entry.isShared = NDScalar::boolean(parts.contains(QStringLiteral("shared")));
    entry.isDeleted = parts.contains(QStringLiteral("deleted")) ? QStringLiteral("1") : QStringLiteral("0");
    entry.deliveryCode = parts.contains(QStringLiteral("link")) ? QStringLiteral("abc") : QString();
    entry.has_docs_lock = NDScalar::boolean(parts.contains(QStringLiteral("editing")));
    entry.lock_uid = parts.contains(QStringLiteral("locked")) ? qlonglong(42) : qlonglong(0);
    entry.bytes = qlonglong(0);
    entry.modified = QStringLiteral("2026-01-01T00:00:00Z");
    // Flags with a value need a look at each part: "size=2048" loses its first five characters and
    // leaves 2048. Without them the defaults above stand, so entries with no such flag tie when
    // sorted by size or time.
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("size=")))
            entry.bytes = qlonglong(part.mid(5).toLongLong());
        if (part.startsWith(QLatin1String("time=")))
            entry.modified = part.mid(5) + QStringLiteral("T00:00:00Z");
    }
    return entry;
}

// Builds a listing as the model takes it: a folder record whose entryArray holds the children in
// the order given. Tests that need a later page pass on the entryArray alone.
Entry folderOf(const QStringList &descriptions)
{
    Entry folder;
    folder.path = QStringLiteral("/F");
    folder.isDir = QStringLiteral("1");
    for (const QString &description : descriptions)
        folder.entryArray << entryOf(description);
    return folder;
}

// "<stem> 00.txt", "<stem> 01.txt"... with as many digits as asked.
QStringList numberedNames(const QString &stem, int count, int digits)
{
    // The digits are a least width, not a limit: with two digits, item 7 is "07" and item 100 is
    // "100". Ask for enough digits where the names must also sort in counting order.
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("%1 %2.txt").arg(stem).arg(i, digits, 10, QLatin1Char('0'));
    return names;
}

// Reads the names in row order, which makes the result of a sort comparable with a plain list of
// strings.
QStringList namesOf(const MainEntryModel &model)
{
    QStringList names;
    for (const Entry *entry : model.rowEntries())
        names << MainEntryModel::nameOf(*entry);
    return names;
}

} // namespace

// Qt Test calls initTestCase once, and init and cleanup around each data row, so the tests that
// use only a model sign in as well. Tests that open a window get it from the fixture, and cleanup
// finishes with it.
class tst_MainWindowViews : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests, so whatever a test puts into it has to be undone by cleanup or set
    // again by the next test.
    Fixture m_fixture;

private Q_SLOTS:
    void cells()
    {
        MainEntryModel model;
        // The rows keep this order, as nothing is sorted: 0 is the plain file, 1 the one with a
        // link, 2 the deleted one, 3 the one being edited and 4 the folder.
        model.setEntry(folderOf({"plain.txt:size=2048", "shared.txt:link", "gone.txt:deleted", "memo.docx:editing",
                                 "Folder:dir:size=4096"}));
        QCOMPARE(model.rowCount(), 5);
        auto cell = [&](int row, MainEntryModel::Column column, int role) {
            // The name is read from section 0 whatever its enum value; the other columns use their
            // enum value as the section.
            const int section = column == MainEntryModel::Name ? 0 : int(column);
            return model.index(row, section).data(role);
        };
        QVERIFY(cell(0, MainEntryModel::Name, FileListCellDelegate::LockRole).isNull());
        // Row 1 has a delivery code but no lock_uid: on the name cell this role answers to the
        // link, while locks show in the status column.
        QVERIFY(!cell(1, MainEntryModel::Name, FileListCellDelegate::LockRole).isNull());
        QVERIFY(!cell(0, MainEntryModel::Name, MainEntryModel::DeletedRole).toBool());
        QVERIFY(cell(2, MainEntryModel::Name, MainEntryModel::DeletedRole).toBool());
        QVERIFY(cell(3, MainEntryModel::Status, Qt::DecorationRole).isValid());
        QVERIFY(!cell(0, MainEntryModel::Status, Qt::DecorationRole).isValid());
        QCOMPARE(cell(0, MainEntryModel::Size, Qt::DisplayRole).toString(), NDUtil::resultSizeForBytes(2048));
        // The folder was given 4096 bytes on purpose: its size cell stays empty even though the
        // record holds a number.
        QCOMPARE(cell(4, MainEntryModel::Size, Qt::DisplayRole).toString(), QString());
        QCOMPARE(cell(0, MainEntryModel::Name, Qt::DisplayRole).toString(), QStringLiteral("plain.txt"));
        // The icon view reads the same rows.
        QCOMPARE(cell(4, MainEntryModel::Name, MainCollectionView::EntryRole).value<Entry>().path.toText(),
                 QStringLiteral("/F/Folder"));

        // A model that was never given a listing must still answer, with no rows.
        MainEntryModel empty;
        QCOMPARE(empty.rowCount(), 0);
    }

    // The status cell's mark: the online editing's pencil, else a lock.
    void statusMark_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("mark");
        QTest::newRow("free file") << "plain.txt" << "";
        QTest::newRow("being edited") << "memo.docx:editing" << "editing_online";
        QTest::newRow("locked") << "plan.docx:locked" << "addLock";
        QTest::newRow("locked and being edited") << "memo.docx:editing:locked" << "editing_online";
    }

    void statusMark()
    {
        QFETCH(QString, item);
        QFETCH(QString, mark);
        MainEntryModel model;
        model.setEntry(folderOf({item}));
        const QVariant shown = model.index(0, MainEntryModel::Status).data(Qt::DecorationRole);
        // An empty mark in the data means no decoration at all, so there is no picture to compare
        // and the test ends here.
        if (mark.isEmpty()) {
            QVERIFY(!shown.isValid());
            return;
        }
        const QPixmap image = shown.value<QPixmap>();
        // The expected picture is asked for at the size the cell delivered, so the check is about
        // which mark is shown and not about how large it is.
        QCOMPARE(image.toImage(), ControlImages::image(mark, image.size()).toImage());
    }

    // The list skips painting again for rows that came out of sight only;
    // whatever else changed in the same turn of the event loop still shows.
    void pagesPaintWhatIsOnShow_data()
    {
        QTest::addColumn<int>("shownFirst");        // rows of the first page
        QTest::addColumn<bool>("newFolderFirst");   // a new listing before the page, unpainted
        QTest::addColumn<bool>("sortedFirst");      // a sort before the page, unpainted
        QTest::addColumn<bool>("barAsNeeded");      // the scroll bar comes and goes
        QTest::newRow("page below the rows shown") << 40 << false << false << false;
        // Two rows leave room in the view, so the new rows land in sight at once and skipping the
        // paint would leave that room blank.
        QTest::newRow("page into the room below") << 2 << false << false << false;
        QTest::newRow("new folder, then its page") << 40 << true << false << false;
        QTest::newRow("sort, then a page") << 40 << false << true << false;
        QTest::newRow("handle already at its least length") << 2000 << false << false << false;
        // In one turn the listing goes from 40 rows to one and then to 41, so the need for a bar
        // goes and comes back before anything is painted.
        QTest::newRow("short new folder, bar as needed") << 40 << true << false << true;
    }

    // Shows a table, changes its model without letting the event loop run, and takes what is then
    // on screen. A second table on the same model, which never saw the earlier states, gives the
    // picture to match.
    void pagesPaintWhatIsOnShow()
    {
        QFETCH(int, shownFirst);
        QFETCH(bool, newFolderFirst);
        QFETCH(bool, sortedFirst);
        QFETCH(bool, barAsNeeded);
        const Qt::ScrollBarPolicy policy = barAsNeeded ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
        // "again" sorts before "first", so after the descending sort this page goes below all the
        // earlier rows. The sort has by then put "first 39.txt" on top instead of "first 00.txt",
        // and that change must not be lost with the skipped painting.
        const QStringList more = numberedNames(QStringLiteral("again"), 40, 2);
        MainEntryModel model;
        model.setEntry(folderOf(numberedNames(QStringLiteral("first"), shownFirst, 2)));
        MainTableView table;
        table.setModel(&model);
        // A scroll bar or row numbers that came would repaint all by themselves,
        // so the bar stays but where it is meant to come and go.
        table.setVerticalScrollBarPolicy(policy);
        table.verticalHeader()->hide();
        // Both lists look alike whichever window is active.
        table.setFocusPolicy(Qt::NoFocus);
        table.resize(400, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // The first listing has to be painted before the model changes. Otherwise the later paint
        // would be the first one, cover everything and hide a skipped update.
        QCoreApplication::processEvents();
        // The top row changes from "first 00.txt" to "zz.txt". No events are processed before the
        // page is added, so both changes meet in the same delayed layout.
        if (newFolderFirst)
            model.setEntry(folderOf({QStringLiteral("zz.txt")}));
        if (sortedFirst) {
            model.sortByColumn(MainEntryModel::Name);
            model.sortByColumn(MainEntryModel::Name);   // descending: other rows on show
        }
        model.appendPage(folderOf(more).entryArray);
        // The delayed layout, then the painting it asks for.
        QTest::qWait(50);
        // What the window holds on screen, not what painting it now gives;
        // taken before another window could make it paint again.
        const auto onScreen = [](QWidget &view) { return view.screen()->grabWindow(view.winId()).toImage(); };
        const QImage shown = onScreen(table);

        // Policy, hidden header, focus and size repeat those of the first table, since any
        // difference there would show in the pictures and fail the comparison for the wrong
        // reason.
        MainTableView fresh;
        fresh.setModel(&model);
        fresh.setVerticalScrollBarPolicy(policy);
        fresh.verticalHeader()->hide();
        fresh.setFocusPolicy(Qt::NoFocus);
        fresh.resize(table.size());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QCoreApplication::processEvents();
        // The whole widget is compared, so a stale scroll bar fails the test just as a stale row
        // does.
        QCOMPARE(shown, onScreen(fresh));
        // Rows below alone move only the end of the scroll range.
        QCOMPARE(table.verticalScrollBar()->maximum(), fresh.verticalScrollBar()->maximum());
        QCOMPARE(table.verticalScrollBar()->pageStep(), fresh.verticalScrollBar()->pageStep());
    }

    // The list's scroll bar keeps pictures of itself at rest: each looks as
    // the style draws a plain bar of the same range, place and size, and a
    // bar that moved is not shown as it was.
    void scrollBarPicturesAreTheStyles()
    {
        MainEntryModel model;
        model.setEntry(folderOf(numberedNames(QStringLiteral("row"), 300, 3)));
        MainTableView table;
        table.setModel(&model);
        table.resize(400, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QScrollBar *bar = table.verticalScrollBar();
        // Without a range, every value set below would be cut to 0 and the loop would look at one
        // position five times.
        QVERIFY(bar->maximum() > 0);
        // Draws the expected picture from the bar's state at the moment of the call, so it has to
        // be called after the value is set. The range goes in before the value, because a new bar
        // ends at 99 and would cut 150 down to that.
        const auto plainPicture = [bar] {
            QScrollBar plain(bar->orientation());
            plain.setRange(bar->minimum(), bar->maximum());
            plain.setPageStep(bar->pageStep());
            plain.setValue(bar->value());
            plain.resize(bar->size());
            return plain.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        // Both ends are visited twice with a move in between, so a picture kept from the first
        // visit is checked when that position returns, and one left over from another position is
        // found out.
        for (const int value : {0, 150, bar->maximum(), 0, bar->maximum()}) {
            bar->setValue(value);
            // Both pictures are brought to the same pixel format, so that a difference in format
            // alone does not count as a difference in looks.
            QCOMPARE(bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), plainPicture());
        }
    }

    void sortByHeaders_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("order");
        const int name = MainEntryModel::Name, time = MainEntryModel::Modified, size = MainEntryModel::Size;
        // Team folders, shared folders, folders, files, deleted: whatever came before.
        QTest::newRow("name") << QList<int>{name}
                              << QStringList{"t", "s", "a", "b", "f1", "f2", "f3", "d1", "d2"};
        // The second click turns the order round inside each group, while the groups themselves
        // stay put: a, b becomes b, a but still comes before the files.
        QTest::newRow("name twice") << QList<int>{name, name}
                                    << QStringList{"t", "s", "b", "a", "f3", "f2", "f1", "d2", "d1"};
        // Folders keep their place in their group when sizes are sorted.
        QTest::newRow("size") << QList<int>{size} << QStringList{"t", "s", "b", "a", "f2", "f3", "f1", "d2", "d1"};
        // Files run 30, 20, 10 and deleted items 5, 1, while b and a stay as listed. d1 is a
        // folder too, but being deleted counts first, so it moves by its size.
        QTest::newRow("size twice") << QList<int>{size, size}
                                    << QStringList{"t", "s", "b", "a", "f1", "f3", "f2", "d1", "d2"};
        // Each header's first click sorts ascending, whatever was clicked before.
        QTest::newRow("name, then time") << QList<int>{name, time}
                                         << QStringList{"t", "s", "a", "b", "f3", "f1", "f2", "d1", "d2"};
    }

    // Applies the clicks in turn to one model and compares the rows at the end. In "name, then
    // time" the folders a and b have equal times, as do d1 and d2; they are expected as the name
    // sort left them, not as listed, which was b, a and d2, d1.
    void sortByHeaders()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, order);
        MainEntryModel model;
        // The listing is mixed so that no expected order matches it, and names, sizes and times
        // rank the files differently: by name f1, f2, f3, by size f2, f3, f1, by time f3, f1, f2.
        model.setEntry(folderOf({"f1:size=30:time=2026-01-02", "b:dir", "d2:deleted:size=1",
                                 "s:dir:shared", "f2:size=10:time=2026-01-03", "a:dir",
                                 "d1:deleted:size=5:dir", "t:dir:team", "f3:size=20:time=2026-01-01"}));
        for (int column : clicks)
            QVERIFY(model.sortByColumn(MainEntryModel::Column(column)));
        QCOMPARE(namesOf(model), order);
    }

    // Pages that arrive after a sort was chosen join the sort, and the
    // selected rows stay with their items.
    void laterPagesKeepTheSort()
    {
        MainEntryModel model;
        // Made on the model directly, without a view, so what happens to the selection comes from
        // the model's own signals.
        QItemSelectionModel selection(&model);
        model.setEntry(folderOf({"m.txt", "c.txt"}));
        model.sortByColumn(MainEntryModel::Name);
        selection.select(model.index(1, 0), QItemSelectionModel::Select);   // "m.txt"
        model.appendPage(folderOf({"a.txt", "z.txt", "k.txt"}).entryArray);
        QCOMPARE(namesOf(model), (QStringList{"a.txt", "c.txt", "k.txt", "m.txt", "z.txt"}));
        QCOMPARE(selection.selectedIndexes().size(), 1);
        // a.txt and k.txt sort in ahead of m.txt, so the selected item moves from row 1 to row 3.
        // A selection that stayed with its row number would now point at c.txt.
        QCOMPARE(selection.selectedIndexes().first().row(), 3);
        // A new listing starts unsorted.
        model.setEntry(folderOf({"y.txt", "b.txt"}));
        // a.txt would come first if the old sort still held; it has to stay last, where the page
        // put it.
        model.appendPage(folderOf({"a.txt"}).entryArray);
        QCOMPARE(namesOf(model), (QStringList{"y.txt", "b.txt", "a.txt"}));
    }

    // The pages are one list of records: an empty first page, an empty
    // page between, and a record changed on the last page.
    void pagesReadAsOneList()
    {
        // The pages hold 0, 2, 0 and 3 records, so finding a row means stepping over empty pages
        // both at the start and in the middle.
        MainEntryModel model;
        model.setEntry(folderOf({}));
        model.appendPage(folderOf({"a.txt", "b.txt"}).entryArray);
        model.appendPage({});
        model.appendPage(folderOf({"c.txt", "d.txt", "e.txt"}).entryArray);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(namesOf(model), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
        QStringList iterated;
        for (const Entry &entry : model.entries())
            iterated << MainEntryModel::nameOf(entry);
        QCOMPARE(iterated, namesOf(model));
        // Row 3 is d.txt, the second record of the last page. Changing it must reach the cell text
        // of that row and leave its neighbour e.txt alone.
        QVERIFY(model.changeEntry(*model.entryAt(3), [](Entry &entry) { entry.path = QStringLiteral("/F/x.txt"); }));
        QCOMPARE(model.index(3, MainEntryModel::Name).data().toString(), QStringLiteral("x.txt"));
        QCOMPARE(model.entryAt(4)->path.toText(), QStringLiteral("/F/e.txt"));
    }

    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup()
    {
        // The runner is set on the class and not on a window, so it would outlive the test and
        // answer drags in later ones. Cleanup also runs after a failed check, which a line at the
        // end of the test would not.
        MainWindowController::setDragRunner({});
        m_fixture.finish();
    }

    void listAndIconsShowOneModel()
    {
        // The folder has to be on the service before the window opens, so that the first listing
        // already holds it.
        m_fixture.service.makeFolder(User, QStringLiteral("ent"), QStringLiteral("/Icons"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QVERIFY(window->isListVisible());
        const int row = m_fixture.rowOf(QStringLiteral("Icons"));
        QVERIFY(row >= 0);
        window->goChangeListOrIcon(1);
        QVERIFY(window->isIconVisible());
        // Both views must have the very same model object: rows, sorting and later pages are then
        // common to them, and a row number found for one holds for the other.
        QCOMPARE(window->mCollectionView()->model(), window->mTableViewUserList()->model());
        // Selects through the icon view's own selection model, so the check that follows shows
        // that the window reads the selection from there while the icons are on show.
        window->mCollectionView()->selectionModel()->select(window->entryModel()->index(row, 0),
                                                            QItemSelectionModel::Select);
        QCOMPARE(window->getSelectedBoxData().size(), 1);
        QCOMPARE(MainEntryModel::nameOf(window->getSelectedBoxData().first()), QStringLiteral("Icons"));
        window->goChangeListOrIcon(0);
        QVERIFY(window->isListVisible());
    }

    void dropsOnTheList_data()
    {
        QTest::addColumn<bool>("localFiles");
        QTest::addColumn<int>("uploads");
        QTest::newRow("local files") << true << 1;
        QTest::newRow("text") << false << 0;
    }

    // Sends the enter and drop events straight to the list's viewport, so no real drag is needed.
    // The drop is sent even after a refused enter, which makes the text case check that the drop
    // is turned down by itself.
    void dropsOnTheList()
    {
        QFETCH(bool, localFiles);
        QFETCH(int, uploads);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        QTemporaryDir dir;
        // The drag events only point to this data and do not own it, so it has to live until both
        // have been handled.
        QMimeData data;
        if (localFiles)
            data.setUrls({QUrl::fromLocalFile(dir.path())});
        else
            data.setText(QStringLiteral("just words"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget *viewport = window->mTableViewUserList()->viewport();
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QCOMPARE(enter.isAccepted(), localFiles);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        int calls = 0;
        // Counts by name, since the window may report other operations in the meantime; each match
        // adds one.
        for (const QList<QVariant> &call : operations)
            calls += call.first().toString() == QLatin1String("dragToUpload");
        QCOMPARE(calls, uploads);
        QCOMPARE(drop.isAccepted(), localFiles);
    }

    // Files dropped on an icon view upload only when it is this window's.
    void dropsOnTheIcons_data()
    {
        QTest::addColumn<bool>("ownView");
        QTest::addColumn<int>("uploads");
        QTest::newRow("this window's icons") << true << 1;
        QTest::newRow("another icon view") << false << 0;
    }

    void dropsOnTheIcons()
    {
        QFETCH(bool, ownView);
        QFETCH(int, uploads);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        // An icon view that belongs to no window. The handler is given the view as an argument and
        // must tell it from its own.
        MainCollectionView other;
        window->collectionViewEndDragWithDragInfo(ownView ? window->mCollectionView() : &other,
                                                  {QDir::tempPath()});
        int calls = 0;
        for (const QList<QVariant> &call : operations)
            calls += call.first().toString() == QLatin1String("dragToUpload");
        QCOMPARE(calls, uploads);
    }

    // "chosen" is the answer prepared for the folder chooser, "choosers" how often it is expected
    // to be asked, and "downloads" how many operations should follow.
    void rowsDraggedOut_data()
    {
        QTest::addColumn<bool>("ontoFolder");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("choosers");
        QTest::addColumn<int>("downloads");
        QTest::newRow("onto a folder of ours") << true << QStringList() << 0 << 1;
        QTest::newRow("released elsewhere, folder chosen") << false << QStringList{QDir::tempPath()} << 1 << 1;
        QTest::newRow("released elsewhere, nothing chosen") << false << QStringList() << 1 << 0;
    }

    // A drag delivered to a folder downloads there without asking. One released elsewhere asks for
    // a folder first, and an empty answer ends it with no download.
    void rowsDraggedOut()
    {
        QFETCH(bool, ontoFolder);
        QFETCH(QStringList, chosen);
        QFETCH(int, choosers);
        QFETCH(int, downloads);
        m_fixture.service.putFile(User, QStringLiteral("ent"), QStringLiteral("/drag.txt"), "drag");
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("drag.txt"))}));
        m_fixture.chosen = chosen;
        // Stands in for the drag itself and only reports how it ended, so the test needs no mouse.
        // It has to be set before dragSelectionOut is called.
        MainWindowController::setDragRunner([ontoFolder](DragDropView *view) {
            if (!ontoFolder)
                return MainWindowController::DragEnd::ReleasedOutside;
            // The mime data is handed over to the caller, so the runner holds it for the drop and
            // frees it afterwards.
            std::unique_ptr<QMimeData> data(view->dragMimeData());
            DragDropView::dropAtFolder(data.get(), QDir::tempPath());
            return MainWindowController::DragEnd::Delivered;
        });
        // Created after the window is open and the row selected, because the count below takes in
        // every operation and not just the downloads.
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        window->dragSelectionOut();
        QCOMPARE(m_fixture.choosers.size(), choosers);
        QCOMPARE(operations.size(), downloads);
        if (downloads) {
            QCOMPARE(operations.first().first().toString(), QStringLiteral("transferWithTaskArray"));
            QCOMPARE(operations.first().at(1).value<QList<Entry>>().first().path.toText(), QStringLiteral("/drag.txt"));
        }
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included at the
// end; without it the meta-object code would be missing when linking.
NIMBRA_TEST(tst_MainWindowViews)
#include "tst_MainWindowViews.moc"
