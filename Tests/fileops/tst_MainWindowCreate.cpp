/*
 * Opens the main window in the private space, uses its create and favourite menus as a user would,
 * and checks both what the window shows and what the service holds. openIn walks to the folder a
 * test needs, and afterwards recorded requests are cleared where a test counts them. Menus are
 * opened by calling menuWillOpen directly. The favourite item depends on a second, asynchronous
 * answer, so those tests delay that answer and compare the menu before and after it. Delays are
 * faults on the shared service, which cleanup removes before the next test.
 */
#include "FileOpsTestSupport.h"
#include "CreateFolderWindowController.h"
#include "HttpResponse.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

using namespace FileOpsTest;

namespace {

const QString Self = QStringLiteral("self");

QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

// Lists the object names in menu order, leaving out separators, so comparisons check the order of
// the items and don't depend on the language.
QStringList operationsOf(QMenu *menu)
{
    QStringList names;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            names << action->objectName();
    }
    return names;
}

// Gives null when the menu has no such item. Callers that trigger the result use names they have
// checked or that the create menu is known to hold.
QAction *actionNamed(QMenu *menu, const QString &name)
{
    for (QAction *action : menu->actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

} // namespace

// The main window's create menu and favourites against the local service:
// the path a new item gets, a name the server refuses, and the favourite
// item that the server's extra metadata decides after the menu is open.
class tst_MainWindowCreate : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    int m_round = 0;
    QString m_top;   // a fresh folder of the private space per test

    MainWindowController *openIn(const QString &folder)
    {
        // Has to come before the window opens, so that it starts in the private space and the
        // first row lookup finds the folder there.
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(Self);
        MainWindowController *window = m_fixture.open();
        if (!window)
            return nullptr;
        // Goes down one level per name, so "C2/T" opens C2 and then T, and an empty path stays in
        // the root. Empty parts are skipped, so a trailing slash does no harm.
        for (const QString &name : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            const int row = m_fixture.rowOf(name);
            if (row < 0)
                return nullptr;
            window->openFileOrDirectoryByDoubleClick(*window->entryModel()->entryAt(row));
            // The next name is looked up in the listing this step loads, so it must be complete
            // before the loop goes on.
            if (!m_fixture.settle())
                return nullptr;
        }
        return window;
    }

    // Makes the item a favourite through the client's own API and turns the asynchronous answer
    // into a plain result. It gives the bookmark's id, or 0 when no answer comes within ten
    // seconds or the answer holds no id.
    qint64 bookmark(const QString &path)
    {
        const Entry item = m_fixture.item(Self, path);
        std::optional<qint64> id;
        NDUserSession::shareUserSession()->getNDNewServerApi()->bookmarkCreate(item.neid, [&](const EntryResponse &answer) {
            const QJsonObject body = QJsonDocument::fromJson(answer.response.toUtf8()).object();
            // JSON numbers are doubles, so the id is read as one and then converted. A missing
            // field reads as 0.
            id = qint64(body.value(QStringLiteral("bookmark_id")).toDouble());
        });
        // Waits for an answer to arrive, not for a good id: the optional is filled even when the
        // id in it is 0.
        return QTest::qWaitFor([&] { return id.has_value(); }, 10000) ? *id : 0;
    }

    // Reads the service's own entry and bypasses the window's listing, which may be out of date.
    // An item that has no bookmark gives 0.
    qint64 bookmarkOf(const QString &path)
    {
        return m_fixture.service.entry(Bob, Self, path).value(QStringLiteral("bookmark_id")).toVariant().toLongLong();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        m_top = QStringLiteral("/C%1").arg(++m_round);
        // Makes the test's own folder along with its subfolder, for example "/C1" and "/C1/T".
        m_fixture.service.makeFolder(Bob, Self, m_top + QStringLiteral("/T"));
    }

    void cleanup()
    {
        m_fixture.service.clearFaults();
        m_fixture.finishTest();
    }

    // Each item of the create menu asks for a name and makes the item in
    // the folder on show; the list shows it afterwards.
    void create_data()
    {
        QTest::addColumn<QString>("folder");      // "/" the space's root, else below the test's own folder
        QTest::addColumn<QString>("item");        // the create menu's item
        QTest::addColumn<QString>("proposed");    // the name the dialog proposes
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("created");     // "~" stands for the test's own folder

        QTest::newRow("Word in the root") << "/" << "createWordFile" << key("Create Word") << "Plan" << "/Plan.docx";
        QTest::newRow("Word in a folder") << "T" << "createWordFile" << key("Create Word") << "Plan" << "~/T/Plan.docx";
        QTest::newRow("Excel") << "" << "createExcelFile" << key("Create Excel") << "Sums" << "~/Sums.xlsx";
        QTest::newRow("PowerPoint") << "T" << "createPowerPointFile" << key("Create PowerPoint") << "Talk" << "~/T/Talk.pptx";
        QTest::newRow("folder in the root") << "/" << "createNewFolder" << key("New Folder") << "New" << "/New";
        QTest::newRow("folder in a folder") << "T" << "createNewFolder" << key("New Folder") << "New" << "~/T/New";
    }

    void create()
    {
        QFETCH(QString, folder);
        QFETCH(QString, item);
        QFETCH(QString, proposed);
        QFETCH(QString, typed);
        QFETCH(QString, created);
        // For the second test folder "~/T/Plan.docx" becomes "/C2/T/Plan.docx".
        created.replace(QLatin1Char('~'), m_top);
        // "/" gives an empty path and so the root. "T" gives "C2/T", and an empty folder gives
        // "C3/", whose trailing slash openIn ignores.
        MainWindowController *window = openIn(folder == QLatin1String("/") ? QString() : m_top.mid(1) + QLatin1Char('/') + folder);
        QVERIFY(window);
        // The toolbar button must offer the very menu object used below, not a copy with the same
        // items.
        QCOMPARE(window->findChild<QToolButton *>(QStringLiteral("goCreateNewFolder"))->menu(), window->createMenu());
        window->menuWillOpen(window->createMenu());
        QCOMPARE(operationsOf(window->createMenu()),
                 (QStringList{"createNewFolder", "createWordFile", "createPowerPointFile", "createExcelFile"}));
        // Cleared after the folder has been opened, so the count of create requests further down
        // starts from here.
        m_fixture.service.clearRequests();

        actionNamed(window->createMenu(), item)->trigger();
        CreateFolderWindowController *dialog = window->createFolderWC();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->mTextFieldName()->text(), proposed);
        // Typed without an extension. The expected path has one for documents, so it must be added
        // on the way to the service.
        dialog->mTextFieldName()->setText(typed);
        dialog->mOkBt()->click();

        // The item appears on the service first, then the dialog closes and the list is loaded
        // again, so each stage is waited for in that order.
        QTRY_VERIFY(m_fixture.exists(Self, created));
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(m_fixture.settle());
        QTRY_VERIFY(m_fixture.shownNames().contains(created.section(QLatin1Char('/'), -1)));
        // Folders are left out because this request is the one for documents. For
        // "/C2/T/Plan.docx" the path must be the full one and the type the part after the last
        // dot, "docx".
        if (item != QLatin1String("createNewFolder")) {
            const QList<RecordedRequest> sent = m_fixture.service.requests(QStringLiteral("/v2/fileops/create_file"));
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent.first().formItem(QStringLiteral("path")), created);
            QCOMPARE(sent.first().formItem(QStringLiteral("file_type")), created.section(QLatin1Char('.'), -1));
        }
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // A name the server refuses shows its message and leaves the dialog
    // open with the name; what the name holds stays as it was.
    void existingName_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("existing");
        QTest::newRow("document") << "createWordFile" << "/Plan.docx";
        QTest::newRow("folder") << "createNewFolder" << "/Plan";
    }

    void existingName()
    {
        QFETCH(QString, item);
        QFETCH(QString, existing);
        // The item that is in the way is created before the window opens. For a document it is
        // "/Plan.docx", which the typed "Plan" only meets once the extension has been added.
        if (item == QLatin1String("createNewFolder"))
            m_fixture.service.makeFolder(Bob, Self, m_top + existing);
        else
            m_fixture.service.putFile(Bob, Self, m_top + existing, "kept words");
        MainWindowController *window = openIn(m_top.mid(1));
        QVERIFY(window);
        window->menuWillOpen(window->createMenu());
        actionNamed(window->createMenu(), item)->trigger();
        CreateFolderWindowController *dialog = window->createFolderWC();
        QVERIFY(dialog);
        dialog->mTextFieldName()->setText(QStringLiteral("Plan"));
        dialog->mOkBt()->click();

        // Compared with the plain text and not through key(), since this is the service's own
        // message, shown as it came.
        QTRY_COMPARE(m_fixture.alertTexts(), QStringList{QStringLiteral("A file or folder with this name already exists")});
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->mTextFieldName()->text(), QStringLiteral("Plan"));
        // Shows that the refused document did not replace the content of the existing one.
        if (item != QLatin1String("createNewFolder"))
            QCOMPARE(m_fixture.service.fileContent(Bob, Self, m_top + existing), QByteArray("kept words"));
    }

    // The favourite item joins a menu that is already open, once the
    // extra metadata answers; the answer, not the listing, decides.
    void favoriteItem_data()
    {
        QTest::addColumn<bool>("more");            // the more menu, else the context menu
        QTest::addColumn<bool>("favoriteLater");   // made a favourite after the listing
        QTest::addColumn<QString>("expected");     // the favourite item; "" none
        QTest::newRow("context, plain") << false << false << "addFavorite";
        QTest::newRow("context, favourite since") << false << true << "deleteFavorite";
        QTest::newRow("more, plain") << true << false << "addFavorite";
        QTest::newRow("more, favourite since") << true << true << "deleteFavorite";
    }

    void favoriteItem()
    {
        QFETCH(bool, more);
        QFETCH(bool, favoriteLater);
        QFETCH(QString, expected);
        m_fixture.service.putFile(Bob, Self, m_top + QStringLiteral("/a.txt"), "a");
        MainWindowController *window = openIn(m_top.mid(1));
        QVERIFY(window);
        // Done after openIn has listed the folder, so the window's entry still says that the file
        // is no favourite. A menu that trusted the listing would offer the wrong item.
        if (favoriteLater)
            QVERIFY(bookmark(m_top + QStringLiteral("/a.txt")) > 0);
        const int row = m_fixture.rowOf(QStringLiteral("a.txt"));
        QVERIFY(m_fixture.selectRows({row}));
        // Holds the answer back for half a second, long enough to look at the opened menu before
        // the favourite item joins it.
        m_fixture.service.addFault(QStringLiteral("/v2/extra_meta"), {.delayMs = 500});
        QMenu *menu = more ? window->mMoreMenu() : window->fileMenu();
        window->setContextClickRow(row);

        window->menuWillOpen(menu);
        // What the menu offers without waiting for the answer. It can't be empty, and it can't
        // hold the favourite item yet.
        const QStringList atOnce = operationsOf(menu);
        QVERIFY(!atOnce.isEmpty());
        QVERIFY(!atOnce.contains(expected));
        QTRY_VERIFY(operationsOf(menu).contains(expected));
        const QStringList after = operationsOf(menu);
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/extra_meta")).size(), 1);
        if (more) {
            // The more menu keeps its own properties item, and gets no second one.
            QCOMPARE(after, atOnce + QStringList{expected});
            QVERIFY(atOnce.contains(QStringLiteral("goShowProperties")));
            QVERIFY(!after.contains(QStringLiteral("menuOpenShowProperties")));
        } else {
            // The properties item moves below the favourite item, once.
            QStringList rest = atOnce;
            // removeAll returns how many it took out, so this also checks that there was exactly
            // one properties item. What remains, then the favourite item, then properties is the
            // order expected next.
            QCOMPARE(rest.removeAll(QStringLiteral("menuOpenShowProperties")), 1);
            QCOMPARE(after, (rest + QStringList{expected, "menuOpenShowProperties"}));
        }

        actionNamed(menu, expected)->trigger();
        const QString done = key(expected == QLatin1String("addFavorite") ? "Favorite Successfully"
                                                                           : "Remove favorite successfully");
        QTRY_COMPARE(m_fixture.alertTexts(), QStringList{done});
        // Without an earlier bookmark the action adds one, so the id is not 0 and both sides are
        // true. With one it removes it, so the id is 0 and both sides are false.
        QCOMPARE(bookmarkOf(m_top + QStringLiteral("/a.txt")) != 0, !favoriteLater);
    }

    // A menu opened again before the first answer arrives gets one item,
    // and two selected items get none and ask nothing.
    void favoriteItemOncePerOpening()
    {
        m_fixture.service.putFile(Bob, Self, m_top + QStringLiteral("/a.txt"), "a");
        m_fixture.service.putFile(Bob, Self, m_top + QStringLiteral("/b.txt"), "b");
        MainWindowController *window = openIn(m_top.mid(1));
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt"))}));
        m_fixture.service.addFault(QStringLiteral("/v2/extra_meta"), {.delayMs = 300});
        // Opened twice within the 300 ms delay, so both answers arrive at a menu that has been
        // open twice.
        window->menuWillOpen(window->mMoreMenu());
        window->menuWillOpen(window->mMoreMenu());
        QTRY_COMPARE(m_fixture.service.requests(QStringLiteral("/v2/extra_meta")).size(), 2);
        // Longer than the delay of both answers, so a second item would have been added by now.
        QTest::qWait(800);
        QCOMPARE(operationsOf(window->mMoreMenu()).count(QStringLiteral("addFavorite")), 1);

        // The two requests above would otherwise still be counted in the check that two selected
        // files ask for nothing.
        m_fixture.service.clearRequests();
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt")), m_fixture.rowOf(QStringLiteral("b.txt"))}));
        window->menuWillOpen(window->mMoreMenu());
        QTest::qWait(300);
        QVERIFY(!operationsOf(window->mMoreMenu()).contains(QStringLiteral("addFavorite")));
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/extra_meta")).isEmpty());
    }

    // Removing several favourites sends their ids in one request; an item
    // that is no favourite is left out, and the service removes them all.
    void removeSeveralFavorites()
    {
        QStringList paths;
        // c.txt gets no bookmark below, but it is selected along with the other two.
        for (const char *name : {"/a.txt", "/b.txt", "/c.txt"}) {
            paths << m_top + QString::fromLatin1(name);
            m_fixture.service.putFile(Bob, Self, paths.last(), "x");
        }
        // Created one after the other, so both ids are known and can be matched with the request.
        const qint64 first = bookmark(paths.at(0));
        const qint64 second = bookmark(paths.at(1));
        QVERIFY(first > 0 && second > 0);
        MainWindowController *window = openIn(m_top.mid(1));
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt")), m_fixture.rowOf(QStringLiteral("b.txt")),
                                      m_fixture.rowOf(QStringLiteral("c.txt"))}));
        m_fixture.service.clearRequests();

        window->deleteFavorite(window->getSelectedBoxData());

        QTRY_COMPARE(m_fixture.alertTexts(), QStringList{key("Remove favorite successfully")});
        const QList<RecordedRequest> sent = m_fixture.service.requests(QStringLiteral("/v2/bookmark/delete"));
        QCOMPARE(sent.size(), 1);
        // The ids travel as one field joined by a comma, in the order of the rows: ids 7 and 9
        // would be sent as "7,9". c.txt adds neither an id nor an empty part.
        QCOMPARE(sent.first().formItem(QStringLiteral("ids[]")), QStringLiteral("%1,%2").arg(first).arg(second));
        // Read from the service, so both bookmarks are known to be gone and the message alone is
        // not relied on.
        QCOMPARE(bookmarkOf(paths.at(0)), 0);
        QCOMPARE(bookmarkOf(paths.at(1)), 0);
    }
};

NIMBRA_TEST(tst_MainWindowCreate)
#include "tst_MainWindowCreate.moc"
