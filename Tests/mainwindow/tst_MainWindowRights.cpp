/*
 * Checks the rules that decide what can be done with a folder and a selection: toolbar, context
 * menu, More menu and lock buttons. Tables describe entries as short strings, item() turns these
 * into records, SelectionFacts::of() condenses the records, and the answers are flattened to text
 * for comparison. A further test holds the list model's own facts against those of
 * SelectionFacts::of(). The second class opens a real window and checks that its menus follow the
 * selection and that their items call operations by name.
 */
#include "MainWindowRights.h"
#include "MainWindowTestSupport.h"
#include "NDUserSession.h"
#include "TestRegistry.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

using namespace MainWindowTest;

namespace {

// "kind:mode[:flag...]": kind "file", "docx" (an office file) or "folder";
// flags "deleted", "team", "shared", "nested" (not right under the root),
// "locked", "two" (a second previewable file name).
Entry item(const QString &description, const QString &pathType)
{
    // With the parts split at the colons, flags may come in any order. "file:fff:deleted:nested"
    // gives a deleted file "/Top/photo.jpg" with mode 0xfff.
    const QStringList parts = description.split(u':');
    const QString kind = parts.value(0);
    Entry entry;
    const bool folder = kind == QLatin1String("folder");
    QString name = folder ? QStringLiteral("Folder") : kind == QLatin1String("docx") ? QStringLiteral("memo.docx")
                                                                                      : QStringLiteral("photo.jpg");
    entry.isDir = folder ? QStringLiteral("1") : QStringLiteral("0");
    // The mode is written in hex but stored as decimal text, so "3ff" becomes "1023". A missing or
    // unreadable mode becomes "0".
    entry.accessMode = QString::number(parts.value(1).toInt(nullptr, 16));
    entry.path_type = pathType;
    entry.isDeleted = parts.contains(QStringLiteral("deleted")) ? QStringLiteral("1") : QStringLiteral("0");
    entry.teamId = parts.contains(QStringLiteral("team")) ? QStringLiteral("1") : QStringLiteral("0");
    entry.isShared = NDScalar::boolean(parts.contains(QStringLiteral("shared")));
    entry.lock_uid = parts.contains(QStringLiteral("locked")) ? QStringLiteral("42") : QStringLiteral("0");
    // Without "nested" the entry lies right under the root, as "/Folder" does; the row for a
    // shared top-level folder depends on this.
    entry.path = (parts.contains(QStringLiteral("nested")) ? QStringLiteral("/Top/") : QStringLiteral("/")) + name;
    return entry;
}

// Gives one digit for each button in a fixed order, so "111011" means that all but preview are on.
// Changing the order here would break the toolbar strings in gating_data().
QString barText(const ToolbarState &bar)
{
    QString text;
    for (const bool on : {bar.upload, bar.createFolder, bar.download, bar.preview, bar.shareLink, bar.remove})
        text += on ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

// Writes each item as title key, ">" and operation, and a separator as "-", so one comparison
// covers order, separators, titles and operations. Keys are used instead of translated titles,
// which keeps the language out of the result.
QStringList pairs(const QList<MenuChoice> &items)
{
    QStringList list;
    for (const MenuChoice &choice : items)
        list << (choice.isSeparator() ? QStringLiteral("-") : choice.titleKey + QLatin1Char('>') + choice.operation);
    return list;
}

} // namespace

class tst_MainWindowRights : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;

    // Puts the role into the session shared by the process, "4" for an administrator and "0" for
    // anyone else, for code that reads it from there instead of from an argument.
    void setAdministrator(bool administrator)
    {
        NDUserInfo user;
        user.role = administrator ? QStringLiteral("4") : QStringLiteral("0");
        NDUserSession::shareUserSession()->setFirstGetUserinfo(user);
    }

private Q_SLOTS:
    // Runs after each data row, so the role set for one row does not reach the next.
    void cleanup() { NDUserSession::shareUserSession()->setFirstGetUserinfo(std::nullopt); }

