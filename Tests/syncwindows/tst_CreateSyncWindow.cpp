/*
 * Works the create window through its buttons and checks the outcome on both sides: requests and
 * files at the service, and stored folders, queues and local files here. A typical test sets
 * chosenFolders, selects a cloud folder in the tree, clicks the local path button and then the
 * create button, and waits for an alert. The list of chosen folders has to be filled before the
 * path button is clicked. One session serves all the tests, while the stored folders are removed
 * after each one. Tests about rights or odd names skip the tree and hand the window an entry
 * directly.
 */
#include "CreateSyncTestSupport.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskTaskQueue.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

using namespace SyncWindowsTest;

namespace {

const QString Ent = QStringLiteral("ent");
// The path of the new folder follows directly after this route in a recorded request, so its
// length is also where createFolderPaths() cuts.
const QString CreateFolderRoute = QStringLiteral("/v2/fileops/create_folder/databox");

// "~" stands for the test's home folder.
QString home(QString path)
{
    // Replaces each "~" in the path, not just a leading one, so test folder names must not contain
    // that character.
    return path.replace(QLatin1Char('~'), QDir::homePath());
}

// Stores the changed record as both the login record and the first fetched one, so the two agree
// on the role whichever is read.
void setRole(const QString &role)
{
    NDUserInfo user = NDUserSession::shareUserSession()->getLoginUserInfo().value_or(NDUserInfo());
    user.role = role;
    NDUserSession::shareUserSession()->setLoginUserinfo(user);
    NDUserSession::shareUserSession()->setFirstGetUserinfo(user);
}

} // namespace

