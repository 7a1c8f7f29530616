/*
 * Runs a lazily loaded folder tree, shown in a real QTreeView, against a local HTTP service, then
 * checks two small popovers. One service and one signed-in user are set up for the whole class,
 * while the user record, faults and request log are reset before each test. A test builds a
 * Picker, loads the roots, then expands rows; each expansion sends a listing request whose answer
 * arrives later through the event loop. Tests therefore wait on signals or on an idle network
 * before reading rows. Faults must be added before the expansion they are meant to hit.
 */
#include "CalenderViewController.h"
#include "DataSource.h"
#include "LocalServiceHarness.h"
#include "NDHttpClient.h"
#include "NDUserSession.h"
#include "TaskPopoverViewController.h"
#include "TestRegistry.h"

#include "../session/SignInTestSupport.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

// The service path that lists the Projects folder, used both to count requests and to attach
// delays to them.
const QString ProjectsListing = QStringLiteral("/v2/metadata/databox/Projects");

// Writes the same record into both user slots of the shared session. Tests that need another role
// or quota call this before building their Picker, so the roots are loaded under the new values.
void setUser(const QString &role, const QString &useLocalQuota)
{
    NDUserInfo user;
    user.role = role;
    user.use_local_quota = useLocalQuota;
    NDUserSession::shareUserSession()->setLoginUserinfo(user);
    NDUserSession::shareUserSession()->setFirstGetUserinfo(user);
}

// Every answer that was asked for has been handled on this thread.
bool networkIdle()
{
    // Polls while running the event loop, so pending answers can be delivered during the wait.
    // Gives false if the network is still busy after ten seconds, and returns at once if nothing
    // was sent.
    return QTest::qWaitFor(
        [] {
            // Both halves are needed: a reply may already be gone from the manager while its
            // answer is still counted as being read.
            return NDHttpClient::networkAccessManager()->findChildren<QNetworkReply *>().isEmpty()
                   && NDHttpClient::answersBeingRead() == 0;
        }, 10000);
}

// One picker: the data source showing its tree in a view of its own.
struct Picker
{
    // Members are destroyed in reverse order, so the source goes first, while the view it was
    // given as a raw pointer still exists.
    std::unique_ptr<QTreeView> view = std::make_unique<QTreeView>();
    std::unique_ptr<DataSource> source = std::make_unique<DataSource>();

    Picker()
    {
        view->resize(520, 360);
        source->setOutlineView(view.get());
    }

    bool load()
    {
        // The spy has to exist before the reload starts. The wait counts only signals that arrive
        // after it begins, so this relies on the roots being reported from the event loop and not
        // from inside reloadRoots().
        QSignalSpy loaded(source.get(), &DataSource::rootsLoaded);
        source->reloadRoots();
        return loaded.wait(10000);
    }

    // Looks a root up by its space, not by its displayed text. The first match wins, and a space
    // without a row gives an invalid index.
    QModelIndex root(const QString &space) const
    {
        for (int row = 0; row < source->rowCount(); ++row) {
            const QModelIndex index = source->index(row, 0);
            if (source->itemForIndex(index)->path_type() == space)
                return index;
        }
        return QModelIndex();
    }

    // Sees only rows that are already loaded, so the parent must have been opened first. An
    // invalid parent stands for the top level, which makes the search run over the roots.
    QModelIndex child(const QModelIndex &parent, const QString &name) const
    {
        for (int row = 0; row < source->rowCount(parent); ++row) {
            const QModelIndex index = source->index(row, 0, parent);
            if (index.data().toString() == name)
                return index;
        }
        return QModelIndex();
    }

    QStringList names(const QModelIndex &parent) const
    {
        QStringList list;
        for (int row = 0; row < source->rowCount(parent); ++row)
            list << source->index(row, 0, parent).data().toString();
        return list;
    }

