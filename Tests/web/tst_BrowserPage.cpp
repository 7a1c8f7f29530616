/*
 * Fills a folder in the local service as user alice, opens the main window on it, and plays user
 * actions as scripts inside the web page. Results are read back both from the page's elements and
 * from the service, so a list that merely looks right is not enough. Each test gets a new delegate
 * and sign-in from init(), then has to call openWindow() before any page helper, and showFolder()
 * before it touches rows. The service lives on from test to test, so tests work in folders of
 * their own, and cleanup() puts back the job threshold and removes the windows.
 */
#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "AppDelegate.h"
#include "DropWebView.h"
#include "Clock.h"
#include "NDConfig.h"
#include "NDTaskInfo.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "WebMainWindowController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QWebEngineView>

#include <algorithm>

namespace {

using SessionTest::Fixture;

// Turns text into a quoted JavaScript literal, so names with quotes or backslashes can be put into
// a script.
QString jsText(const QString &text)
{
    // The text goes through a one-element JSON array whose brackets are then cut off: a"b becomes
    // ["a\"b"] and then "a\"b". Compact form matters, as indented output would leave line breaks
    // around the literal.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Makes "name" a folder and "name.ext" a file under folder, as the service holds them.
void makeItems(LocalServiceHarness &service, const QString &folder, const QStringList &names)
{
    // Made first and on its own, so an empty list of names still leaves a folder that can be
    // shown.
    service.makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), folder);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (name.contains(QLatin1Char('.')))
            service.putFile(QStringLiteral("alice"), QStringLiteral("ent"), path, name.toUtf8());
        else
            service.makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), path);
    }
}

} // namespace