// Creating a sync folder from a local folder (mode 1) and from a cloud
// folder (mode 2) against the local service with the sync engine running.
class tst_CreateSyncWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Session> m_session;

    // The caller owns the window. A test's local window is destroyed when the test returns, which
    // is before cleanup() removes the stored folders.
    std::unique_ptr<CreateSyncFolderWindowController> openWindow(int mode)
    {
        auto window = std::make_unique<CreateSyncFolderWindowController>();
        window->setSyncFolderType(mode);
        window->show();
        return window;
    }

    // Reduces each recorded request to the folder it asked for:
    // "/v2/fileops/create_folder/databox/A/Proj" becomes "/A/Proj".
    QStringList createFolderPaths() const
    {
        QStringList paths;
        for (const RecordedRequest &request : m_session->service().requests(CreateFolderRoute))
            paths << QString::fromUtf8(request.path).mid(CreateFolderRoute.size());
        return paths;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<Session>();
        QVERIFY(m_session->start());
        m_session->service().makeFolder(Alice, Ent, QStringLiteral("/A"));
        m_session->service().makeFolder(Alice, Ent, QStringLiteral("/Docs"));
        // The content is four bytes long, which is the size cloudFolderIsMadeLocally() waits for.
        m_session->service().putFile(Alice, Ent, QStringLiteral("/Docs/plan.txt"), "plan");
    }

    // Runs after each test and each data row, so a test that expects exactly one stored folder, or
    // none, is not disturbed by the one before.
    void cleanup() { m_session->removeStoredFolders(); }
    void cleanupTestCase() { m_session.reset(); }

    // The local folder is reached through a link and with a trailing "/":
    // the folder is stored under its real path and that path's identity.
    void localFolderBecomesNewCloudFolder()
    {
        const QString real = home(QStringLiteral("~/work/Proj"));
        QVERIFY(QDir().mkpath(real));
        // ~/shortcut points to ~/work, so the chosen ~/shortcut/Proj/ and the real ~/work/Proj are
        // the same folder under two spellings.
        QVERIFY(QFile::link(home(QStringLiteral("~/work")), home(QStringLiteral("~/shortcut"))));
        m_session->chosenFolders = {home(QStringLiteral("~/shortcut/Proj/"))};

        auto window = openWindow(1);
        QVERIFY(Tree{window.get()}.select(QStringLiteral("ent:/A")));
        QVERIFY(window->creatSyncFolderButton()->isEnabled());
        QTest::mouseClick(window->changeLocalPathButton(), Qt::LeftButton);
        QTest::mouseClick(window->creatSyncFolderButton(), Qt::LeftButton);
        QVERIFY(m_session->waitForAlert(QStringLiteral("Create successfully")));

        // One request only, made of the selected cloud folder "/A" and the local folder's name
        // "Proj"; the trailing "/" of the chosen path must not turn that name into an empty one.
        QCOMPARE(createFolderPaths(), QStringList{QStringLiteral("/A/Proj")});
        const QList<SyncDisk> stored = Session::stored();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().diskPath, real);
        QCOMPARE(stored.first().diskId, NDUtil::fileId(real));
        QCOMPARE(stored.first().romteEntry.path.toText(), QStringLiteral("/A/Proj"));
        QVERIFY(!stored.first().romteEntry.neid.toText().isEmpty());
        QVERIFY(!window->isVisible());

        // The test never starts the queue itself, so a running one shows that creating the folder
        // also started it.
        const auto queue = SyncDiskController::sharedSyncDiskController().queueWithSyncDisk(stored.first());
        QVERIFY(queue && queue->isRunning());

        // Written only once the queue is running, so its arrival in the cloud shows that the new
        // folder is really synced and not merely stored.
        const QByteArray content = QByteArrayLiteral("notes for the project");
        QVERIFY(writeFile(real + QStringLiteral("/notes.txt"), content));
        QTRY_COMPARE_WITH_TIMEOUT(m_session->service().fileContent(Alice, Ent, QStringLiteral("/A/Proj/notes.txt")),
                                  std::optional<QByteArray>(content), 60000);
    }

    void cloudFolderIsMadeLocally()
    {
        const QString base = home(QStringLiteral("~/base"));
        QVERIFY(QDir().mkpath(base));
        // In mode 2 the chosen folder is the parent: the cloud folder's own name is added to it,
        // so ~/base with /Docs gives ~/base/Docs.
        m_session->chosenFolders = {base};

        auto window = openWindow(2);
        QVERIFY(Tree{window.get()}.select(QStringLiteral("ent:/Docs")));
        QTest::mouseClick(window->changeLocalPathButton(), Qt::LeftButton);
        QCOMPARE(window->localPathTextField()->text(), base + QStringLiteral("/Docs"));
        QTest::mouseClick(window->creatSyncFolderButton(), Qt::LeftButton);
        QVERIFY(m_session->waitForAlert(QStringLiteral("Create successfully")));

        // The cloud folder is already there in this mode, so no request to create one may go out.
        QVERIFY(createFolderPaths().isEmpty());
        QCOMPARE(Session::stored().size(), 1);
        QCOMPARE(Session::stored().first().diskPath, base + QStringLiteral("/Docs"));
        QVERIFY(QFileInfo(base + QStringLiteral("/Docs")).isDir());
        const auto queue = SyncDiskController::sharedSyncDiskController().queueWithSyncDisk(Session::stored().first());
        QVERIFY(queue && queue->isRunning());

        QFile plan(base + QStringLiteral("/Docs/plan.txt"));
        // Waits for the full size and not just for the file to exist, so that a file still being
        // written is not read below.
        QTRY_VERIFY_WITH_TIMEOUT(plan.exists() && plan.size() == 4, 60000);
        QVERIFY(plan.open(QIODevice::ReadOnly));
        QCOMPARE(plan.readAll(), QByteArrayLiteral("plan"));
    }

    // Every failed create stores nothing, tells the user and leaves the
    // window ready for another try.
    void failedCreateStoresNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("faultRoute");
        QTest::addColumn<QString>("message");

        // An empty route means that the test makes /A/Taken in the cloud beforehand, so that the
        // name is in use. A filled route is refused instead, and the message is then the text the
        // service sends, which is why that row's message is not localized.
        QTest::newRow("cloud folder exists") << "Taken" << QString() << localized(QStringLiteral("Folder has been exist"));
        QTest::newRow("metadata refused") << "NoMeta" << "/v2/metadata/databox/root" << "metadata down";
    }

    void failedCreateStoresNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, faultRoute);
        QFETCH(QString, message);
        if (faultRoute.isEmpty())
            m_session->service().makeFolder(Alice, Ent, QStringLiteral("/A/") + name);
        // The local folder does exist, so the failure can come only from the cloud side.
        const QString local = home(QStringLiteral("~/") + name);
        QVERIFY(QDir().mkpath(local));
        m_session->chosenFolders = {local};

        auto window = openWindow(1);
        QVERIFY(Tree{window.get()}.select(QStringLiteral("ent:/A")));
        QTest::mouseClick(window->changeLocalPathButton(), Qt::LeftButton);
        // Set only now: the tree lists its folders through the same route.
        if (!faultRoute.isEmpty()) {
            Fault refused;
            refused.status = 500;
            // The expected message goes into the error body, so finding it among the alerts shows
            // that the server's own text reached the user.
            refused.body = QJsonDocument(QJsonObject{{"type", "error"}, {"code", "down"}, {"message", message}}).toJson();
            m_session->service().addFault(faultRoute, refused);
        }
        QTest::mouseClick(window->creatSyncFolderButton(), Qt::LeftButton);
        // Looks for the message among all the alerts so far, and a failure prints those that did
        // come, joined by "|".
        QVERIFY2(QTest::qWaitFor([&] { return m_session->alertTexts().contains(message); }, 15000),
                 qPrintable(m_session->alertTexts().join(QLatin1Char('|'))));
        QVERIFY(Session::stored().isEmpty());
        QVERIFY(window->isVisible());
        QVERIFY(window->creatSyncFolderButton()->isEnabled());
    }

    // The local name of a cloud folder comes from the server: a name that is
    // no single local name makes nothing.
    void unusableCloudNameMakesNothing()
    {
        const QString base = home(QStringLiteral("~/names"));
        QVERIFY(QDir().mkpath(base));
        m_session->chosenFolders = {base};
        Entry entry;
        // The last part of this path is "..", which added to ~/names would mean the home folder
        // above it and not a new folder inside.
        entry.path = QStringLiteral("/Docs/..");
        entry.path_type = Ent;
        // 1023 is 0x3ff, the value that the "all rights" row below uses, so missing rights are not
        // what stops this create.
        entry.accessMode = QStringLiteral("1023");
        entry.isDir = NDScalar::boolean(true);
        CreateSyncFolderWindowController window;
        window.setSyncFolderType(2);
        window.setSyncFolderEntry(entry);
        window.show();
        QTest::mouseClick(window.changeLocalPathButton(), Qt::LeftButton);
        QTest::mouseClick(window.creatSyncFolderButton(), Qt::LeftButton);
        QVERIFY(m_session->waitForAlert(QStringLiteral("Please select cloud path")));
        // Nothing may have been made inside the chosen folder, neither a file nor a folder.
        QCOMPARE(QDir(base).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(Session::stored().isEmpty());
    }

    // The label and the buttons are separate results: a row can name a sync direction and still
    // not allow the create. Neighbouring rows mostly differ in one or two columns, which shows
    // what decides the outcome.
    void rights_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("access");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("all rights") << 1 << 0x3ff << "ent" << "/A" << "0" << "BothWay" << true;
        // The same access value 0x4 is refused here and allowed in the next row: mode 1 has to
        // create a folder in the cloud, while mode 2 uses one that exists.
        QTest::newRow("download, no folder creation, mode 1") << 1 << 0x4 << "ent" << "/A" << "0" << "Sync_Download" << false;
        QTest::newRow("download, mode 2") << 2 << 0x4 << "ent" << "/A" << "0" << "Sync_Download" << true;
        // 0x22 is 0x20 and 0x2 together.
        QTest::newRow("upload, mode 2") << 2 << 0x22 << "ent" << "/A" << "0" << "Sync_Upload" << true;
        QTest::newRow("preview only") << 2 << 0x1 << "ent" << "/A" << "0" << "No permission" << false;
        QTest::newRow("company root, mode 1") << 1 << 0x3ff << "ent" << "/" << "0" << "BothWay" << true;
        QTest::newRow("private root, mode 1") << 1 << 0x3ff << "self" << "/" << "0" << "BothWay" << true;
        QTest::newRow("received shares root, mode 1") << 1 << 0x3ff << "share_in" << "/" << "0" << "No permission" << false;
        // The role comes in two forms, the word "admin" here and a number as text in the last row,
        // where "4" carries the admin bit. Both open a root that role "0" is refused.
        QTest::newRow("received shares root, admin") << 1 << 0x3ff << "share_in" << "/" << "admin" << "BothWay" << true;
        QTest::newRow("company root, mode 2") << 2 << 0x3ff << "ent" << "/" << "0" << "No permission" << false;
        QTest::newRow("company root, mode 2, admin bit") << 2 << 0x3ff << "ent" << "/" << "4" << "BothWay" << true;
    }

    void rights()
    {
        QFETCH(int, mode);
        QFETCH(int, access);
        QFETCH(QString, space);
        QFETCH(QString, path);
        QFETCH(QString, role);
        QFETCH(QString, label);
        QFETCH(bool, allowed);
        // Set before the window exists, so that the window works out the rights with this role
        // from the start.
        setRole(role);
        Entry entry;
        entry.path = path;
        entry.path_type = space;
        // The entry takes the value as decimal text, so 0x22 arrives as "34".
        entry.accessMode = QString::number(access);
        entry.isDir = NDScalar::boolean(true);
        CreateSyncFolderWindowController window;
        window.setSyncFolderType(mode);
        window.setSyncFolderEntry(entry);
        window.loadWindow();
        // Put back before the comparisons, because a failed one returns at once and would leave
        // the role to the next row. The label and buttons must therefore be settled by the end of
        // loadWindow().
        setRole(QStringLiteral("0"));
        QCOMPARE(window.permissionLabel()->text(), localized(label));
        QCOMPARE(window.creatSyncFolderButton()->isEnabled(), allowed);
        QCOMPARE(window.advancedSettingsButton()->isEnabled(), allowed);
    }

    // Settings reach the window only from the sheet it opened; a manual
    // folder is stored but not started.
    void settingsComeFromItsOwnSheet()
    {
        const QString local = home(QStringLiteral("~/Manual"));
        QVERIFY(QDir().mkpath(local));
        m_session->chosenFolders = {local};
        auto window = openWindow(1);
        QVERIFY(Tree{window.get()}.select(QStringLiteral("ent:/A")));
        QTest::mouseClick(window->changeLocalPathButton(), Qt::LeftButton);

        // A sheet confirmed for another folder changes nothing here.
        SyncDisk other;
        other.diskId = QStringLiteral("other");
        // Differs from the window's own type, which is both ways, so a setting taken over by
        // mistake would show in the comparison below.
        other.syncType = SyncDiskTypeDownloadOnly;
        other.isAutoSync = true;
        NotificationCenter::defaultCenter().post(QStringLiteral("SyncDiskTypeNotification"),
                                                 QVariantMap{{QStringLiteral("syncDisk"), QVariant::fromValue(other)}});
        QCOMPARE(window->currentCreateSyncSisk().syncType, int(SyncDiskTypeBothWays));

        QTest::mouseClick(window->advancedSettingsButton(), Qt::LeftButton);
        // The sheet is looked up among the application's top-level widgets. Hidden ones are passed
        // over, and exactly one visible sheet must be left.
        QList<SettingSyncFolderWindowController *> sheets;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *sheet = qobject_cast<SettingSyncFolderWindowController *>(widget); sheet && sheet->isVisible())
                sheets << sheet;
        }
        QCOMPARE(sheets.size(), 1);
        SettingSyncFolderWindowController *sheet = sheets.first();
        // The sheet has to work on the folder selected in this window, so its entry is the cloud
        // folder /A.
        QCOMPARE(sheet->syncDisk()->romteEntry.path.toText(), QStringLiteral("/A"));
        sheet->onlyUploadRadio()->click();
        sheet->manualSyncRadio()->click();
        sheet->isFilterFileCheckButton()->setChecked(true);
        sheet->filterTextField()->setText(QStringLiteral(".tmp;.log"));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        // Confirming the sheet changes the label straight away, before anything is created or
        // stored.
        QCOMPARE(window->permissionLabel()->text(), localized(QStringLiteral("Sync_Upload")));
        QTest::mouseClick(window->creatSyncFolderButton(), Qt::LeftButton);
        QVERIFY(m_session->waitForAlert(QStringLiteral("Create successfully")));
        const QList<SyncDisk> stored = Session::stored();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().syncType, int(SyncDiskTypeUploadOnly));
        QCOMPARE(stored.first().isAutoSync, false);
        QCOMPARE(stored.first().filterType, QStringLiteral(".tmp;.log"));
        // A manual folder still gets its queue, so both facts are checked: the queue exists and it
        // is not running.
        const auto queue = SyncDiskController::sharedSyncDiskController().queueWithSyncDisk(stored.first());
        QVERIFY(queue);
        QVERIFY(!queue->isRunning());
    }

    // Saved only when NIMBRA_GRAB_DIR names a folder (scripts/grab-sync-windows).
    void pictures()
    {
        const QString folder = qEnvironmentVariable("NIMBRA_GRAB_DIR");
        if (folder.isEmpty())
            QSKIP("set NIMBRA_GRAB_DIR to a folder to save pictures");
        for (const int mode : {1, 2}) {
            auto window = openWindow(mode);
            QVERIFY(Tree{window.get()}.select(QStringLiteral("ent:/Docs")));
            QVERIFY(window->grab().save(folder + QStringLiteral("/create-sync-mode%1.png").arg(mode)));
        }
        // The third picture shows a window that is given its folder in advance. The entry is
        // fetched from the service and set before the window is shown, with no selection made in
        // the tree.
        Entry preset = NDUserSession::shareUserSession()->metaDataWithPathSync(Ent, QStringLiteral("/Docs"), QString(),
                                                                               QString(), QString()).entry;
        CreateSyncFolderWindowController quick;
        quick.setSyncFolderType(2);
        quick.setSyncFolderEntry(preset);
        quick.show();
        QVERIFY(quick.grab().save(folder + QStringLiteral("/create-sync-preset.png")));
    }
};

NIMBRA_TEST(tst_CreateSyncWindow)

#include "tst_CreateSyncWindow.moc"