    // The toolbar (upload, create folder, download, preview, link, delete)
    // and the context menu of the views for a folder and a selection.
    void gating_data()
    {
        QTest::addColumn<QString>("space");
        QTest::addColumn<bool>("atRoot");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<bool>("hasSyncFolder");
        QTest::addColumn<QString>("previewType");
        QTest::addColumn<QString>("toolbar");
        QTest::addColumn<QStringList>("menu");

        const QStringList none;
        const QStringList blank{QStringLiteral("Upload>goUpload"), QStringLiteral("New Folder>goCreateNewFolder"),
                                QStringLiteral("Show Deleted>goShowDeletedFiles")};
        const QStringList restore{QStringLiteral("Restore>goRecoverFileFromDeleted"),
                                  QStringLiteral("Delete>goDeleteFileForever")};
        // The administrator gets all six buttons with folder mode 0, while the user in the next
        // row has mode 0xfff and still gets "001110": at the company root the role outweighs the
        // mode.
        QTest::newRow("administrator, company root") << "ent" << true << 0 << true << none << false << "" << "111111" << blank;
        QTest::newRow("user, company root") << "ent" << true << 0xfff << false << none << false << "" << "001110" << blank;
        QTest::newRow("user, private root") << "self" << true << 0xfff << false << none << false << "" << "111111" << blank;
        // With nothing selected, this root and the received one below differ in the last digit
        // alone, the delete button.
        QTest::newRow("user, my shares root") << "share_out" << true << 0xfff << false << none << false << "" << "001111" << blank;
        QTest::newRow("user, received root") << "share_in" << true << 0xfff << false << none << false << "" << "001110" << blank;
        // The blank menu offers its three whatever the folder allows.
        QTest::newRow("folder without rights") << "ent" << false << 0 << false << none << false << "" << "001111" << blank;
        // A deleted file turns off download, preview and link, and its menu shrinks to Restore and
        // the final Delete.
        QTest::newRow("deleted file, full folder")
            << "ent" << false << 0xfff << false << QStringList{"file:fff:deleted:nested"} << false << "" << "110001" << restore;
        // Mode 0x3ff lacks the bits 0x400 and 0x800 of 0xfff. The toolbar stays as in the row
        // above, but the menu comes out empty.
        QTest::newRow("deleted file, folder without edit")
            << "ent" << false << 0x3ff << false << QStringList{"file:fff:deleted:nested"} << false << "" << "110001" << none;
        // One present file beside a deleted one empties the menu; in the next row, where both are
        // deleted, Restore and Delete are back.
        QTest::newRow("two files, one deleted")
            << "ent" << false << 0xfff << false << QStringList{"file:fff:nested", "file:fff:deleted:nested"} << false << ""
            << "110001" << none;
        QTest::newRow("two deleted files")
            << "ent" << false << 0xfff << false << QStringList{"file:fff:deleted:nested", "file:fff:deleted:nested"}
            << false << "" << "110001" << restore;
        // Compared with the single file below, a second one turns off the preview button and drops
        // Link, Preview, Version, Rename and zProperty from the menu. The link button of the
        // toolbar stays on.
        QTest::newRow("two previewable files")
            << "self" << false << 0xfff << false << QStringList{"file:3ff:nested", "file:3ff:nested"} << false << ""
            << "111011"
            << QStringList{"Download>menuOpenDownload", "Delete>menuOpenDelete", "Move/Copy>menuOpenCopyMove"};
        QTest::newRow("one file")
            << "self" << false << 0xfff << false << QStringList{"file:3ff:nested"} << false << "" << "111111"
            << QStringList{"Download>menuOpenDownload", "Link>menuOpenShareLink", "-", "Preview>menuOpenPreview",
                           "Version>goShowFileHistory", "Delete>menuOpenDelete", "Move/Copy>menuOpenCopyMove",
                           "Rename>menuOpenRename", "zProperty>menuOpenShowProperties"};
        // Sync is offered while no sync folder is kept. The next row sets hasSyncFolder and loses
        // that one item, with the same toolbar.
        QTest::newRow("one folder, no sync folder yet")
            << "self" << false << 0xfff << false << QStringList{"folder:3ff:nested"} << false << "" << "111011"
            << QStringList{"Sync>syncDiskQuickCreate", "Download>menuOpenDownload", "Link>menuOpenShareLink", "-",
                           "Open>menuOpenFileOrDirectory", "Delete>menuOpenDelete", "Move/Copy>menuOpenCopyMove",
                           "Rename>menuOpenRename", "zProperty>menuOpenShowProperties"};
        QTest::newRow("one folder, a sync folder kept")
            << "self" << false << 0xfff << false << QStringList{"folder:3ff:nested"} << true << "" << "111011"
            << QStringList{"Download>menuOpenDownload", "Link>menuOpenShareLink", "-", "Open>menuOpenFileOrDirectory",
                           "Delete>menuOpenDelete", "Move/Copy>menuOpenCopyMove", "Rename>menuOpenRename",
                           "zProperty>menuOpenShowProperties"};
        // Delete is off in the toolbar, and the menu has neither Delete nor Rename, although the
        // user is an administrator and the folder mode is full.
        QTest::newRow("team folder, administrator")
            << "ent" << false << 0xfff << true << QStringList{"folder:3ff:team:nested"} << true << "" << "111110"
            << QStringList{"Download>menuOpenDownload", "Link>menuOpenShareLink", "-", "Open>menuOpenFileOrDirectory",
                           "Move/Copy>menuOpenCopyMove", "zProperty>menuOpenShowProperties"};
        // This folder is shared and lies right under the root, as the missing "nested" shows. Its
        // menu is the same as the team folder's, and delete is off here too.
        QTest::newRow("shared top level outside self, user")
            << "share_out" << false << 0xfff << false << QStringList{"folder:3ff:shared"} << true << "" << "111010"
            << QStringList{"Download>menuOpenDownload", "Link>menuOpenShareLink", "-", "Open>menuOpenFileOrDirectory",
                           "Move/Copy>menuOpenCopyMove", "zProperty>menuOpenShowProperties"};
        // The preview type "nimbraDocs" adds "edit online" ahead of Preview for an office file.
        QTest::newRow("office file, documents editing")
            << "self" << false << 0xfff << false << QStringList{"docx:3ff:nested"} << false << "nimbraDocs" << "111111"
            << QStringList{"Download>menuOpenDownload", "Link>menuOpenShareLink", "-", "edit online>IBMDocsEditing",
                           "Preview>menuOpenPreview", "Version>goShowFileHistory", "Delete>menuOpenDelete",
                           "Move/Copy>menuOpenCopyMove", "Rename>menuOpenRename", "zProperty>menuOpenShowProperties"};
        // Both the lock and the preview type differ from the row above; the menu is the same but
        // for the missing "edit online".
        QTest::newRow("locked office file")
            << "self" << false << 0xfff << false << QStringList{"docx:3ff:nested:locked"} << false << "nimbraDocs_owa"
            << "111111"
            << QStringList{"Download>menuOpenDownload", "Link>menuOpenShareLink", "-", "Preview>menuOpenPreview",
                           "Version>goShowFileHistory", "Delete>menuOpenDelete", "Move/Copy>menuOpenCopyMove",
                           "Rename>menuOpenRename", "zProperty>menuOpenShowProperties"};
    }