    // Expands the row and waits for its listing to be applied.
    bool open(const QModelIndex &index)
    {
        // The second signal argument tells whether the listing succeeded, so false means either a
        // failed listing or no answer in ten seconds. The row must be closed beforehand: expanding
        // an open row is no new expansion for the view, and the wait would run out.
        QSignalSpy listed(source.get(), &DataSource::childrenListed);
        view->expand(index);
        return listed.wait(10000) && listed.first().at(1).toBool();
    }

    // "ent:/Projects" and the like: the row, opening the rows above it.
    QModelIndex find(const QString &where)
    {
        // For "ent:/Projects/Alpha" the root is "ent" and the names are Projects and Alpha. For
        // "self:/" no names are left after skipping empty parts, so the root itself is returned.
        const QStringList parts = where.split(QLatin1Char(':'));
        QModelIndex index = root(parts.first());
        const QStringList names = parts.last().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            // Validity is tested first because the row count of an invalid index is that of the
            // roots. Rows that already have children are not opened again, and the row finally
            // returned is left unopened.
            if (!index.isValid() || (source->rowCount(index) == 0 && !open(index)))
                return QModelIndex();
            index = child(index, name);
        }
        return index;
    }
};

} // namespace

// The folder picker's tree against the local service, and the two popovers.
class tst_FolderPicker : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;