// The service's own file-browser page in the signed-in user's main window,
// driven as a user drives it: clicks, menus, sheets and the service's tree.
class tst_BrowserPage : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Lives for one test: init() makes it, and cleanup() drops it after the windows are deleted.
    std::unique_ptr<AppDelegate> m_delegate;
    // Becomes null by itself when cleanup() deletes the window, so no stale pointer is carried
    // into the next test.
    QPointer<WebMainWindowController> m_window;

    // Needs an openWindow() that succeeded, since the window is used without a null check.
    QWebEnginePage *page() const { return m_window->mainWebView()->page(); }

    // Blocks in an event loop until the script answers. A script that throws or gives undefined
    // yields an invalid QVariant, which reads as false, 0 or an empty string in the callers.
    QVariant js(const QString &script) const { return WebTest::evaluate(page(), script); }

    bool openWindow()
    {
        m_window = qobject_cast<WebMainWindowController *>(
            AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebMainWindowController")));
        if (!m_window)
            return false;
        // The window's own state is asked first, so the script runs only once a page is shown. The
        // rows element then tells that the browser page is there and not some other page.
        return WebTest::waitUntil([&] { return m_window->isShowingPage() && js(QStringLiteral("!!document.getElementById('rows')")).toBool(); },
                                  15000);
    }

    // Shows folder through the client's page function and waits for its rows.
    bool showFolder(const QString &folder, int rows)
    {
        // The page function takes JSON as a string, so the object is built as text and quoted once
        // more by jsText. The folder goes into the inner JSON unescaped and therefore must not
        // hold quotes or backslashes.
        js(QStringLiteral("OpenRemoteFolder(%1)")
               .arg(jsText(QStringLiteral(R"({"remotePath":{"path":"%1","path_type":"ent"}})").arg(folder))));
        // The hash changes as the page asks for the folder, and the rows of
        // the folder shown before stay until the answer: only rows inside it
        // tell that it has been shown.
        return WebTest::waitUntil([&] {
            // Read once per round, so the count and the prefix check judge the same list. For an
            // empty folder the prefix check holds trivially, and the count of 0 and the hash
            // decide.
            const QStringList paths = shownPaths();
            return paths.size() == rows && shownFolder() == folder
                && std::all_of(paths.cbegin(), paths.cend(),
                               [&](const QString &path) { return path.startsWith(folder + QLatin1Char('/')); });
        });
    }

    // Full paths of the rows in the order the page lists them; empty when there are no rows.
    QStringList shownPaths() const
    {
        return js(QStringLiteral("[...document.querySelectorAll('#rows tr')].map(r => r.dataset.path)")).toStringList();
    }

    // The path part of the address hash, decoded so that a folder with spaces compares equal to
    // its plain name.
    QString shownFolder() const
    {
        const QString hash = js(QStringLiteral("decodeURIComponent(location.hash)")).toString();
        // Whatever stands before the first slash is dropped. Without a slash indexOf gives -1 and
        // mid returns the whole hash, which equals no folder path.
        return hash.mid(hash.indexOf(QLatin1Char('/')));
    }

    // Gives a script expression, not a result, so that callers can build it into larger scripts
    // and the row is looked up afresh each time. The slash before the name keeps "a.txt" from
    // matching a row "/x/ba.txt".
    QString rowScript(const QString &name) const
    {
        return QStringLiteral("[...document.querySelectorAll('#rows tr')].find(r => r.dataset.path.endsWith('/' + %1))")
            .arg(jsText(name));
    }

    // A mouse event on the row of name, as the engine sends it.
    void mouse(const QString &name, const QString &type, const QString &extra = QString())
    {
        // The event starts at the name's text or link and bubbles up, so handlers on the cell, the
        // row or the table see it. The extra text lands inside the event's options and must begin
        // with a comma, as in ", ctrlKey: true". All placeholders are filled in one call, so a
        // percent sign in a name is not taken for another placeholder.
        js(QStringLiteral("(function () { const row = %1; const box = row.querySelector('td.name span:last-child, td.name a')"
                          " || row; const r = box.getBoundingClientRect();"
                          " box.dispatchEvent(new MouseEvent(%2, {bubbles: true, cancelable: true, button: %3 === 'contextmenu' ? 2 : 0,"
                          " clientX: r.left + 4, clientY: r.top + 4 %4})); })()")
               .arg(rowScript(name), jsText(type), jsText(type), extra));
    }

    // The DOM's click() does nothing on a disabled button, so callers wait for a button to be
    // enabled before they use this.
    void click(const QString &selector)
    {
        js(QStringLiteral("document.querySelector(%1).click()").arg(jsText(selector)));
    }

    // An element hidden by display: none, on itself or on a parent, has no client rectangles. A
    // missing element counts as not visible too.
    bool visible(const QString &selector) const
    {
        return js(QStringLiteral("(function () { const n = document.querySelector(%1); return !!n && n.getClientRects().length > 0; })()")
                      .arg(jsText(selector)))
            .toBool();
    }

    // Gives an empty string for a missing element as well, so it can be polled before the element
    // exists.
    QString text(const QString &selector) const
    {
        return js(QStringLiteral("(document.querySelector(%1) || {}).textContent || ''").arg(jsText(selector))).toString();
    }

    // Asks the service directly and not the page, which makes it an independent check of what an
    // operation did.
    bool exists(const QString &path)
    {
        return !m_fixture.service.entry(QStringLiteral("alice"), QStringLiteral("ent"), path).isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        Clock::setScale(0.2);
    }

    // The scale is static and outlives this object, so it has to be put back.
    void cleanupTestCase() { Clock::setScale(1.0); }

    void init()
    {
        m_delegate = std::make_unique<AppDelegate>();
        // Comparing with a filled optional rejects both a refused sign-in (false) and one that
        // gave no answer (empty).
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
    }

    void cleanup()
    {
        // Undoes the threshold of the job row. It is done here because a failed check leaves the
        // test function early, while cleanup() still runs.
        m_fixture.service.setJobThreshold(20);
        m_fixture.signOut();
        for (QWidget *window : QApplication::topLevelWidgets())
            window->close();
        // The list is fetched again, since closing may have changed which windows exist.
        for (QWidget *window : QApplication::topLevelWidgets())
            window->deleteLater();
        // deleteLater() only posts an event. Sending those events now destroys the windows while
        // the delegate still exists; the reset on the next line would otherwise come first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_delegate.reset();
    }

    // New folder, Rename, Delete, Move and Copy from the toolbar or the
    // right-click menu of a row, with the service's refusals shown in the page.
    void fileOperations_data()
    {
        QTest::addColumn<QStringList>("items");     // in a folder of the row's own; "x.y" files, others folders
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("via");           // "toolbar" or "menu"
        QTest::addColumn<QString>("operation");     // data-op of the button
        QTest::addColumn<QString>("answer");        // typed name, or the picker's folder ("Dest", "Dest/": inside it)
        QTest::addColumn<QStringList>("present");   // below the row's folder, afterwards
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("error");         // shown in the open sheet ("" : it closed)

        // The values of each row follow the order of the columns above. An empty error means that
        // the operation succeeds and the sheet closes.
        QTest::newRow("new folder") << QStringList{"a.txt"} << QStringList() << "toolbar" << "newFolder" << "Reports"
                                    << QStringList{"Reports", "a.txt"} << QStringList() << "";
        QTest::newRow("new folder, name taken") << QStringList{"Reports"} << QStringList() << "toolbar" << "newFolder"
                                                << "Reports" << QStringList{"Reports"} << QStringList()
                                                << "A file or folder with this name already exists";
        // Starts from an empty folder, and "a" must be absent afterwards: the slash must not
        // create even the first part of the path.
        QTest::newRow("new folder, slash in the name") << QStringList() << QStringList() << "toolbar" << "newFolder" << "a/b"
                                                       << QStringList() << QStringList{"a"} << "A name cannot contain “/”.";
        QTest::newRow("rename from the menu") << QStringList{"a.txt"} << QStringList{"a.txt"} << "menu" << "rename"
                                              << "b.txt" << QStringList{"b.txt"} << QStringList{"a.txt"} << "";
        // The answer is empty because the delete sheet takes no name, only a confirmation.
        QTest::newRow("delete two") << QStringList{"a.txt", "Sub"} << QStringList{"a.txt", "Sub"} << "toolbar" << "remove"
                                    << "" << QStringList() << QStringList{"a.txt", "Sub"} << "";
        // The word "job" in the name matters: the test looks for it to lower the threshold and to
        // expect job queries. The unselected b.txt has to survive.
        QTest::newRow("delete through a job") << QStringList{"a.txt", "b.txt", "c.txt"} << QStringList{"a.txt", "c.txt"}
                                              << "menu" << "remove" << "" << QStringList{"b.txt"}
                                              << QStringList{"a.txt", "c.txt"} << "";
        QTest::newRow("move into a folder") << QStringList{"a.txt", "Dest"} << QStringList{"a.txt"} << "menu" << "move"
                                            << "Dest" << QStringList{"Dest/a.txt"} << QStringList{"a.txt"} << "";
        QTest::newRow("copy into a folder") << QStringList{"a.txt", "Dest"} << QStringList{"a.txt"} << "toolbar" << "copy"
                                            << "Dest" << QStringList{"Dest/a.txt", "a.txt"} << QStringList() << "";
        // The trailing slash makes the test open Dest in the picker, so the target is the very
        // folder being moved.
        QTest::newRow("move a folder into itself") << QStringList{"Dest"} << QStringList{"Dest"} << "toolbar" << "move"
                                                   << "Dest/" << QStringList{"Dest"} << QStringList{"Dest/Dest"}
                                                   << "A folder cannot be moved into itself";
    }

    void fileOperations()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, selected);
        QFETCH(QString, via);
        QFETCH(QString, operation);
        QFETCH(QString, answer);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QString, error);

        // Builds the folder from the row's name: "new folder, name taken" becomes
        // "/ops-new-folder-name-taken". Row names must stay distinct after this, or two rows would
        // share files.
        const QString folder = QStringLiteral("/ops-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(',')));
        makeItems(m_fixture.service, folder, items);
        if (QByteArray(QTest::currentDataTag()).contains("job"))
            m_fixture.service.setJobThreshold(1);
        QVERIFY(openWindow());
        QVERIFY(showFolder(folder, items.size()));
        // Ctrl is held so that each click adds to the selection instead of replacing it.
        for (const QString &name : selected)
            mouse(name, QStringLiteral("click"), QStringLiteral(", ctrlKey: true"));

        // Used below with the container in front, because the toolbar and the context menu both
        // have buttons with these data-op values.
        const QString button = QStringLiteral("[data-op=%1]").arg(operation);
        // dispatchEvent returns false when a handler prevented the default action, which is how
        // the engine's menu is shown to be held back. Rows that go through the menu need at least
        // one selected name.
        if (via == QLatin1String("menu")) {
            // The page's own menu, never the engine's.
            QVERIFY(!js(QStringLiteral("(function () { const row = %1; return row.dispatchEvent(new MouseEvent('contextmenu',"
                                       " {bubbles: true, cancelable: true, button: 2, clientX: 200, clientY: 120})); })()")
                            .arg(rowScript(selected.first())))
                         .toBool());
            // Needs no wait: the handlers have run by the time dispatchEvent returns.
            QVERIFY(visible(QStringLiteral("#context-menu")));
            click(QStringLiteral("#context-menu ") + button);
        } else {
            click(QStringLiteral("#toolbar ") + button);
        }

        // Move and copy ask for a target folder in the picker; new folder, rename and delete share
        // the other sheet.
        const bool picks = operation == QLatin1String("move") || operation == QLatin1String("copy");
        const QString sheet = picks ? QStringLiteral("#picker") : QStringLiteral("#ask");
        WEB_TRY_VERIFY(visible(sheet));
        if (picks) {
            const QString target = QString(answer).remove(QLatin1Char('/'));
            // Kept as an expression and evaluated anew at each use, since the picker fills its
            // list only after it opens.
            const QString entry = QStringLiteral("[...document.querySelectorAll('#picker-list li')].find(li => li.textContent === %1)")
                                      .arg(jsText(target));
            WEB_TRY_VERIFY(js(QStringLiteral("!!%1").arg(entry)).toBool());
            // A double click goes into the folder, and the crumbs show when the picker has arrived
            // there. A single click only selects it as the target.
            if (answer.endsWith(QLatin1Char('/'))) {
                js(entry + QStringLiteral(".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))"));
                WEB_TRY_VERIFY(text(QStringLiteral("#picker-crumbs")).endsWith(target));
            } else {
                js(entry + QStringLiteral(".click()"));
            }
            WEB_TRY_VERIFY(!js(QStringLiteral("document.getElementById('picker-ok').disabled")).toBool());
            click(QStringLiteral("#picker-ok"));
        } else {
            // For a delete the field is left alone.
            if (!answer.isEmpty())
                js(QStringLiteral("document.getElementById('ask-name').value = %1").arg(jsText(answer)));
            click(QStringLiteral("#ask-ok"));
        }

        // A refusal must leave the sheet open with its message, so the user can correct the input.
        if (!error.isEmpty()) {
            WEB_TRY_COMPARE(text(sheet + QStringLiteral(" .error")), error);
            QVERIFY(visible(sheet));
        } else {
            WEB_TRY_VERIFY(!visible(sheet));
        }
        for (const QString &name : present)
            WEB_TRY_VERIFY(exists(folder + QLatin1Char('/') + name));
        // Checked once without waiting, so the operation must be finished by the time the sheet
        // closes or shows its refusal.
        for (const QString &name : absent)
            QVERIFY2(!exists(folder + QLatin1Char('/') + name), qPrintable(name));
        // The list shows what the service holds.
        QStringList expected;
        // Names with a slash lie in a subfolder and have no row in the folder shown.
        for (const QString &name : present) {
            if (!name.contains(QLatin1Char('/')))
                expected << folder + QLatin1Char('/') + name;
        }
        // Adds the items that the operation left in place. For "move into a folder", Dest/a.txt
        // was skipped above and a.txt is absent, so only Dest is expected.
        for (const QString &name : items) {
            if (!absent.contains(name) && !expected.contains(folder + QLatin1Char('/') + name)
                && !(operation == QLatin1String("move") && selected.contains(name) && error.isEmpty()))
                expected << folder + QLatin1Char('/') + name;
        }
        expected.sort(Qt::CaseInsensitive);
        // A function and not a stored list, because the comparison below reads the rows again in
        // each round until the page has caught up. Both sides are sorted alike, so the page's own
        // order is not tested.
        const auto sortedRows = [this] {
            QStringList rows = shownPaths();
            rows.sort(Qt::CaseInsensitive);
            return rows;
        };
        WEB_TRY_COMPARE(sortedRows(), expected);
        // A direct delete would pass everything above, so the job queries are the proof that a job
        // was used.
        if (QByteArray(QTest::currentDataTag()).contains("job"))
            QVERIFY(!m_fixture.service.requests(QStringLiteral("/v2/async/query")).isEmpty());
    }

    // The folder shown follows changes made by the client and elsewhere, and
    // a reload comes back to it.
    void listsUpdate_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("after");   // names shown afterwards
        QTest::newRow("upload finished in the client") << "upload" << QStringList{"a.txt", "new.txt"};
        QTest::newRow("file added elsewhere") << "elsewhere" << QStringList{"a.txt", "new.txt"};
        QTest::newRow("file removed elsewhere") << "removed" << QStringList();
        QTest::newRow("reload") << "reload" << QStringList{"a.txt"};
    }

    void listsUpdate()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, after);
        // The change also names the folder, which gives each row files of its own.
        const QString folder = QStringLiteral("/lists-") + change;
        makeItems(m_fixture.service, folder, {QStringLiteral("a.txt")});
        QVERIFY(openWindow());
        QVERIFY(showFolder(folder, 1));

        const QString added = folder + QStringLiteral("/new.txt");
        if (change == QLatin1String("upload")) {
            m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("ent"), added, "new");
            // What the engine posts when the upload of that file completed.
            NDTaskInfo task;
            task.setTaskId(QStringLiteral("T-new"));
            task.setDirection(1);
            task.setTask_state(5);
            task.setPath(added);
            task.setPath_type(QStringLiteral("ent"));
            // Posted after the file is in the service, so a list read again at once already finds
            // it.
            NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"), QVariant::fromValue(task));
        } else if (change == QLatin1String("elsewhere")) {
            // The test posts no notification here or for the removal, unlike for the upload.
            m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("ent"), added, "new");
        } else if (change == QLatin1String("removed")) {
            QVERIFY(m_fixture.service.removeItem(QStringLiteral("alice"), QStringLiteral("ent"), folder + QStringLiteral("/a.txt")));
        } else {
            click(QStringLiteral("[data-command=Refresh]"));
            // The window loads the page afresh.
            WEB_TRY_VERIFY(!m_window->isShowingPage());
            // The wait before this one is needed: the old page would satisfy this check at once,
            // before the reload began.
            WEB_TRY_VERIFY(m_window->isShowingPage());
        }

        QStringList expected;
        for (const QString &name : after)
            expected << folder + QLatin1Char('/') + name;
        // The marker stands for a wrong folder. Without it the removal row, which expects an empty
        // list, would also pass while an empty list of another folder was shown.
        const auto shown = [&] { return shownFolder() == folder ? shownPaths() : QStringList{QStringLiteral("elsewhere")}; };
        // The result is dropped because the comparison below reads the list again and reports the
        // difference.
        WebTest::waitUntil([&] { return shown() == expected; }, 15000);
        QCOMPARE(shown(), expected);
    }

    // The tray menu and the window's header read one user record.
    void trayAndHeaderShowOneQuota()
    {
        QVERIFY(openWindow());
        // What the sign-in put into the tray menu.
        m_delegate->refreshTheAppTitleBar(m_fixture.session()->getLoginUserInfo());
        // Three MiB more in use, so that the quota text has to change.
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/quota/big.bin"),
                                  QByteArray(3 * 1024 * 1024, 'q'));
        auto *quota = m_window->findChild<QLabel *>(QStringLiteral("quota"));
        QVERIFY(quota);
        // Read before the page asks again, as the wait below ends only when the text differs from
        // this.
        const QString before = quota->text();
        // The page asks the client for the account again (as after an upload).
        js(QStringLiteral("jsToNative('UserInfoChanged', '')"));
        WEB_TRY_VERIFY(quota->text() != before);
        QMenu *menu = m_delegate->statusMenu();
        QVERIFY(menu && !menu->actions().isEmpty());
        // Compared without a wait: once the header has changed, the tray's first entry must
        // already say the same.
        QCOMPARE(menu->actions().first()->text(), quota->text());
    }

    // After a language change the whole window speaks the new language: the
    // page reloads in it, and the header above the page follows.
    void languageChangeReachesTheHeader()
    {
        QVERIFY(openWindow());
        QCOMPARE(text(QStringLiteral("#search-form button")), QStringLiteral("Search"));
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) { config.setLang(QStringLiteral("1")); }));
        // A guard, because a failed check returns early and the later tests expect English.
        auto restore = qScopeGuard([] { SessionTest::configure([](NDConfigInfoModel &config) { config.setLang(QStringLiteral("2")); }); });
        // Comes after the configuration is saved, so whoever reacts to it reads the new language.
        NotificationCenter::defaultCenter().post(QStringLiteral("kChangLanguage"));

        WebTest::waitUntil([&] { return text(QStringLiteral("#search-form button")) == QString::fromUtf8("搜索"); }, 15000);
        QCOMPARE(text(QStringLiteral("#search-form button")), QString::fromUtf8("搜索"));
        // The header gets no wait of its own: it must have followed by the time the page shows the
        // new language.
        auto *settings = m_window->findChild<QPushButton *>(QStringLiteral("settings"));
        QVERIFY(settings);
        QCOMPARE(settings->text(), QString::fromUtf8("设置"));
        auto *quota = m_window->findChild<QLabel *>(QStringLiteral("quota"));
        QVERIFY(quota);
        // Only the start is compared, since the figures after it depend on what is stored.
        QVERIFY2(quota->text().startsWith(QString::fromUtf8("已用")), qPrintable(quota->text()));
    }

    // A click selects and a double click opens; menus close as desktop menus
    // do; folders have icons; bridge exercises are not offered; counts read well.
    void desktopHabits_data()
    {
        QTest::addColumn<QString>("habit");
        QTest::addColumn<QString>("language");   // configuration "lang": 2 English, 1 Chinese
        QTest::addColumn<QString>("expected");
        // For the two click rows the expected text is the folder shown, a bar, and the selected
        // paths. Here the folder stays and A is selected; after the double click A is shown and
        // nothing is selected.
        QTest::newRow("a click selects") << "click" << "2" << "/habits-click|/habits-click/A";
        QTest::newRow("a double click opens one level") << "double click" << "2" << "/habits-double-click/A|";
        QTest::newRow("Escape closes More") << "escape" << "2" << "closed";
        QTest::newRow("a click outside closes More") << "outside" << "2" << "closed";
        QTest::newRow("folder icons are seen") << "icon" << "2" << "seen";
        QTest::newRow("no bridge exercises") << "bridge" << "2" << "Transfers|Sync folders|Open in browser|Sign out";
        QTest::newRow("one item") << "count 1" << "2" << "1 item";
        QTest::newRow("two items") << "count 2" << "2" << "2 items";
        QTest::newRow("one item, Chinese") << "count 1" << "1" << QString::fromUtf8("1 项");
    }

    void desktopHabits()
    {
        QFETCH(QString, habit);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // Set before the window opens, so the page is loaded in this language from the start.
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setLang(language); }));
        auto restore = qScopeGuard([] { SessionTest::configure([](NDConfigInfoModel &config) { config.setLang(QStringLiteral("2")); }); });

        // The two "count 1" rows come to the same folder, "/habits-count-1", which works because
        // both put the same single file there.
        const QString folder = QStringLiteral("/habits-") + QString(habit).replace(QLatin1Char(' '), QLatin1Char('-'));
        // A folder inside the folder, where a double click lands when the first click already opened.
        QStringList items{QStringLiteral("A")};
        if (habit.startsWith(QLatin1String("count")))
            items = habit.endsWith(QLatin1Char('1')) ? QStringList{QStringLiteral("a.txt")}
                                                     : QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        makeItems(m_fixture.service, folder, items);
        if (!habit.startsWith(QLatin1String("count")))
            m_fixture.service.makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), folder + QStringLiteral("/A/A"));
        QVERIFY(openWindow());
        QVERIFY(showFolder(folder, items.size()));

        QString seen;
        if (habit == QLatin1String("click")) {
            mouse(QStringLiteral("A"), QStringLiteral("click"));
            // That a folder does not open cannot be waited for, so this gives a wrong opening time
            // to show.
            QTest::qWait(300);
            seen = shownFolder() + QLatin1Char('|')
                   + js(QStringLiteral("[...document.querySelectorAll('#rows tr.selected')].map(r => r.dataset.path).join()")).toString();
        } else if (habit == QLatin1String("double click")) {
            // As the engine sends a double click: two clicks, then the double click, a moment apart.
            mouse(QStringLiteral("A"), QStringLiteral("click"), QStringLiteral(", detail: 1"));
            // Long enough for a page that opens on the first click to have changed its rows before
            // the second one.
            QTest::qWait(150);
            // The second click and the double click go to whatever now lies at that point of the
            // window, as a real mouse would. Had the first click opened A, they would hit the
            // inner A and the result would be one level too deep.
            js(QStringLiteral("(function () { const r = document.elementFromPoint(260, %1); for (const type of ['click', 'dblclick'])"
                              " r.dispatchEvent(new MouseEvent(type, {bubbles: true, detail: 2})); })()")
                   .arg(js(QStringLiteral("Math.round(%1.getBoundingClientRect().top + 8)").arg(rowScript(QStringLiteral("A")))).toInt()));
            WebTest::waitUntil([&] { return shownFolder() != folder && shownPaths().size() == 1; });
            // Gives an unwanted second opening time to show before the folder is read.
            QTest::qWait(500);
            seen = shownFolder() + QLatin1Char('|')
                   + js(QStringLiteral("[...document.querySelectorAll('#rows tr.selected')].map(r => r.dataset.path).join()")).toString();
        } else if (habit == QLatin1String("escape") || habit == QLatin1String("outside")) {
            click(QStringLiteral("#more summary"));
            QVERIFY(js(QStringLiteral("document.getElementById('more').open")).toBool());
            if (habit == QLatin1String("escape"))
                js(QStringLiteral("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))"));
            else
                js(QStringLiteral("document.getElementById('empty').parentNode.dispatchEvent(new MouseEvent('click', {bubbles: true}))"));
            // Read directly after the event, so the menu has to close in its handler and not some
            // time later.
            seen = js(QStringLiteral("document.getElementById('more').open")).toBool() ? QStringLiteral("open") : QStringLiteral("closed");
        } else if (habit == QLatin1String("icon")) {
            // Painted pixels of the folder's colour where its icon sits.
            const QStringList edges = js(QStringLiteral("(function () { const r = %1.querySelector('.icon').getBoundingClientRect();"
                                                     " return [r.left, r.top, r.width, r.height].map(Math.round).join(); })()")
                                          .arg(rowScript(QStringLiteral("A"))))
                                       .toString()
                                       .split(QLatin1Char(','));
            // A missing icon gives an empty string, which splits into one part and not four, so it
            // fails here before the parts are used.
            QCOMPARE(edges.size(), 4);
            // The page's coordinates serve directly as pixels of the grabbed image, which holds at
            // a zoom and device pixel ratio of 1.
            const QRect box(edges[0].toInt(), edges[1].toInt(), edges[2].toInt(), edges[3].toInt());
            QVERIFY(box.isValid());
            int painted = 0;
            WebTest::waitUntil([&] {
                const QImage shot = m_window->mainWebView()->grab().toImage();
                // Each round counts from zero, or pixels of several grabs would add up to the
                // limit.
                painted = 0;
                // QRect's bottom and right are the last coordinates inside the box, hence the
                // inclusive limits.
                for (int y = box.top(); y <= box.bottom(); ++y) {
                    for (int x = box.left(); x <= box.right(); ++x) {
                        const QColor c = shot.pixelColor(x, y);
                        // Adds 1 for an orange or yellow pixel: (230, 160, 60) counts, while white
                        // (255, 255, 255) fails on green and blue.
                        painted += c.red() > 180 && c.green() > 110 && c.green() < 200 && c.blue() < 140;
                    }
                }
                return painted >= 100;
            }, 5000);
            // On failure the comparison then shows how many pixels were found.
            seen = painted >= 100 ? QStringLiteral("seen") : QStringLiteral("%1 pixels").arg(painted);
        } else if (habit == QLatin1String("bridge")) {
            seen = js(QStringLiteral("[...document.querySelectorAll('#more .menu button')].map(b => b.textContent).join('|')")).toString();
        } else {
            seen = text(QStringLiteral("#status"));
        }
        QCOMPARE(seen, expected);
    }

    // Pictures of the page to look at, saved only when NIMBRA_GRAB_DIR names
    // a folder (scripts/grab-browser-page).
    void pictures()
    {
        const QString where = qEnvironmentVariable("NIMBRA_GRAB_DIR");
        if (where.isEmpty())
            QSKIP("set NIMBRA_GRAB_DIR to a folder to save pictures");
        QVERIFY(QDir().mkpath(where));
        const QString folder = QStringLiteral("/Pictures of the page");
        makeItems(m_fixture.service, folder, {QStringLiteral("Designs"), QStringLiteral("Minutes"), QStringLiteral("budget.xlsx"),
                                              QStringLiteral("notes.txt"), QStringLiteral("photo.jpg")});
        QVERIFY(openWindow());
        QVERIFY(showFolder(folder, 5));
        // The delay lets the page paint. A failed save marks the test as failed but leaves only
        // this lambda, so the remaining pictures are still tried.
        const auto save = [&](const char *name) {
            QTest::qWait(400);
            QVERIFY(m_window->grab().save(where + QStringLiteral("/browser-%1.png").arg(QLatin1String(name))));
        };
        mouse(QStringLiteral("notes.txt"), QStringLiteral("click"));
        save("list");
        js(QStringLiteral("%1.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 330, clientY: 190}))")
               .arg(rowScript(QStringLiteral("notes.txt"))));
        save("context-menu");
        click(QStringLiteral("#context-menu [data-op=rename]"));
        save("rename");
        // A name already taken in this folder, chosen to bring up the refusal for the next
        // picture.
        js(QStringLiteral("document.getElementById('ask-name').value = 'Designs'"));
        click(QStringLiteral("#ask-ok"));
        WEB_TRY_VERIFY(!text(QStringLiteral("#ask-error")).isEmpty());
        save("rename-refused");
        // The sheet is closed first; notes.txt, clicked at the start, is what the move then
        // applies to.
        click(QStringLiteral("#ask-cancel"));
        click(QStringLiteral("#toolbar [data-op=move]"));
        // The picker lists folders only: Designs and Minutes, without the three files.
        WEB_TRY_VERIFY(js(QStringLiteral("document.querySelectorAll('#picker-list li').length")).toInt() == 2);
        save("move-picker");
        click(QStringLiteral("#picker-cancel"));
        click(QStringLiteral("#more summary"));
        save("more");
    }
};

// The include that follows is needed because a Q_OBJECT class is defined in this source file and
// not in a header.
NIMBRA_TEST(tst_BrowserPage)
#include "tst_BrowserPage.moc"