    void gating()
    {
        QFETCH(QString, space);
        QFETCH(bool, atRoot);
        QFETCH(int, folderMode);
        QFETCH(bool, administrator);
        QFETCH(QStringList, selection);
        QFETCH(bool, hasSyncFolder);
        QFETCH(QString, previewType);
        QFETCH(QString, toolbar);
        QFETCH(QStringList, menu);
        // The role goes into the shared session as well as into the state, so both sources agree
        // whichever one the rules read.
        setAdministrator(administrator);
        GatingState state;
        Entry shown;
        shown.path = atRoot ? QStringLiteral("/") : QStringLiteral("/Top");
        shown.path_type = space;
        shown.isDir = QStringLiteral("1");
        // Stored as decimal text, as item() does for entries: 0x3ff becomes "1023".
        shown.accessMode = QString::number(folderMode);
        state.shown = shown;
        state.spacePathType = space;
        // The position in the list is the space number: "ent" 0, "self" 1, "share_out" 2,
        // "share_in" 3. A name missing from the list would give -1, so a new space in the table
        // has to be added here and in moreMenu().
        state.spaceType = QStringList{"ent", "self", "share_out", "share_in"}.indexOf(space);
        state.administrator = administrator;
        state.hasSyncFolder = hasSyncFolder;
        state.previewType = previewType;
        state.hasBrowse = true;
        QList<Entry> entries;
        for (const QString &description : selection)
            entries << item(description, space);
        state.selection = SelectionFacts::of(entries);
        QCOMPARE(barText(MainWindowRights::handlePrivilege(state)), toolbar);
        // The number of selected entries is passed beside the state and has to match the selection
        // the facts were made from.
        QCOMPARE(pairs(MainWindowRights::contextMenu(state, int(selection.size()))), menu);
    }

