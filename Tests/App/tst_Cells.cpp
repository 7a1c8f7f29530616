/*
 * Checks list cells, icon items, the collection view and selection tiles by sending them Qt events
 * and comparing geometry, notifications and pixels. RecordingWindow hosts the collection view and
 * stores what it is asked to open or take in, while NotificationLog collects what is posted to the
 * shared NotificationCenter. A test sets up and shows its window first and creates the log just
 * before the events it counts, so notifications from the setup stay out. List cells and icon items
 * exist both as widgets and as delegates that paint them, and shared data tables hold both forms
 * to the same results.
 */
#include "Entry.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"
#include "tst_CellsSupport.h"
#include "controls/CellGeometry.h"
#include "controls/CellTextField.h"
#include "controls/CollectionEvent.h"
#include "controls/FileListCellDelegate.h"
#include "controls/FileListTableCellView01.h"
#include "controls/FileListTableCellView02.h"
#include "controls/FileListTableCellViewText.h"
#include "controls/IconViewBox.h"
#include "controls/IconViewBoxDelegate.h"
#include "controls/MainCollectionView.h"
#include "controls/MainWindowOperations.h"
#include "controls/TorvNSCollectionViewItemView.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// Stands in for the native main window: records what the controls ask of it.
class RecordingWindow : public QWidget, public MainWindowOperations
{
public:
    RecordingWindow()
    {
        // The window owns the view as its child. As drag delegate it gets the dropped paths
        // through collectionViewEndDragWithDragInfo.
        view = new MainCollectionView(this);
        view->setDragDelegate(this);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(view);
        resize(400, 300);
    }

    void openFileOrDirectoryByDoubleClick(const Entry &entry) override { opened.append(entry.path.toText()); }
    void zrPathViewSelectPath(const QString &path) override { selected.append(path); }
    void collectionViewEndDragWithDragInfo(MainCollectionView *from, const QStringList &paths) override
    {
        // On a mismatch QCOMPARE returns at once, so a drop from another view fails the test and
        // is not recorded.
        QCOMPARE(from, view);
        dropped.append(paths);
    }

    MainCollectionView *view;
    QStringList opened;
    QStringList selected;
    // One inner list per drop, so two files dropped together differ from two drops of one file.
    QList<QStringList> dropped;
};

// The collection notifications posted while it lives.
class NotificationLog
{
public:
    NotificationLog()
    {
        // The log registers under its own address for all three names, and the destructor removes
        // it by that same address. The handler captures this, so it must not stay registered once
        // the log is gone.
        for (const QString &name : {KeyDownCollectionNotification, DeleteBackwardNotification,
                                    KeyAcceptsFirstResponderNotification})
            NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification &n) {
                posted.append(n);
            });
    }
    ~NotificationLog() { NotificationCenter::defaultCenter().removeObserver(this); }

    // Keeps the order of posting, so first() is the oldest notification of that name and last()
    // the newest.
    QList<Notification> named(const QString &name) const
    {
        QList<Notification> found;
        for (const Notification &n : posted) {
            if (n.name == name)
                found.append(n);
        }
        return found;
    }

    QList<Notification> posted;
};

Entry entryAt(const QString &path)
{
    Entry entry;
    entry.path = path;
    // Set explicitly so that the entry counts as a file, not a folder.
    entry.isDir = NDScalar::boolean(false);
    return entry;
}

// A press as Qt delivers it: the second press of a double click arrives as
// a double-click event; a third press is a plain press again.
void press(QWidget *target, const QPoint &at, QEvent::Type type, quint64 time)
{
    QMouseEvent down(type, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The time is set by hand because the click count depends on the gap between presses, and real
    // delays would make the test slow and unsteady.
    down.setTimestamp(time);
    QApplication::sendEvent(target, &down);
    // On release the button that changed is the left one, while the set of buttons still held is
    // empty.
    QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    up.setTimestamp(time + 10);
    QApplication::sendEvent(target, &up);
}

// The caller owns the result. An empty list gives data that has text but no URLs at all, which is
// the case of dragging words from an editor.
QMimeData *urlData(const QStringList &urls)
{
    auto *data = new QMimeData;
    QList<QUrl> list;
    for (const QString &url : urls)
        list.append(QUrl(url));
    if (!list.isEmpty())
        data->setUrls(list);
    else
        data->setText(QStringLiteral("plain words"));
    return data;
}

// A model whose drags carry local files, as a file view's own drag might.
class FileDragModel : public QStringListModel
{
public:
    using QStringListModel::QStringListModel;
    // The URL is the same whatever is dragged. It makes the view's own drag look like a drop of a
    // local file, so the view cannot tell the two apart by the URLs.
    QMimeData *mimeData(const QModelIndexList &) const override
    {
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/own.txt"))});
        return data;
    }
};

} // namespace

