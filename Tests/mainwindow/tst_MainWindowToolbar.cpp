#include "MainWindowTestSupport.h"
#include "NDUserSession.h"
#include "TestRegistry.h"

#include <QAction>
#include <QMenu>
#include <QScopeGuard>
#include <QToolButton>

using namespace MainWindowTest;

Q_DECLARE_METATYPE(ToolbarState)

// The toolbar's buttons and the administrator's rights, in the window.
class tst_MainWindowToolbar : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;

    // The calls of the window's operations, but for the capacity shown when
    // a user record comes in.
    static QList<QList<QVariant>> fileOperations(const QSignalSpy &spy)
    {
        QList<QList<QVariant>> calls;
        for (const QList<QVariant> &call : spy)
            if (call.first().toString() != QLatin1String("immediatelyShowCapacity"))
                calls << call;
        return calls;
    }

    Entry shownEntry(const QString &name) const
    {
        return *m_fixture.window->entryModel()->entryAt(m_fixture.rowOf(name));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup() { m_fixture.finish(); }

    // Each button is named for the operation it calls, and a click reaches it.
    void buttonsCallTheirOperation_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("selectionOperation");   // reports itself with the selection
        QTest::addColumn<QString>("listed");            // the folder listed after the click
        QTest::addColumn<bool>("icons");
        for (const char *name : {"goUpload", "goCreateNewFolder", "downloadAction", "previewAction", "deleteAction"})
            QTest::newRow(name) << QString::fromLatin1(name) << true << QString() << false;
        // The link the window creates shows in the folder once it is reloaded.
        QTest::newRow("shareLinkAction") << "shareLinkAction" << true << "/Bar" << false;
        QTest::newRow("refresh") << "goSync" << false << "/Bar" << false;
        QTest::newRow("back") << "goBack" << false << "/" << false;
        QTest::newRow("forward") << "goForword" << false << "/Bar/Sub" << false;
        QTest::newRow("icons") << "iconView" << false << QString() << true;
        QTest::newRow("list") << "listView" << false << QString() << false;
    }

    void buttonsCallTheirOperation()
    {
        QFETCH(QString, button);
        QFETCH(bool, selectionOperation);
        QFETCH(QString, listed);
        QFETCH(bool, icons);
        m_fixture.service.makeFolder(User, QStringLiteral("self"), QStringLiteral("/Bar/Sub"));
        m_fixture.service.putFile(User, QStringLiteral("self"), QStringLiteral("/Bar/a.txt"), "a");
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(QStringLiteral("self"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // In /Bar with /Bar/Sub ahead, a.txt selected, every button enabled.
        window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("Bar")));
        QVERIFY(m_fixture.settle());
        window->openFileOrDirectoryByDoubleClick(shownEntry(QStringLiteral("Sub")));
        QVERIFY(m_fixture.settle());
        window->goNextOrPreviewsFolderPath(0);
        QVERIFY(m_fixture.settle());
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt"))}));
        QCOMPARE(window->toolbarState(), ToolbarState());
        if (button == QLatin1String("listView"))
            window->goChangeListOrIcon(1);
        auto *tool = window->findChild<QToolButton *>(button);
        QVERIFY(tool);
        QVERIFY(tool->isEnabled());
        m_fixture.service.clearRequests();
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        // A question the click asks is cancelled: what is tested is that the click reaches its operation.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            return int(request.buttons.size()) - 1;
        });
        auto answerYes = qScopeGuard([this] {
            AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
                m_fixture.alerts << request;
                return 0;
            });
        });

        tool->click();
        QVERIFY(m_fixture.settle());
        const QList<QList<QVariant>> calls = fileOperations(operations);
        if (selectionOperation) {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().first().toString(), button);
            const QList<Entry> entries = calls.first().at(1).value<QList<Entry>>();
            QCOMPARE(entries.size(), 1);
            QCOMPARE(MainEntryModel::nameOf(entries.first()), QStringLiteral("a.txt"));
        } else {
            QCOMPARE(calls.size(), 0);
        }
        // A reload may come only after the service has answered more than one request.
        if (!listed.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.listedPaths().isEmpty(), 15000);
            QVERIFY(m_fixture.settle());
        }
        QCOMPARE(m_fixture.listedPaths(), listed.isEmpty() ? QStringList() : QStringList{listed});
        QCOMPARE(window->isIconVisible(), icons);
        QCOMPARE(window->isListVisible(), !icons);
    }

    // The administrator's toolbar at the company root: the session's user
    // record decides, as the server sent it.
    void administratorAtTheCompanyRoot_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<ToolbarState>("expected");
        QTest::newRow("administrator") << "4" << ToolbarState();
        ToolbarState member;
        member.upload = member.createFolder = member.remove = false;
        QTest::newRow("member") << "0" << member;
    }

    void administratorAtTheCompanyRoot()
    {
        QFETCH(QString, role);
        QFETCH(ToolbarState, expected);
        NDUserSession *session = NDUserSession::shareUserSession();
        std::optional<NDUserInfo> user = session->firstGetUserinfo();
        QVERIFY(user);
        user->role = role;
        session->setFirstGetUserinfo(user);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QCOMPARE(window->currentSpaceType(), int(MainWindowController::Company));
        QCOMPARE(window->entry()->path.toText(), QStringLiteral("/"));
        QCOMPARE(window->toolbarState(), expected);
        // Nothing is selected yet: the lock has nothing to act on.
        auto *lock = window->findChild<QToolButton *>(QStringLiteral("goLock"));
        QVERIFY(lock && !lock->isEnabled());
    }

    // The sync-folder panel's menu is told from the others by its title.
    void theSyncFolderMenuCreatesASyncFolder()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        QMenu menu(QStringLiteral("syncFolderMenu"));
        window->menuWillOpen(&menu);
        const QList<QList<QVariant>> calls = fileOperations(operations);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().first().toString(), QStringLiteral("onSingleClickedCreateSyncFolder"));
        QVERIFY(menu.actions().isEmpty());
    }
};

NIMBRA_TEST(tst_MainWindowToolbar)
#include "tst_MainWindowToolbar.moc"