    // The lock button is enabled, or the unlock button shown in its place,
    // only for the one selected file either acts on.
    void lockButtons_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<bool>("lockEnabled");
        QTest::addColumn<bool>("unlockShown");
        QTest::newRow("nothing selected") << QStringList() << false << false;
        // This row and the locked file further down are the two that offer a button. Being deleted
        // rules out both buttons, whether or not the file is locked.
        QTest::newRow("a free file") << QStringList{"file:fff:nested"} << true << false;
        QTest::newRow("a deleted file") << QStringList{"file:fff:deleted:nested"} << false << false;
        QTest::newRow("a locked file") << QStringList{"file:fff:nested:locked"} << false << true;
        QTest::newRow("a deleted locked file") << QStringList{"file:fff:deleted:nested:locked"} << false << false;
        QTest::newRow("a folder") << QStringList{"folder:fff:nested"} << false << false;
        // Mode 5 holds the bits 0x1 and 0x4 alone; the file is free and not deleted, yet it cannot
        // be locked.
        QTest::newRow("a file without upload") << QStringList{"file:5:nested"} << false << false;
        QTest::newRow("two free files") << QStringList{"file:fff:nested", "file:fff:nested"} << false << false;
    }

    void lockButtons()
    {
        QFETCH(QStringList, selection);
        QFETCH(bool, lockEnabled);
        QFETCH(bool, unlockShown);
        QList<Entry> entries;
        for (const QString &description : selection)
            entries << item(description, QStringLiteral("self"));
        // Both buttons are compared as one value, so a result that turned on the second beside the
        // first would fail as well.
        QCOMPARE(MainWindowRights::lockButtons(SelectionFacts::of(entries)), (LockButtons{lockEnabled, unlockShown}));
    }

    void moreMenu_data()
    {
        QTest::addColumn<QString>("space");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("includesDeleted");
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("menu");
        // Nothing chosen is no refusal to copy or move: the dialog's own
        // check tells the user to choose.
        QTest::newRow("nothing chosen, private") << "self" << 0 << false << QStringList()
                                                 << QStringList{"Move/Copy>goCopyMove", "-", "Show Deleted>goShowDeletedFiles"};
        // The title changes to "Hide Deleted" while the operation stays goShowDeletedFiles, so one
        // operation serves both directions of the toggle.
        QTest::newRow("deleted shown") << "ent" << 0 << true << QStringList()
                                       << QStringList{"Move/Copy>goCopyMove", "-", "Hide Deleted>goShowDeletedFiles"};
        // Outside the first three spaces the toggle needs the edit right.
        QTest::newRow("received, no edit right") << "share_in" << 0x3ff << false << QStringList()
                                                 << QStringList{"Move/Copy>goCopyMove"};
        QTest::newRow("received, edit right") << "share_in" << 0xfff << false << QStringList()
                                              << QStringList{"Move/Copy>goCopyMove", "-", "Show Deleted>goShowDeletedFiles"};
        // Rename, Version and zProperty come in for a single file. Rename calls goRename here,
        // whereas the context menu calls menuOpenRename for it.
        QTest::newRow("one file") << "self" << 0xfff << false << QStringList{"file:3ff:nested"}
                                  << QStringList{"Move/Copy>goCopyMove", "Rename>goRename", "Version>goShowFileHistory",
                                                 "zProperty>goShowProperties", "-", "Show Deleted>goShowDeletedFiles"};
    }

    void moreMenu()
    {
        QFETCH(QString, space);
        QFETCH(int, folderMode);
        QFETCH(bool, includesDeleted);
        QFETCH(QStringList, selection);
        QFETCH(QStringList, menu);
        GatingState state;
        Entry shown;
        // A folder below the root in each row, so the special cases of the root do not come into
        // play.
        shown.path = QStringLiteral("/Top");
        shown.accessMode = QString::number(folderMode);
        state.shown = shown;
        state.spacePathType = space;
        state.spaceType = QStringList{"ent", "self", "share_out", "share_in"}.indexOf(space);
        state.hasBrowse = true;
        state.includesDeleted = includesDeleted;
        QList<Entry> entries;
        for (const QString &description : selection)
            entries << item(description, space);
        state.selection = SelectionFacts::of(entries);
        QCOMPARE(pairs(MainWindowRights::onMoreClicked(state)), menu);
    }

    // The window reads a selection's facts from counts the model keeps per
    // row: they must be what checking the selected records one by one gives,
    // for a few rows and for many, after a sort and a further page.
    void modelFacts_data()
    {
        QTest::addColumn<QString>("ranges");
        QTest::addColumn<bool>("administrator");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("one row") << "3-3" << false;
        // Merged, these ranges are 2-4 and 9-15, which makes 3 + 7 = 10 rows. Adding up the three
        // lengths would give 12 and count rows 11 and 12 twice.
        QTest::newRow("a few, overlapping, unsorted") << "9-12,2-4,11-15" << false;
        QTest::newRow("every row") << "0-139" << false;
        // The model ends at row 139, and the first two ranges share rows 35 to 40. What remains is
        // 0-90 and 120-139, or 91 + 20 = 111 rows.
        QTest::newRow("many in pieces, past the end") << "0-40,35-90,120-400" << true;
    }

    void modelFacts()
    {
        QFETCH(QString, ranges);
        QFETCH(bool, administrator);
        // SelectionFacts::of() is not handed a role, while the model's selectionFacts() takes one
        // as an argument. The session must hold the same role, or the two sides could be judged
        // for different users.
        setAdministrator(administrator);
        const QStringList kinds{"file:fff:nested", "folder:3ff:shared", "file:fff:deleted:nested",
                                "folder:fff:team:nested", "docx:1:nested", "file:3ff:locked", "folder:0"};
        const QStringList spaces{"self", "ent", "share_in", "share_out"};
        QList<Entry> records;
        // Seven kinds and four spaces have no common factor, so the 140 records hold each of the
        // 28 pairs five times.
        for (int i = 0; i < 140; ++i) {
            Entry record = item(kinds.at(i % kinds.size()), spaces.at(i % spaces.size()));
            // Scatters the sizes so that the sort really moves rows: the first four are 0, 37, 74
            // and 10. From record 101 on the values repeat, which brings ties into the sort.
            record.bytes = QString::number((i * 37) % 101);
            records << record;
        }
        Entry folder;
        folder.path = QStringLiteral("/Top");
        folder.isDir = QStringLiteral("1");
        // The first 100 records arrive with the folder; the other 40 follow through appendPage(),
        // after the sort.
        folder.entryArray = records.mid(0, 100);
        MainEntryModel model;
        model.setEntry(folder);
        // Counts read before the sort and the page must not linger after them.
        QCOMPARE(model.selectionFacts(model.mergedRanges({{0, 99}}), administrator).count, 100);
        model.sortByColumn(MainEntryModel::Size);
        model.appendPage(records.mid(100));
        QCOMPARE(model.rowCount(), 140);

        MainEntryModel::RowRanges asked;
        // Each range is "top-bottom" with both ends included. An empty string gives no range at
        // all, which is the "nothing" row.
        for (const QString &range : ranges.split(u',', Qt::SkipEmptyParts))
            asked.append({range.section(u'-', 0, 0).toInt(), range.section(u'-', 1, 1).toInt()});
        // Marks row by row instead of merging ranges, so the expected result does not depend on
        // mergedRanges(). A row named twice is marked once, and std::min() cuts a range off at the
        // last row.
        QList<bool> chosen(model.rowCount(), false);
        for (const auto &[top, bottom] : asked)
            for (int row = top; row <= std::min(bottom, model.rowCount() - 1); ++row)
                chosen[row] = true;
        // Collected in the model's order after the sort and the page, so the first record here is
        // the topmost selected row, as the comparison of first needs.
        QList<Entry> selected;
        for (int row = 0; row < model.rowCount(); ++row)
            if (chosen.at(row))
                selected << *model.entryAt(row);

        const SelectionFacts expected = SelectionFacts::of(selected);
        const SelectionFacts facts = model.selectionFacts(model.mergedRanges(asked), administrator);
        QCOMPARE(facts.count, expected.count);
        QCOMPARE(facts.failing, expected.failing);
        // With nothing selected neither side has a first entry; comparing that beforehand makes it
        // valid to read both paths below.
        QCOMPARE(facts.first.has_value(), expected.first.has_value());
        if (facts.first)
            QCOMPARE(facts.first->path.toText(), expected.first->path.toText());
    }

    void isSuitPreview_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("previewable");
        // The extension is in capitals, so its case must not matter.
        QTest::newRow("picture") << "/a/photo.JPG" << true;
        QTest::newRow("drawing") << "/a/plan.dwg" << true;
        // The name ends in a revision number. Taking the text after the last dot would give "3",
        // so the extension has to be found in front of it.
        QTest::newRow("3D part revision") << "/a/gear.prt.3" << true;
        QTest::newRow("archive") << "/a/stuff.zip" << false;
        QTest::newRow("no extension") << "/a/README" << false;
    }

    void isSuitPreview()
    {
        QFETCH(QString, path);
        QFETCH(bool, previewable);
        QCOMPARE(MainWindowRights::isSuitPreview(path), previewable);
    }
};