class tst_Cells : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cellGeometry_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("asWidget");
        QTest::addColumn<QSize>("cell");
        QTest::addColumn<QRect>("text");       // top-left coordinates
        QTest::addColumn<QRect>("detail");     // status cells only

        const int name = FileListCellDelegate::Name;
        const int status = FileListCellDelegate::Status;
        const int text = FileListCellDelegate::Text;
        // Each size is tried as a widget and as a delegate, with the same expected numbers, so a
        // change to one layout must be made in the other too.
        for (bool widget : {true, false}) {
            const QByteArray how = widget ? "widget" : "delegate";
            // The name sits 30 above the bottom and leaves 62 on the left and 10 on the right: in
            // 300 by 54 that is y 54 - 30 = 24 and width 300 - 62 - 10 = 228.
            QTest::newRow(how + " name 300") << name << widget << QSize(300, 54) << QRect(62, 24, 228, 30) << QRect();
            QTest::newRow(how + " name 500") << name << widget << QSize(500, 40) << QRect(62, 10, 428, 30) << QRect();
            QTest::newRow(how + " status") << status << widget << QSize(200, 45) << QRect(40, 15, 68, 17)
                                           << QRect(103, 10, 51, 25);
            // The text is as wide as the cell although it starts at x 2, so it reaches 2 pixels
            // past the right edge.
            QTest::newRow(how + " text") << text << widget << QSize(120, 30) << QRect(2, 0, 120, 30) << QRect();
        }
    }

    void cellGeometry()
    {
        QFETCH(int, kind);
        QFETCH(bool, asWidget);
        QFETCH(QSize, cell);
        QFETCH(QRect, text);
        QFETCH(QRect, detail);

        if (!asWidget) {
            const FileListCellDelegate delegate{FileListCellDelegate::Kind(kind)};
            // A cell drawn further down the list keeps the same inner layout.
            const QRect at(QPoint(0, 100), cell);
            QCOMPARE(delegate.textRect(at), text.translated(0, 100));
            // Name and text cells have no detail title and must answer a null QRect. Translating
            // the null one would give a rectangle that no longer equals QRect().
            QCOMPARE(delegate.detailRect(at), detail.isNull() ? QRect() : detail.translated(0, 100));
            return;
        }
        // The widget is made smaller and grown to the size: its parts follow.
        std::unique_ptr<KRTableViewCell> widget;
        // Both point to children of the cell and are not owned here; button stays null except for
        // the status cell.
        QWidget *field = nullptr;
        QWidget *button = nullptr;
        // Only the width differs: a cell of 300 starts at 260, so the name field has to grow with
        // it. The height is final from the start.
        const QSize first(cell.width() - 40, cell.height());
        if (kind == FileListCellDelegate::Name) {
            auto *nameCell = new FileListTableCellView01(first);
            QCOMPARE(nameCell->objectName(), QStringLiteral("FileListTableCellView"));
            // Checked before the resize, since the lock hangs on the height alone: y is 54 - 22 =
            // 32 in the higher cell and 40 - 22 = 18 in the lower one.
            QCOMPARE(nameCell->mIsLockedImage()->geometry(), QRect(37, cell.height() - 22, 15, 15));
            field = nameCell->mTextField();
            widget.reset(nameCell);
        }
        else if (kind == FileListCellDelegate::Status) {
            auto *statusCell = new FileListTableCellView02(first);
            field = statusCell->mTextField01();
            button = statusCell->mButtonDetails();
            widget.reset(statusCell);
        }
        else {
            auto *textCell = new FileListTableCellViewText(first);
            field = textCell->mTextField();
            widget.reset(textCell);
        }
        widget->resize(cell);
        widget->show();
        // The long name makes the saved picture show how text is cut. It is set before the
        // geometry checks, so it must not move or widen the field.
        if (auto *label = qobject_cast<QLabel *>(field))
            label->setText(QStringLiteral("Quarterly report for the second half.docx"));
        saveGrab(widget.get(), QStringLiteral("cell-") + QString::fromLatin1(QTest::currentDataTag()));
        // The image keeps its distance from the bottom, not the top: y is 6 in a cell of height
        // 54, but 40 - 48 = -8 in one of 40, where its upper part lies outside the cell.
        QCOMPARE(widget->mImageView()->geometry(), QRect(14, cell.height() - 48, 42, 42));
        QCOMPARE(field->geometry(), text);
        if (button)
            QCOMPARE(button->geometry(), detail);
    }

    void detailButtonRunsTheBlock()
    {
        FileListTableCellView02 cell(QSize(200, 45));
        QList<QAbstractButton *> pressed;
        QTest::mouseClick(cell.mButtonDetails(), Qt::LeftButton);   // no block yet: nothing
        cell.setMDetailBlock([&](FileListTableCellView02 *from, QAbstractButton *button) {
            QCOMPARE(from, &cell);
            pressed.append(button);
        });
        QTest::mouseClick(cell.mButtonDetails(), Qt::LeftButton);
        // Comparing the whole list also shows that the click made before the block was set left
        // nothing behind and that the block ran once.
        QCOMPARE(pressed, QList<QAbstractButton *>{cell.mButtonDetails()});
        QCOMPARE(cell.mButtonDetails()->text(), QStringLiteral("Detail"));

        // The same title drawn by the delegate: only a click on it reports.
        QTableView table;
        QStandardItemModel model(2, 1);
        // The table is the parent because setItemDelegate does not take ownership.
        auto *delegate = new FileListCellDelegate(FileListCellDelegate::Status, &table);
        table.setItemDelegate(delegate);
        table.setModel(&model);
        // Column width and row height repeat the status cell of cellGeometry_data, so the title
        // has room where the delegate draws it.
        table.setColumnWidth(0, 200);
        table.verticalHeader()->setDefaultSectionSize(45);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QList<int> rows;
        connect(delegate, &FileListCellDelegate::detailClicked, this,
                [&rows](const QModelIndex &index) { rows.append(index.row()); });
        const QRect second = table.visualRect(model.index(1, 0));
        // The first click hits the name and must report nothing. In a cell of 200 by 45 its centre
        // is at x 73, well left of the title, which begins at 103.
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, delegate->textRect(second).center());
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, delegate->detailRect(second).center());
        // Rows count from 0, so the second row reports as 1.
        QCOMPARE(rows, QList<int>{1});
    }

    void iconItem_data()
    {
        QTest::addColumn<bool>("isEntry");
        QTest::addColumn<QVariant>("deliveryCode");
        QTest::addColumn<QVariant>("isDeleted");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<bool>("struck");

        // An invalid QVariant stands for a field that has no value.
        const QVariant none;
        QTest::newRow("plain") << true << none << none << false << false;
        QTest::newRow("share code") << true << QVariant("x7Yq") << none << true << false;
        // An empty code and the literal text "(null)" in the next row both count as no share code,
        // so the badge stays hidden.
        QTest::newRow("empty share code") << true << QVariant("") << QVariant(0) << false << false;
        QTest::newRow("null share code") << true << QVariant("(null)") << none << false << false;
        QTest::newRow("deleted") << true << none << QVariant(1) << false << true;
        // The deleted mark may arrive as a number or as text; "1" must strike the item out just as
        // 1 does. Badge and line do not exclude each other.
        QTest::newRow("deleted as text") << true << QVariant("x7Yq") << QVariant("1") << true << true;
        QTest::newRow("not an entry") << false << QVariant("x7Yq") << QVariant(1) << false << false;
    }

    void iconItem()
    {
        QFETCH(bool, isEntry);
        QFETCH(QVariant, deliveryCode);
        QFETCH(QVariant, isDeleted);
        QFETCH(bool, badge);
        QFETCH(bool, struck);

        IconViewBox box;
        // This text shows whether the box touched its label: without an entry it has to stay.
        box.mTextField()->setText(QStringLiteral("kept"));
        Entry entry = entryAt(QStringLiteral("/Reports/q3.docx"));
        entry.deliveryCode = NDScalar::fromVariant(deliveryCode);
        entry.isDeleted = NDScalar::fromVariant(isDeleted);
        box.setRepresentedObject(isEntry ? std::optional<Entry>(entry) : std::nullopt);
        // isHidden is asked because the box is never shown, and isVisible would then be false for
        // its children in all rows.
        QCOMPARE(!box.mIconDescription()->isHidden(), badge);
        QCOMPARE(!box.mDeletedLine()->isHidden(), struck);
        QCOMPARE(box.mTextField()->text(), isEntry ? QStringLiteral("q3.docx") : QStringLiteral("kept"));
    }

    void clicks_data()
    {
        QTest::addColumn<bool>("boxWidget");
        QTest::newRow("icon box") << true;
        QTest::newRow("delegate item") << false;
    }

    // Clicks 1, 2 and 3 of a triple click: one report, one open, nothing.
    void clicks()
    {
        QFETCH(bool, boxWidget);
        RecordingWindow window;
        QStandardItemModel model;
        auto *item = new QStandardItem;
        // The whole Entry travels in the model under EntryRole, which is where the delegate item
        // takes the path to open from.
        item->setData(QVariant::fromValue(entryAt(QStringLiteral("/Docs/plan.pdf"))), MainCollectionView::EntryRole);
        model.appendRow(item);
        window.view->setModel(&model);
        window.view->setItemDelegate(new IconViewBoxDelegate(window.view));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QWidget *target = window.view->viewport();
        QPoint at = window.view->visualRect(model.index(0, 0)).center();
        if (boxWidget) {
            auto *box = new IconViewBox;
            box->setRepresentedObject(entryAt(QStringLiteral("/Docs/plan.pdf")));
            // The view takes ownership of the box. It lies over the item, so the presses go to the
            // box instead of the viewport, in its own coordinates.
            window.view->setIndexWidget(model.index(0, 0), box);
            target = box;
            at = box->rect().center();
        }
        saveGrab(&window, QStringLiteral("icon-view-") + QString::fromLatin1(QTest::currentDataTag()));
        // Created after the window is up, so nothing posted while showing it is counted.
        NotificationLog log;
        const QEvent::Type kinds[] = {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick, QEvent::MouseButtonPress};
        // Running totals, not counts per click: the report comes with click 1 and stays at one,
        // the open comes with click 2 and stays at one.
        const int reports[] = {1, 1, 1};
        const int opens[] = {0, 1, 1};
        for (int click = 0; click < 3; ++click) {
            // The presses are stamped 5000, 5100 and 5200, close enough together to count as one
            // triple click.
            press(target, at, kinds[click], 5000 + 100 * click);
            QCOMPARE(log.named(KeyDownCollectionNotification).size(), reports[click]);
            QCOMPARE(window.opened.size(), opens[click]);
        }
        // The click must select the item even when the box receives it in place of the view.
        QCOMPARE(window.view->selectionModel()->selectedIndexes(), QModelIndexList{model.index(0, 0)});
        const auto report = log.named(KeyDownCollectionNotification).first().object.value<CollectionEvent>();
        QCOMPARE(report.view.data(), window.view);
        QCOMPARE(report.clickCount, 1);
        QCOMPARE(window.opened, QStringList{QStringLiteral("/Docs/plan.pdf")});

        // A click long after starts over.
        press(target, at, QEvent::MouseButtonPress, 60000);
        // The press at 60000 comes almost 55 seconds after the last one, so it counts as a first
        // click and adds a second report.
        QCOMPARE(log.named(KeyDownCollectionNotification).size(), 2);
    }

    void drops_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("ownDrag");
        QTest::addColumn<bool>("accepted");
        // Empty means that the window is not called at all, not that it gets an empty list.
        QTest::addColumn<QStringList>("delivered");

        // The space in "b c.pdf" checks that paths are delivered as file names, without URL
        // encoding.
        QTest::newRow("local files") << QStringList{"file:///tmp/a.txt", "file:///tmp/b c.pdf"} << false << true
                                     << QStringList{"/tmp/a.txt", "/tmp/b c.pdf"};
        // One local file is enough to accept the drag; the remote address is left out of the
        // delivery.
        QTest::newRow("local and remote") << QStringList{"https://example.org/x", "file:///tmp/a.txt"} << false
                                          << true << QStringList{"/tmp/a.txt"};
        QTest::newRow("remote only") << QStringList{"https://example.org/x"} << false << false << QStringList();
        QTest::newRow("no urls") << QStringList() << false << false << QStringList();
        // The view's own drag is accepted but delivers no paths, although its data holds a local
        // file.
        QTest::newRow("own drag") << QStringList() << true << true << QStringList();
    }

    void drops()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, ownDrag);
        QFETCH(bool, accepted);
        QFETCH(QStringList, delivered);

        RecordingWindow window;
        FileDragModel model(QStringList{QStringLiteral("own.txt")});
        window.view->setModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // For the own drag the data comes from the view itself, so it carries whatever the view
        // recognises its drags by. The pointer must outlive both events, since they do not own
        // their data.
        std::unique_ptr<QMimeData> data(ownDrag ? window.view->mimeDataForDrag({model.index(0, 0)}) : urlData(urls));
        QWidget *viewport = window.view->viewport();
        const QPoint at(20, 20);

        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // Drag events go to the viewport, which is where Qt delivers them for a scrolling view.
        QApplication::sendEvent(viewport, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(window.view->dragIn(), accepted);
        // Move is offered too, but the view has to settle on copy: after a move the source could
        // remove its files.
        if (accepted)
            QCOMPARE(enter.dropAction(), Qt::CopyAction);

        // Sent even when the enter was refused, which Qt would not do in a real drag, to show that
        // the drop checks its data again.
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QCOMPARE(drop.isAccepted(), accepted);
        // The flag has to fall after a drop of either outcome, or the view would go on as if a
        // drag were over it.
        QVERIFY(!window.view->dragIn());
        QCOMPARE(window.dropped, delivered.isEmpty() ? QList<QStringList>() : QList<QStringList>{delivered});
    }

    void keys_data()
    {
        QTest::addColumn<QString>("typed");      // empty: the key
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("keyDowns");
        QTest::addColumn<int>("deletes");
        QTest::addColumn<bool>("keepsFocus");

        // Three letters give three notifications, one per key, and no delete.
        QTest::newRow("letters") << "abc" << 0 << 3 << 0 << true;
        // Backspace posts both kinds, the key press and the delete request.
        QTest::newRow("backspace") << "" << int(Qt::Key_Backspace) << 1 << 1 << true;
        // Tab is reported like other keys and still moves the focus on to the button.
        QTest::newRow("tab") << "" << int(Qt::Key_Tab) << 1 << 0 << false;
    }

    void keys()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(int, keyDowns);
        QFETCH(int, deletes);
        QFETCH(bool, keepsFocus);

        RecordingWindow window;
        // The first letters match the typed "abc" on purpose: the keyboard search of Qt's item
        // views would select apple, banana and cherry in turn, and the selection must stay empty.
        QStringListModel model(QStringList{"apple", "banana", "cherry"});
        window.view->setModel(&model);
        // Holds the focus at first, so that focusing the view is a real change and sends an event.
        // It also gives Tab somewhere to go.
        auto *other = new QPushButton(QStringLiteral("other"), &window);
        other->setFocus();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        NotificationLog log;
        window.view->setFocus(Qt::OtherFocusReason);
        const auto focus = log.named(KeyAcceptsFirstResponderNotification);
        QCOMPARE(focus.size(), 1);
        // Focus and delete notifications carry the view itself as a QObject pointer, whereas key
        // presses carry a CollectionEvent.
        QCOMPARE(focus.first().object.value<QObject *>(), window.view);

        if (typed.isEmpty())
            QTest::keyClick(window.view, Qt::Key(key));
        else
            QTest::keyClicks(window.view, typed);
        const auto downs = log.named(KeyDownCollectionNotification);
        QCOMPARE(downs.size(), keyDowns);
        for (const Notification &down : downs)
            QCOMPARE(down.object.value<CollectionEvent>().view.data(), window.view);
        // The last report holds its own key alone: "c" after typing "abc", not the text typed so
        // far.
        if (!typed.isEmpty())
            QCOMPARE(downs.last().object.value<CollectionEvent>().text, typed.right(1));
        const auto removals = log.named(DeleteBackwardNotification);
        QCOMPARE(removals.size(), deletes);
        for (const Notification &removal : removals)
            QCOMPARE(removal.object.value<QObject *>(), window.view);
        QVERIFY(window.view->selectionModel()->selectedIndexes().isEmpty());
        QCOMPARE(window.view->hasFocus(), keepsFocus);
    }

    // A text drawn from the kept layout is the text drawn directly, to the
    // pixel: cut where it is cut, placed where it is placed, clipped where
    // a field is lower than the line.
    void cachedCellText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("field");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("leading");   // 0: the system font; 1 or -1: a font with that sign of leading

        const int topLeft = Qt::AlignLeft | Qt::AlignTop;
        const QString longName = QStringLiteral("Quarterly report for the second half of the year, final.docx");
        QTest::newRow("fits") << QStringLiteral("report.docx") << QRect(62, 24, 228, 30) << topLeft << 12 << 0;
        QTest::newRow("cut") << longName << QRect(62, 24, 228, 30) << topLeft << 12 << 0;
        // At 6 pixels not even the ellipsis fits, so both ways of drawing must agree on what is
        // left.
        QTest::newRow("narrower than the ellipsis") << longName << QRect(3, 2, 6, 20) << topLeft << 12 << 0;
        QTest::newRow("wide characters") << QStringLiteral("季度报告（下半年）最终版本.docx") << QRect(40, 15, 68, 17)
                                         << topLeft << 12 << 0;
        QTest::newRow("right, centred") << QStringLiteral("12.5 MB") << QRect(2, 0, 116, 30)
                                        << int(Qt::AlignRight | Qt::AlignVCenter) << 12 << 0;
        QTest::newRow("detail title") << QStringLiteral("Detail") << QRect(103, 10, 51, 25)
                                      << int(Qt::AlignRight | Qt::AlignVCenter) << 14 << 0;
        QTest::newRow("centred across") << QStringLiteral("photo.png") << QRect(5, 84, 100, 20)
                                        << int(Qt::AlignHCenter | Qt::AlignTop) << 12 << 0;
        // The field is 8 high for a font of 12 pixels, so the line is clipped. The dots of the
        // first letter make a difference at its top easy to catch.
        QTest::newRow("line lower than the font") << QStringLiteral("Ägypten.txt") << QRect(3, 20, 200, 8) << topLeft
                                                  << 12 << 0;
        QTest::newRow("empty") << QString() << QRect(2, 0, 116, 30) << topLeft << 12 << 0;
        // No result is written down for these characters: the cache must treat them as the direct
        // drawing does.
        QTest::newRow("line breaks and tabs") << QStringLiteral("notes\nfor\tthe\rteam.txt") << QRect(62, 24, 228, 30)
                                              << topLeft << 12 << 0;
        QTest::newRow("font with leading, centred") << QStringLiteral("12.5 MB") << QRect(2, 0, 116, 30)
                                                    << int(Qt::AlignRight | Qt::AlignVCenter) << 12 << 1;
        QTest::newRow("font with leading, top") << longName << QRect(62, 24, 228, 30) << topLeft << 12 << 1;
        QTest::newRow("font with negative leading") << QStringLiteral("Detail") << QRect(103, 10, 51, 25)
                                                    << int(Qt::AlignRight | Qt::AlignVCenter) << 14 << -1;
    }

    void cachedCellText()
    {
        QFETCH(QString, text);
        QFETCH(QRect, field);
        QFETCH(int, alignment);
        QFETCH(int, pixels);
        QFETCH(int, leading);

        QFont font = CellGeometry::systemFont(pixels);
        if (leading != 0) {
            // Whatever font of the machine has leading of that sign at that
            // size and draws every character of the text itself.
            const QStringList families = QFontDatabase::families();
            const auto found = std::find_if(families.cbegin(), families.cend(), [&](const QString &family) {
                QFont candidate(family);
                candidate.setPixelSize(pixels);
                const QFontMetricsF metrics(candidate);
                const qreal space = metrics.leading();
                // A whole pixel of leading is asked for, so that it can show in the picture. The
                // family has to resolve to itself, because Qt may quietly substitute another font
                // with other metrics.
                return (leading > 0 ? space >= 1 : space <= -1) && QFontInfo(candidate).family() == family
                       && std::all_of(text.cbegin(), text.cend(), [&](QChar c) { return metrics.inFont(c); });
            });
            // Skips this data row alone; the others still run.
            if (found == families.cend())
                QSKIP("no font with such leading on this machine");
            // Built again from the same family and pixel size as the candidate, so the leading
            // measured there holds here.
            font = QFont(*found);
            font.setPixelSize(pixels);
        }
        // Each call paints on a new white picture with the same font and pen, so two pictures can
        // differ only through the drawing passed in. At 300 by 120 it holds all the fields in the
        // table; the widest ends at x 290 and the lowest at y 104.
        const auto paint = [&](const std::function<void(QPainter &)> &draw) {
            QImage picture(300, 120, QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::white);
            QPainter painter(&picture);
            painter.setFont(font);
            painter.setPen(Qt::black);
            draw(painter);
            return picture;
        };
        const QImage direct = paint([&](QPainter &painter) {
            CellGeometry::drawText(painter, field, text, Qt::Alignment(alignment));
        });
        // Shared by both passes: the first fills it and the second reads from it. Declared inside
        // the loop, it would start empty each time and the kept layout would not be tested.
        CellGeometry::TextCache cache;
        // The second draw comes from the kept layout.
        for (int pass = 0; pass < 2; ++pass) {
            const QImage cached = paint([&](QPainter &painter) {
                cache.draw(painter, field, text, Qt::Alignment(alignment));
            });
            QCOMPARE(cached, direct);
        }
    }

    void tileSelection_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected") << true;
        QTest::newRow("not selected") << false;
    }

    void tileSelection()
    {
        QFETCH(bool, selected);
        QWidget ground;
        // A solid blue ground shows through wherever the tile paints nothing, so pixels alone tell
        // the selected area from the rest.
        ground.setAutoFillBackground(true);
        QPalette palette = ground.palette();
        palette.setColor(QPalette::Window, Qt::blue);
        ground.setPalette(palette);
        ground.resize(100, 80);
        auto *tile = new TorvNSCollectionViewItemView(&ground);
        tile->setGeometry(ground.rect());
        tile->setIsSelected(selected);
        QCOMPARE(tile->isSelected(), selected);

        const QImage picture = ground.grab().toImage();
        saveGrab(&ground, QStringLiteral("tile-") + QString::fromLatin1(QTest::currentDataTag()));
        // The exact grey that a selected tile paints over the ground.
        const QColor grey(217, 217, 217);
        const QColor inside = selected ? grey : QColor(Qt::blue);
        // These points lie just inside the painted area of the 100 by 80 tile. Across the middle,
        // x 6 and 93 are filled when selected; down the middle, y 6 and 73.
        for (const QPoint &point : {QPoint(50, 40), QPoint(6, 40), QPoint(93, 40), QPoint(50, 6), QPoint(50, 73)})
            QCOMPARE(picture.pixelColor(point), inside);
        // Margin points stay blue even when selected: x 4 is ground where x 6 is filled, and x 96
        // where 93 is. The pixels between, such as 94 and 95, are left open.
        for (const QPoint &point : {QPoint(2, 40), QPoint(4, 40), QPoint(96, 40), QPoint(50, 3), QPoint(50, 76),
                                    QPoint(5, 5)})
            QCOMPARE(picture.pixelColor(point), QColor(Qt::blue));
    }
};

NIMBRA_TEST(tst_Cells)
#include "tst_Cells.moc"