private Q_SLOTS:
    void initTestCase()
    {
        // A request an earlier class left in flight went to that class's
        // service, now gone: it is not this class's to wait for.
        for (QNetworkReply *reply : NDHttpClient::networkAccessManager()->findChildren<QNetworkReply *>())
            reply->abort();
        // Must come before the host is switched, so that aborted replies are fully handled and
        // cannot disturb the counts and waits of the tests below.
        QVERIFY(networkIdle());
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(SessionTest::Fixture::useHost(m_service->baseUrl()));

        m_service->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        const LocalServiceHarness::SignIn session = m_service->signIn(QStringLiteral("alice"));
        // The requests sent by the pickers rely on the shared session, so the id and token from
        // the sign-in are stored there before any tree is loaded.
        NDUserSession::shareUserSession()->setSessionid(session.sessionId);
        NDUserSession::shareUserSession()->setCsrfString(session.csrf);

        const QString alice = QStringLiteral("alice");
        const QString ent = QStringLiteral("ent");
        // Parents are made before their children. The tests compare exact names, so adding a
        // folder here changes the expected lists in several of them.
        m_service->makeFolder(alice, ent, QStringLiteral("/Projects"));
        m_service->makeFolder(alice, ent, QStringLiteral("/Projects/Alpha"));
        m_service->makeFolder(alice, ent, QStringLiteral("/Projects/Beta"));
        // A file among the folders, there to show that listings in the tree leave it out.
        m_service->putFile(alice, ent, QStringLiteral("/Projects/readme.txt"), "notes");
        m_service->makeFolder(alice, ent, QStringLiteral("/Docs"));
        m_service->makeFolder(alice, ent, QStringLiteral("/Docs/Old"));
        m_service->makeFolder(alice, QStringLiteral("self"), QStringLiteral("/Mine"));
    }

    void init()
    {
        // The default is role "0" with quota "1", which gives all four roots.
        setUser(QStringLiteral("0"), QStringLiteral("1"));
        // Some faults are added without a limit on how often they apply, so they would carry over
        // into the next test if not cleared. The log is emptied so that request counts start from
        // zero.
        m_service->clearFaults();
        m_service->clearRequests();
    }

    void cleanupTestCase()
    {
        // The session object is shared by the whole process, so the user, id and token are removed
        // for whichever class runs next.
        NDUserSession::shareUserSession()->setLoginUserinfo(std::nullopt);
        NDUserSession::shareUserSession()->setFirstGetUserinfo(std::nullopt);
        NDUserSession::shareUserSession()->setSessionid(QString());
        NDUserSession::shareUserSession()->setCsrfString(QString());
    }

    void rootsFollowTheLocalQuota_data()
    {
        QTest::addColumn<QString>("useLocalQuota");
        QTest::addColumn<QStringList>("spaces");
        const QStringList all{"ent", "self", "share_out", "share_in"};
        // Only "1" brings the "self" and "share_out" roots; an empty value behaves like "0". The
        // order of the lists matters, as it is compared with the order of the rows.
        QTest::newRow("personal storage") << "1" << all;
        QTest::newRow("none") << "0" << QStringList{"ent", "share_in"};
        QTest::newRow("unset") << "" << QStringList{"ent", "share_in"};
    }

    void rootsFollowTheLocalQuota()
    {
        QFETCH(QString, useLocalQuota);
        QFETCH(QStringList, spaces);
        setUser(QStringLiteral("0"), useLocalQuota);
        Picker picker;
        QVERIFY(picker.load());
        QStringList shown;
        for (int row = 0; row < picker.source->rowCount(); ++row) {
            const FileSystemItem *root = picker.source->itemForIndex(picker.source->index(row, 0));
            QCOMPARE(root->fullPath(), QStringLiteral("/"));
            shown << root->path_type();
        }
        QCOMPARE(shown, spaces);
        // One listing request per visible root: four with quota "1", two otherwise. Spaces that
        // are not shown must not be asked for.
        QCOMPARE(m_service->requests(QStringLiteral("/v2/metadata/databox")).size(), spaces.size());
    }

    void choosableFolders_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("selectable");
        // The space roots are where the roles differ: role "4" may choose the "ent" root and role
        // "0" may not. The two share roots are refused for both, while "self" and ordinary folders
        // are open to role "0".
        QTest::newRow("member, own space") << "0" << "self:/" << true;
        QTest::newRow("member, company space") << "0" << "ent:/" << false;
        QTest::newRow("member, shares out") << "0" << "share_out:/" << false;
        QTest::newRow("member, shares in") << "0" << "share_in:/" << false;
        QTest::newRow("member, company folder") << "0" << "ent:/Projects" << true;
        QTest::newRow("member, folder in a folder") << "0" << "ent:/Projects/Alpha" << true;
        QTest::newRow("member, own folder") << "0" << "self:/Mine" << true;
        QTest::newRow("administrator, company space") << "4" << "ent:/" << true;
        QTest::newRow("administrator, shares out") << "4" << "share_out:/" << false;
        QTest::newRow("administrator, shares in") << "4" << "share_in:/" << false;
    }

    void choosableFolders()
    {
        QFETCH(QString, role);
        QFETCH(QString, row);
        QFETCH(bool, selectable);
        setUser(role, QStringLiteral("1"));
        Picker picker;
        QVERIFY(picker.load());
        const QModelIndex index = picker.find(row);
        QVERIFY(index.isValid());
        // The flag is masked out and turned into a bool so that it compares with the expected
        // value whatever other flags the row has.
        QCOMPARE(bool(picker.source->flags(index) & Qt::ItemIsSelectable), selectable);

        // What the view lets the user pick follows the same rule.
        picker.view->selectionModel()->clear();
        picker.view->setCurrentIndex(index);
        QCOMPARE(picker.view->selectionModel()->isSelected(index), selectable);
    }

    void filesAreNotChoosableRows()
    {
        Picker picker;
        QVERIFY(picker.load());
        QVERIFY(picker.open(picker.root(QStringLiteral("ent"))));
        const QModelIndex projects = picker.child(picker.root(QStringLiteral("ent")), QStringLiteral("Projects"));
        QVERIFY(picker.open(projects));
        // The folder also holds readme.txt on the service, so the exact comparison proves that
        // files get no row.
        QCOMPARE(picker.names(projects), QStringList({"Alpha", "Beta"}));
        QCOMPARE(picker.source->data(projects, DataSource::FullPathRole).toString(), QStringLiteral("/Projects"));
        QCOMPARE(picker.source->data(picker.child(projects, QStringLiteral("Beta")), DataSource::FullPathRole).toString(),
                 QStringLiteral("/Projects/Beta"));

        // As a file has no row to test, an entry is built by hand and passed straight to the
        // privilege check, which must refuse it.
        Entry file;
        file.isDir = NDScalar::boolean(false);
        file.path = QStringLiteral("/Projects/readme.txt");
        file.path_type = QStringLiteral("ent");
        QVERIFY(!DataSource::handlePrivilegeWithEntry(file));
    }

    // The column stays 416 points beyond the deepest open row's indicator.
    void columnWidthFollowsExpansion()
    {
        Picker picker;
        // A fixed indentation makes the expected widths exact: an open root adds nothing, giving
        // 416, and an open folder one level down adds 40, giving 456.
        picker.view->setIndentation(40);
        QVERIFY(picker.load());
        QCOMPARE(picker.view->columnWidth(0), 416);
        const QModelIndex ent = picker.root(QStringLiteral("ent"));
        QVERIFY(picker.open(ent));
        QCOMPARE(picker.view->columnWidth(0), 416);
        const QModelIndex projects = picker.child(ent, QStringLiteral("Projects"));
        QVERIFY(picker.open(projects));
        QCOMPARE(picker.view->columnWidth(0), 456);
        QCOMPARE(picker.source->expandItems().size(), 2);
        // The folder opened last, here also the deepest, stands at the front of the list.
        QCOMPARE(picker.source->expandItems().first(), picker.source->itemForIndex(projects));

        picker.view->collapse(projects);
        QCOMPARE(picker.view->columnWidth(0), 416);
        QCOMPARE(picker.source->expandItems().size(), 1);

        // Collapsing a space forgets what was open below it.
        QVERIFY(picker.open(projects));
        QCOMPARE(picker.view->columnWidth(0), 456);
        // Projects is still expanded when its parent closes. Both entries must go, or the width
        // would stay at 456 for a row that can no longer be seen.
        picker.view->collapse(ent);
        QVERIFY(picker.source->expandItems().isEmpty());
        QCOMPARE(picker.view->columnWidth(0), 416);
    }

    void reopeningListsOnce()
    {
        Picker picker;
        QVERIFY(picker.load());
        const QModelIndex ent = picker.root(QStringLiteral("ent"));
        QVERIFY(picker.open(ent));
        const QModelIndex projects = picker.child(ent, QStringLiteral("Projects"));
        QVERIFY(picker.open(projects));
        QCOMPARE(m_service->requests(ProjectsListing).size(), 1);

        picker.view->collapse(projects);
        QVERIFY(picker.open(projects));
        QVERIFY(networkIdle());
        // Each new expansion asks the service again, even for a folder whose rows were loaded
        // before, and the fresh answer must not add the rows twice.
        QCOMPARE(m_service->requests(ProjectsListing).size(), 2);
        QCOMPARE(picker.names(projects), QStringList({"Alpha", "Beta"}));

        // An answer for an expansion that was closed and reopened before it
        // came is dropped: only the latest one is applied.
        Fault slow;
        slow.delayMs = 400;
        // Limited to one request, so that of the two expansions below one answer is held back for
        // 400 ms while the other is not, and they can arrive out of order.
        slow.times = 1;
        m_service->addFault(ProjectsListing, slow);
        picker.view->collapse(projects);
        QSignalSpy listed(picker.source.get(), &DataSource::childrenListed);
        picker.view->expand(projects);
        picker.view->collapse(projects);
        picker.view->expand(projects);
        QVERIFY(networkIdle());
        // Two requests from before plus two from the quick reopening. Both are sent, yet only one
        // may be reported as listed.
        QCOMPARE(m_service->requests(ProjectsListing).size(), 4);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(picker.names(projects), QStringList({"Alpha", "Beta"}));
    }

    void failedListingIsRetriedOnNextExpansion()
    {
        Picker picker;
        QVERIFY(picker.load());
        const QModelIndex ent = picker.root(QStringLiteral("ent"));
        QVERIFY(picker.open(ent));
        const QModelIndex docs = picker.child(ent, QStringLiteral("Docs"));
        Fault broken;
        broken.status = 500;
        broken.times = 1;
        m_service->addFault(QStringLiteral("/v2/metadata/databox/Docs"), broken);
        // The error answer is still reported, with a false success flag, and the item keeps its
        // first-load state so the folder does not pass for an empty one.
        QVERIFY(!picker.open(docs));
        QCOMPARE(picker.source->rowCount(docs), 0);
        QVERIFY(picker.source->itemForIndex(docs)->isFirstLoad());

        // The row stays expanded after the failure, so it has to be closed before another
        // expansion can trigger the retry. The fault was good for one request, so this one
        // succeeds.
        picker.view->collapse(docs);
        QVERIFY(picker.open(docs));
        QCOMPARE(picker.names(docs), QStringList({"Old"}));
    }

    void slowListingLeavesTheMainThreadFree()
    {
        Picker picker;
        QVERIFY(picker.load());
        const QModelIndex ent = picker.root(QStringLiteral("ent"));
        QVERIFY(picker.open(ent));
        const QModelIndex projects = picker.child(ent, QStringLiteral("Projects"));
        Fault slow;
        // Longer than the one-second limit of the timer check below, so the listing is still under
        // way while the thread is tested.
        slow.delayMs = 1500;
        m_service->addFault(ProjectsListing, slow);

        QSignalSpy listed(picker.source.get(), &DataSource::childrenListed);
        picker.view->expand(projects);
        FileSystemItem *item = picker.source->itemForIndex(projects);
        QVERIFY(item->isListing());
        QCOMPARE(picker.source->rowCount(projects), 0);
        bool timerRan = false;
        // A zero timer fires only when the event loop gets to run, so a blocking wait inside
        // expand() or the data calls would keep it from firing in time.
        QTimer::singleShot(0, [&timerRan] { timerRan = true; });
        QVERIFY(QTest::qWaitFor([&timerRan] { return timerRan; }, 1000));
        picker.view->grab();   // painting asks for the rows: it must not wait for them
        // Still listing after the paint, which shows that the grab neither waited for the answer
        // nor finished the listing.
        QVERIFY(item->isListing());
        QVERIFY(listed.isEmpty());

        QVERIFY(listed.wait(10000));
        QCOMPARE(picker.names(projects), QStringList({"Alpha", "Beta"}));
    }

    void picksKeepTheirOwnTrees()
    {
        // Held by pointer so that this picker can be destroyed in the middle of a listing further
        // down.
        auto first = std::make_unique<Picker>();
        QVERIFY(first->load());
        const QModelIndex ent = first->root(QStringLiteral("ent"));
        QVERIFY(first->open(ent));
        const QModelIndex projects = first->child(ent, QStringLiteral("Projects"));
        QVERIFY(first->open(projects));

        // A second picker builds its own tree and leaves the first one's alone.
        Picker second;
        QVERIFY(second.load());
        const QModelIndex secondEnt = second.root(QStringLiteral("ent"));
        QVERIFY(second.source->itemForIndex(secondEnt) != first->source->itemForIndex(ent));
        // The same space is open in the first picker but has no rows here, so neither loaded
        // children nor expansion state is shared.
        QCOMPARE(second.source->rowCount(secondEnt), 0);
        QCOMPARE(first->names(projects), QStringList({"Alpha", "Beta"}));
        QCOMPARE(first->source->expandItems().size(), 2);

        // A picker closed while its listing is under way drops the answer.
        Fault slow;
        slow.delayMs = 300;
        slow.times = 1;
        m_service->addFault(QStringLiteral("/v2/metadata/databox/Docs"), slow);
        first->view->expand(first->child(ent, QStringLiteral("Docs")));
        // Destroys the source and view while the delayed answer is pending. The idle wait that
        // follows runs the event loop until that answer has come in or been given up, so a late
        // delivery would show itself here.
        first.reset();
        QVERIFY(networkIdle());

        QVERIFY(second.open(secondEnt));
        QCOMPARE(second.names(secondEnt), QStringList({"Docs", "Projects"}));
    }

    void rootRefresh_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("spaces");
        const QStringList before{"ent", "share_in"};
        // Quota "0" gives two roots, so places 0 and 1 replace, place 2 equals the count and
        // appends, and anything outside that range leaves the list as it was.
        QTest::newRow("replaces a root") << 0 << true << "/Docs" << QStringList{"ent", "share_in"};
        QTest::newRow("after the last appends") << 2 << true << "/Docs" << QStringList{"ent", "share_in", "ent"};
        QTest::newRow("beyond that is ignored") << 3 << true << "/Docs" << before;
        QTest::newRow("negative is ignored") << -1 << true << "/Docs" << before;
        QTest::newRow("without a handler") << 0 << false << "/Docs" << before;
        // This folder is never made on the service, so the listing fails and the existing root
        // must stay.
        QTest::newRow("failed listing") << 0 << true << "/Missing" << before;
    }

    void rootRefresh()
    {
        QFETCH(int, place);
        QFETCH(bool, handled);
        QFETCH(QString, path);
        QFETCH(QStringList, spaces);
        setUser(QStringLiteral("0"), QStringLiteral("0"));
        Picker picker;
        QVERIFY(picker.load());
        QList<QString> handedOver;
        if (handled)
            picker.source->setCheckSelectItem([&](const Entry &entry) { handedOver << entry.path.toText(); });

        Entry docs;
        docs.path = path;
        docs.path_type = QStringLiteral("ent");
        docs.isDir = NDScalar::boolean(true);
        picker.source->checkCurrentEntry(docs, place);
        // Waits for the network and not for a signal, because the cases that are ignored need not
        // send or report anything.
        QVERIFY(networkIdle());

        QStringList shown;
        for (int row = 0; row < picker.source->rowCount(); ++row)
            shown << picker.source->itemForIndex(picker.source->index(row, 0))->path_type();
        QCOMPARE(shown, spaces);
        // Repeats the rule from the data rows: a handler is set, the listing succeeds and the
        // place is between 0 and the root count of 2. The handler call and the stored selection
        // must then happen together or not at all.
        const bool changed = handled && path == QLatin1String("/Docs") && place >= 0 && place <= 2;
        QCOMPARE(handedOver.size(), changed ? 1 : 0);
        QCOMPARE(picker.source->selectItemEntry().has_value(), changed);
        if (changed) {
            const FileSystemItem *root = picker.source->itemForIndex(picker.source->index(place, 0));
            // The new root carries the entry for /Docs but still reports "/" as its full path,
            // like the other roots.
            QCOMPARE(root->mBoxData().path.toText(), QStringLiteral("/Docs"));
            QCOMPARE(root->fullPath(), QStringLiteral("/"));
        }
    }

    void calendarRoundTripsADate()
    {
        CalenderViewController calendar;
        const QDate expiry(2027, 3, 14);
        calendar.setDate(expiry);
        QCOMPARE(calendar.date(), expiry);
        QCOMPARE(calendar.mExperyDatePicker()->selectedDate(), expiry);

        // The user's pick is what the window reads back.
        calendar.mExperyDatePicker()->setSelectedDate(expiry.addDays(10));
        QCOMPARE(calendar.date(), QDate(2027, 3, 24));
    }

    void taskPopoverOpensTheTransferList()
    {
        TaskPopoverViewController popover;
        QTest::mouseClick(popover.mDetailButton(), Qt::LeftButton);   // no action yet: nothing happens
        int opened = 0;
        popover.setTransferListActionBlock([&opened] { ++opened; });
        QTest::mouseClick(popover.mDetailButton(), Qt::LeftButton);
        // Two clicks were made but only the second had an action, so the count is one; it also
        // shows that setting the action does not run it.
        QCOMPARE(opened, 1);
    }
};

NIMBRA_TEST(tst_FolderPicker)
#include "tst_FolderPicker.moc"
