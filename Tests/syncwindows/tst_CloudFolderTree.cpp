/*
 * Opens the create window against the local service and checks which spaces its tree shows, which
 * folder it holds as chosen, and what a refused listing leaves behind. One session serves all the
 * tests, and the two helpers rewrite its user record, so a quota or role set by one test lasts
 * into the next. Each test therefore sets the quota before it makes a window. The folders /A/Inner
 * and /B, made once at the start, are the ones selected later.
 */
#include "CreateSyncTestSupport.h"
#include "NDHttpClient.h"
#include "TestRegistry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

using namespace SyncWindowsTest;

// The cloud folder tree as the create window uses it: the user's spaces at
// the root, one tree per window, listed as the user opens folders.
class tst_CloudFolderTree : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Session> m_session;

    // Changes one field of a copy and writes the whole record back, so the user's other fields
    // keep their values.
    static void setLocalQuota(const QString &value)
    {
        NDUserInfo user = NDUserSession::shareUserSession()->getLoginUserInfo().value_or(NDUserInfo());
        user.use_local_quota = value;
        NDUserSession::shareUserSession()->setLoginUserinfo(user);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<Session>();
        QVERIFY(m_session->start());
        m_session->service().makeFolder(Alice, QStringLiteral("ent"), QStringLiteral("/A/Inner"));
        m_session->service().makeFolder(Alice, QStringLiteral("ent"), QStringLiteral("/B"));
    }

    void cleanupTestCase() { m_session.reset(); }

    // The order of the spaces counts too, as whole lists are compared: "0" drops "self" and
    // "share_out" and leaves "ent" before "share_in".
    void rootsFollowPersonalStorage_data()
    {
        QTest::addColumn<QString>("useLocalQuota");
        QTest::addColumn<QStringList>("spaces");
        QTest::newRow("personal storage") << "1" << QStringList{"ent", "self", "share_out", "share_in"};
        QTest::newRow("none") << "0" << QStringList{"ent", "share_in"};
    }

    void rootsFollowPersonalStorage()
    {
        QFETCH(QString, useLocalQuota);
        QFETCH(QStringList, spaces);
        setLocalQuota(useLocalQuota);
        CreateSyncFolderWindowController window;
        window.setSyncFolderType(2);
        window.show();
        const Tree tree{&window};
        QVERIFY(tree.rootsLoaded());
        QCOMPARE(tree.rootSpaces(), spaces);
    }

    // Two windows open at once: each lists and chooses in its own tree only.
    void windowsKeepTheirOwnTrees()
    {
        // The last row of the test above leaves the quota at "0", so it is set again here.
        setLocalQuota(QStringLiteral("1"));
        CreateSyncFolderWindowController first;
        first.setSyncFolderType(2);
        first.show();
        CreateSyncFolderWindowController second;
        second.setSyncFolderType(2);
        second.show();
        const Tree firstTree{&first};
        const Tree secondTree{&second};

        // Only the first window is used before the checks on the second, so an expanded root, a
        // child row or a chosen entry there would have leaked across.
        QVERIFY(firstTree.select(QStringLiteral("ent:/A/Inner")));
        QVERIFY(secondTree.rootsLoaded());
        QVERIFY(!second.syncOutlineView()->isExpanded(secondTree.root(QStringLiteral("ent"))));
        QCOMPARE(second.dataSource()->rowCount(secondTree.root(QStringLiteral("ent"))), 0);
        QVERIFY(!second.syncFolderEntry());

        QVERIFY(secondTree.select(QStringLiteral("ent:/B")));
        QCOMPARE(first.syncFolderEntry()->path.toText(), QStringLiteral("/A/Inner"));
        QCOMPARE(second.syncFolderEntry()->path.toText(), QStringLiteral("/B"));
        QVERIFY(first.syncOutlineView()->isExpanded(firstTree.root(QStringLiteral("ent"))));
    }

    // In mode 2 the private root is asked for afresh; while that answer is
    // out nothing is chosen, and a failed answer leaves nothing chosen.
    void privateRootIsListedAfresh()
    {
        setLocalQuota(QStringLiteral("1"));
        setRole(QStringLiteral("admin"));
        CreateSyncFolderWindowController window;
        window.setSyncFolderType(2);
        window.show();
        const Tree tree{&window};
        QVERIFY(tree.rootsLoaded());
        // Forgets the requests made while the roots loaded, so the one found below must come from
        // selecting the private root.
        m_session->service().clearRequests();
        QVERIFY(tree.select(QStringLiteral("self:/")));
        QVERIFY(!window.syncFolderEntry());
        QVERIFY(QTest::qWaitFor([&] { return window.syncFolderEntry().has_value(); }, 10000));
        QCOMPARE(window.syncFolderEntry()->path_type.toText(), QStringLiteral("self"));
        QVERIFY(!m_session->service().requests(QStringLiteral("/v2/metadata/databox")).isEmpty());

        // Moves the selection away, so that selecting the private root again is a change.
        QVERIFY(tree.select(QStringLiteral("ent:/B")));
        Fault refused;
        refused.status = 500;
        refused.body = QByteArrayLiteral(R"({"type":"error","code":"down","message":"down"})");
        m_session->service().addFault(QStringLiteral("/v2/metadata/databox"), refused);
        QVERIFY(tree.select(QStringLiteral("self:/")));
        // The entry is empty both before and after a refusal, so there is no value to wait for.
        // Waiting until no reply is left and no answer is being read makes sure the refusal has
        // been handled.
        QVERIFY(QTest::qWaitFor(
            [] {
                return NDHttpClient::networkAccessManager()->findChildren<QNetworkReply *>().isEmpty()
                       && NDHttpClient::answersBeingRead() == 0;
            },
            10000));
        // Undone before the last checks, because a failed check returns at once and would leave
        // the fault and the role to later tests.
        m_session->service().clearFaults();
        setRole(QStringLiteral("0"));
        QVERIFY(!window.syncFolderEntry());
        QVERIFY(!window.creatSyncFolderButton()->isEnabled());
    }

private:
    static void setRole(const QString &role)
    {
        NDUserInfo user = NDUserSession::shareUserSession()->getLoginUserInfo().value_or(NDUserInfo());
        user.role = role;
        NDUserSession::shareUserSession()->setFirstGetUserinfo(user);
    }
};

NIMBRA_TEST(tst_CloudFolderTree)

#include "tst_CloudFolderTree.moc"