// The window fills its menus by their titles and routes their items by name.
class tst_MainWindowMenus : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;

    // An action carries its operation as its object name. Separators are left out, so the
    // comparisons below say nothing about them.
    QStringList operationsOf(QMenu *menu) const
    {
        QStringList names;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                names << action->objectName();
        return names;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup() { m_fixture.finish(); }

    void menusByTitle()
    {
        m_fixture.service.makeFolder(User, QStringLiteral("self"), QStringLiteral("/Menus"));
        m_fixture.service.putFile(User, QStringLiteral("self"), QStringLiteral("/Menus/a.txt"), "a");
        m_fixture.service.putFile(User, QStringLiteral("self"), QStringLiteral("/Menus/b.txt"), "b");
        // Set before open(), so that the window starts in the private space, where "/Menus" was
        // made and rowOf() can find it.
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(QStringLiteral("self"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // Goes into the folder, so rows 0 and 1 below are its two files and nothing else is
        // listed.
        window->openFileOrDirectoryByDoubleClick(*window->entryModel()->entryAt(m_fixture.rowOf(QStringLiteral("Menus"))));
        QVERIFY(m_fixture.settle());
        // Created after the folder was entered, so that whatever the navigation calls is not
        // counted.
        QSignalSpy operations(window, &MainWindowController::operationCalled);

        QMenu create(QStringLiteral("CreateMenu"));
        // The window goes by the menu's title: for "CreateMenu" the opening itself calls the
        // operation, with no item triggered.
        window->menuWillOpen(&create);
        QCOMPARE(operations.size(), 1);
        QCOMPARE(operations.first().first().toString(), QStringLiteral("onSingleClickedCreateNewFile"));

        // A right-click outside the rows, on a row outside the selection,
        // and on a row of a selection of two.
        QMenu *context = window->fileMenu();
        // Row -1 stands for a click outside the rows and gives the three items of the blank menu.
        window->setContextClickRow(-1);
        window->menuWillOpen(context);
        QCOMPARE(operationsOf(context),
                 (QStringList{"goUpload", "goCreateNewFolder", "goShowDeletedFiles"}));
        QVERIFY(m_fixture.selectRows({0}));
        // Row 1 is not in the selection, which holds row 0. Opening the menu moves the selection
        // to the clicked row, so the items act on the file under the pointer and not on the one
        // chosen before.
        window->setContextClickRow(1);
        window->menuWillOpen(context);
        QCOMPARE(window->getSelectedBoxData().size(), 1);
        QCOMPARE(MainEntryModel::nameOf(window->getSelectedBoxData().first()), m_fixture.shownNames().at(1));
        QVERIFY(operationsOf(context).contains(QStringLiteral("menuOpenRename")));
        QVERIFY(m_fixture.selectRows({0, 1}));
        // Row 0 belongs to the selection of two, so both files stay selected and the menu is the
        // short one for several files.
        window->setContextClickRow(0);
        window->menuWillOpen(context);
        QCOMPARE(operationsOf(context), (QStringList{"menuOpenDownload", "menuOpenDelete", "menuOpenCopyMove"}));

        // An item calls the operation it names, with the selection.
        operations.clear();
        context->actions().first()->trigger();
        QCOMPARE(operations.size(), 1);
        QCOMPARE(operations.first().first().toString(), QStringLiteral("menuOpenDownload"));
        // The second argument of the signal carries the selected records; two of them show that
        // the item acts on the whole selection, not just on the clicked row.
        QCOMPARE(operations.first().at(1).value<QList<Entry>>().size(), 2);

        // The toolbar follows the selection: two files preview nothing.
        QVERIFY(!window->toolbarState().preview);
        // Going back to one text file turns preview on again without a menu being opened, so the
        // toolbar state depends on the selection alone here.
        QVERIFY(m_fixture.selectRows({0}));
        QVERIFY(window->toolbarState().preview);
    }
};

NIMBRA_TEST(tst_MainWindowRights)
NIMBRA_TEST(tst_MainWindowMenus)
#include "tst_MainWindowRights.moc"
