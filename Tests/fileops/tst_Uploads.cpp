/*
 * Sends local files and folders through the two ways into an upload, a drop on the main window's
 * list and the upload dialog, and compares alerts, authorisation requests and queued transfer
 * tasks. A selection is walked and checked locally first; if it passes, one authorisation request
 * goes out, and its answer decides whether a task is queued. Refusals and success both end in an
 * alert, so tests wait for that and then look at the requests and the task list. The window has to
 * show the target folder before an upload starts. The last tests cover the dialog's own state and
 * its encryption password sheet.
 */
#include "FileOpsTestSupport.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "TestRegistry.h"
#include "UploadPasswordWindowController.h"
#include "UploadWindowController.h"

#include <QDir>
#include <QLineEdit>
#include <QThread>

#include <unistd.h>

using namespace FileOpsTest;

namespace {

const QString Ent = QStringLiteral("ent");
const QString Self = QStringLiteral("self");
// The recorded path goes on with the target folder, as in /v2/fileops/auth_upload/databox/U3, so
// requests are looked up by this leading part.
const QString AuthUpload = QStringLiteral("/v2/fileops/auth_upload/databox");

QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

// Creates missing parent folders first, so callers can name a nested path directly. False means
// that the file could not be opened or was not written in full.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// `files` files spread over 20 folders, beside a system file and an empty
// folder that are not counted; the bytes of the counted files.
qint64 makeTree(const QString &root, int files)
{
    qint64 bytes = 0;
    for (int n = 0; n < files; ++n) {
        const QByteArray content = "file " + QByteArray::number(n);
        // File 43 becomes d3/f43.txt. With 1999 files the folders d0 to d18 get 100 each and d19
        // gets 99.
        writeFile(QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(n % 20).arg(n), content);
        bytes += content.size();
    }
    // Its 100 bytes are left out of the returned sum. If the walk counted it, the tree of 1999
    // files would reach 2000 and be refused.
    writeFile(root + QStringLiteral("/.DS_Store"), QByteArray(100, 's'));
    QDir().mkpath(root + QStringLiteral("/empty"));
    return bytes;
}

// Finds the task by its exact local path; an uploaded folder is one task under the folder's own
// path. The result is a copy, so a caller that waits for a change has to ask again.
std::optional<NDTaskInfo> uploadOf(const QString &localPath)
{
    for (const NDTaskInfo &task : NDTransferManager::getTranferList(NDTransferDirectionUpload)) {
        if (task.localPath() == localPath)
            return task;
    }
    return std::nullopt;
}

} // namespace

// Uploads from the main window, dropped on its list or chosen in the upload
// dialog, against the local service and the real engine: what the one walk
// of the selection refuses, where the user's own space is checked and where
// the server decides, and that the user is told once the uploads are queued.
class tst_Uploads : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Shared by all tests of the class and removed with it, so tests and rows choose distinct
    // names inside it where leftovers would matter.
    QTemporaryDir m_local;
    int m_round = 0;
    QString m_root;   // a fresh folder per test, in both spaces

    LocalServiceHarness &service() { return m_fixture.service; }
    // Converted to int because QCOMPARE needs both sides to have the same type, and the tests
    // compare with plain int literals.
    int authUploads() const { return int(m_fixture.service.requests(AuthUpload).size()); }

    // The window showing the folder of the space.
    MainWindowController *openAt(const QString &space, const QString &path)
    {
        // The space is chosen before the window opens, since it decides which node the window
        // starts on. From there the path is walked down by double-clicks, one folder at a time.
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(space);
        MainWindowController *window = m_fixture.open();
        if (!window)
            return nullptr;
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            const int row = m_fixture.rowOf(name);
            if (row < 0)
                return nullptr;
            window->openFileOrDirectoryByDoubleClick(*window->entryModel()->entryAt(row));
            // The next name can be found just when the listing of the folder opened last has
            // arrived.
            if (!m_fixture.settle())
                return nullptr;
        }
        // Confirms that the window ended up where it was sent, an empty path meaning the root "/".
        // Any failure on the way yields null, which the callers' QVERIFY reports.
        return window->entry() && window->entry()->path.toText() == (path.isEmpty() ? QStringLiteral("/") : path)
                   ? window
                   : nullptr;
    }

    // Leaves exactly `free` bytes of the user's quota, as the window's record says.
    bool setFreeSpace(qint64 free)
    {
        // Asks for the user's record and waits until the window holds the new quota. Changing it
        // on the service alone is not enough, because the local space check works from the
        // window's record.
        const auto refreshed = [this](qint64 quota) {
            m_fixture.window->getUserInfo();
            return QTest::qWaitFor([&] {
                const auto user = m_fixture.window->userInfo();
                return user && user->quota == QString::number(quota);
            }, 10000);
        };
        // 2^40 bytes, ample room while the used figure is read. The final quota is that figure
        // plus the wanted remainder: with 1000 bytes used and 4097 to be free it becomes 5097.
        const qint64 plenty = qint64(1) << 40;
        service().setQuota(Bob, plenty);
        if (!refreshed(plenty))
            return false;
        const qint64 used = m_fixture.window->userInfo()->used.toLongLong();
        service().setQuota(Bob, used + free);
        return refreshed(used + free);
    }

    // Uploads the paths by the road: a drop on the list, or the dialog.
    void upload(const QString &road, const QStringList &paths)
    {
        // Needs openAt() to have succeeded, as both ways start from the fixture's window.
        MainWindowController *window = m_fixture.window;
        if (road == QLatin1String("drop")) {
            window->dragToUpload(paths);
            return;
        }
        window->goUpload(window->getSelectedBoxData());
        UploadWindowController *dialog = UploadWindowController::shareUploadWindowController();
        // The opener hands these over; taking the shared dialog again forgot only the choice.
        dialog->setUserInfo(window->userInfo());
        dialog->setUploadBrowse(NDBrowsingHistory::standardBrowsingHistory()->currentBrowse());
        // The fixture's file chooser answers with these paths, so they have to be set before the
        // selection is asked for.
        m_fixture.chosen = paths;
        dialog->goSelectFileOrDirectory();
        dialog->mUploadButton()->click();
    }

    // Waits until an alert came or the authorisation was answered and told.
    bool awaitOutcome()
    {
        // One condition serves refusal and success, since both end in an alert; the caller tells
        // them apart by the text.
        return QTest::qWaitFor([this] { return !m_fixture.alerts.isEmpty(); }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.prepare());
        QVERIFY(m_local.isValid());
    }

    void init()
    {
        // Read before signing in, so that the wait below is for posts caused by this sign-in and
        // not for earlier ones.
        const int loads = m_fixture.loadTaskPosts;
        QVERIFY(m_fixture.signIn());
        QVERIFY(m_fixture.waitForEngines(loads));
        m_root = QStringLiteral("/U%1").arg(++m_round);
        // The same path exists in both spaces, so spaceChecks() can switch spaces without changing
        // the target.
        service().makeFolder(Bob, Ent, m_root);
        service().makeFolder(Bob, Self, m_root);
    }

    void cleanup()
    {
        // Tasks are paused before they are deleted. The quota is put back because spaceChecks()
        // leaves the user almost no room, which would make later uploads fail.
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionUpload);
        service().setQuota(Bob, qint64(1) << 40);
        m_fixture.finishTest();
    }

    // ---- The one walk of the selection ------------------------------------------

    void selectionChecks_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("alert");   // contains; "" for the queued uploads' message
        for (const char *road : {"drop", "dialog"}) {
            // Starts a row with the road already streamed in as its first column, so the lines
            // below supply just the selection and the alert. Each case runs once for the drop and
            // once for the dialog.
            const auto row = [road](const char *name) -> QTestData & { return QTest::addRow("%s: %s", road, name) << QString::fromUtf8(road); };
            // The largest number of files accepted; one more is refused, with the count named in
            // the alert.
            row("1999 files") << "1999" << "";
            row("2000 files") << "2000" << "(2000)";
            row("hidden items only") << "hidden" << key("Empty folders cannot be uploaded");
            // A folder that holds nothing but an empty folder is accepted and announced with 0
            // bytes, whereas one that holds nothing but hidden items is refused as empty.
            row("an empty subfolder only") << "subfolder" << "";
            row("a link to its own parent") << "cycle" << "";
        }
    }

    void selectionChecks()
    {
        QFETCH(QString, road);
        QFETCH(QString, selection);
        QFETCH(QString, alert);
        // Road and selection are both in the name, so the ten rows build ten separate trees.
        const QString folder = m_local.filePath(QStringLiteral("%1-%2").arg(road, selection));
        qint64 bytes = 0;
        if (selection == QLatin1String("1999") || selection == QLatin1String("2000")) {
            bytes = makeTree(folder, selection.toInt());
        } else if (selection == QLatin1String("hidden")) {
            QVERIFY(writeFile(folder + QStringLiteral("/.DS_Store"), "s"));
            QVERIFY(writeFile(folder + QStringLiteral("/.hidden"), "h"));
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/.git")));
        } else if (selection == QLatin1String("subfolder")) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        } else {
            QVERIFY(writeFile(folder + QStringLiteral("/inner/a.txt"), "12345"));
            // The target is relative to the folder holding the link, so inner/up leads back to the
            // selected folder. Following it would meet a.txt again without end; the expected 5
            // bytes are that file counted once.
            QCOMPARE(symlink("..", qPrintable(folder + QStringLiteral("/inner/up"))), 0);
            bytes = 5;
        }
        QVERIFY(openAt(Ent, m_root));

        upload(road, {folder});
        QVERIFY(awaitOutcome());
        QCOMPARE(m_fixture.alerts.size(), 1);
        if (!alert.isEmpty()) {
            QVERIFY2(m_fixture.alerts.first().informativeText.contains(alert),
                     qPrintable(m_fixture.alerts.first().informativeText));
            QCOMPARE(authUploads(), 0);
            // Gives a task that should not exist time to appear before its absence is checked.
            QTest::qWait(100);
            QVERIFY(!uploadOf(folder));
            return;
        }
        QCOMPARE(m_fixture.alerts.first().informativeText, key("Have been added to the transfer list, please see list in transmission!"));
        QCOMPARE(authUploads(), 1);
        const RecordedRequest request = service().requests(AuthUpload).first();
        // The total announced to the server must equal the sum of the counted files, so a skipped
        // or doubled file shows here.
        QCOMPARE(request.queryItem(QStringLiteral("bytes")), QString::number(bytes));
        // The recorded path is percent-encoded and has to be decoded before it can be compared
        // with the folder's name.
        QCOMPARE(QUrl::fromPercentEncoding(request.path), AuthUpload + m_root);
        QTRY_VERIFY_WITH_TIMEOUT(uploadOf(folder).has_value(), 10000);
    }

    // The 1,999 files land on the service as they are here.
    void dropUploadsEveryFile()
    {
        const QString folder = m_local.filePath(QStringLiteral("every"));
        makeTree(folder, 1999);
        QVERIFY(openAt(Ent, m_root));
        // The path is dropped with a trailing slash, yet the task is looked up without one, so the
        // upload has to normalise it.
        m_fixture.window->dragToUpload({folder + QLatin1Char('/')});
        QVERIFY(awaitOutcome());
        QCOMPARE(authUploads(), 1);
        // Gives -1 while there is no task yet, so the wait below goes on polling instead of
        // reading an empty optional.
        const auto state = [&] { return uploadOf(folder) ? uploadOf(folder)->task_state() : -1; };
        QTRY_COMPARE_WITH_TIMEOUT(state(), qint32(NDTaskStateComplete), 120000);
        for (int n = 0; n < 1999; ++n) {
            const QString relative = QStringLiteral("/every/d%1/f%2.txt").arg(n % 20).arg(n);
            const QJsonObject stored = service().entry(Bob, Ent, m_root + relative);
            // mid(6) cuts off "/every", leaving a path such as /d3/f43.txt to append to the local
            // folder. Comparing hashes checks the content, not just that a file arrived.
            QCOMPARE(stored.value(QStringLiteral("hash")).toString(), NDUtil::fileHash(folder + relative.mid(6)).value_or(QString()));
        }
    }

    // ---- The user's own space, and the server's ---------------------------------

    void spaceChecks_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("flag");     // "is_team" or "is_shared" set on the target, or ""
        // Added to the 4096 bytes of the test file: 1 leaves 4097 free, 0 leaves 4096 and -1
        // leaves 4095.
        QTest::addColumn<int>("spare");        // free bytes beyond the selection's
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("sent");
        const QString queued = key("Have been added to the transfer list, please see list in transmission!");
        const QString noSpace = key("Space of Nimbra Box is not enough for the selected file or folder");
        // The server's own wording, compared as it comes and therefore not looked up as a key.
        const QString serverNo = QStringLiteral("Not enough space left in your quota");
        for (const char *road : {"drop", "dialog"}) {
            const auto row = [road](const char *name) -> QTestData & { return QTest::addRow("%s: %s", road, name) << QString::fromUtf8(road); };
            row("own folder, one byte spare") << Self << "" << 1 << queued << true;
            // The local check wants more free space than the selection needs, so an exact fit is
            // refused before any request is sent.
            row("own folder, exactly the free space") << Self << "" << 0 << noSpace << false;
            // The local check does not apply to a team folder, a shared folder or the company
            // space. The same exact fit goes to the server there, which accepts it.
            row("own team folder, exactly") << Self << "is_team" << 0 << queued << true;
            row("own shared folder, exactly") << Self << "is_shared" << 0 << queued << true;
            row("company folder, exactly") << Ent << "" << 0 << queued << true;
            // One byte short: the request is still sent and it is the server that refuses, so this
            // row has a request but no task.
            row("company folder, beyond") << Ent << "" << -1 << serverNo << true;
        }
    }

    void spaceChecks()
    {
        QFETCH(QString, road);
        QFETCH(QString, space);
        QFETCH(QString, flag);
        QFETCH(int, spare);
        QFETCH(QString, alert);
        QFETCH(bool, sent);
        // Set before the window opens the folder, so that the entry it loads already carries the
        // flag.
        if (!flag.isEmpty())
            QVERIFY(service().setItemFlags(Bob, space, m_root, {{flag, true}}));
        const QString file = m_local.filePath(QStringLiteral("space-%1.bin").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(file, QByteArray(4096, 'q')));
        QVERIFY(openAt(space, m_root));
        // Has to follow openAt(), because it refreshes and reads the record held by the open
        // window.
        QVERIFY(setFreeSpace(4096 + spare));

        upload(road, {file});
        QVERIFY(awaitOutcome());
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText, alert);
        QCOMPARE(authUploads(), sent ? 1 : 0);
        // Derived from the alert and not from "sent", since a request refused by the server was
        // sent but queued nothing.
        const bool queued = alert == key("Have been added to the transfer list, please see list in transmission!");
        if (queued)
            QTRY_VERIFY_WITH_TIMEOUT(uploadOf(file).has_value(), 10000);
        // For the refused rows this leaves time for a wrongly queued task to show up.
        QTest::qWait(100);
        QCOMPARE(uploadOf(file).has_value(), queued);
    }

    // The uploads are queued before the user is told, so an alert left
    // open holds nothing up.
    void toldOnceQueued()
    {
        const QString file = m_local.filePath(QStringLiteral("told.txt"));
        QVERIFY(writeFile(file, "told"));
        QVERIFY(openAt(Ent, m_root));
        bool queuedWhileOpen = false;
        // Takes the place of the fixture's presenter and blocks this thread without running
        // events. If queuing waited for the alert to close, or for a later turn of the event loop,
        // the upload could not show up and the flag would stay false.
        AlertPresenter::shared().setPresenter([&](const AlertRequest &request) {
            // Recorded here by hand, because awaitOutcome() and the checks below read the
            // fixture's list.
            m_fixture.alerts << request;
            // The alert stays open, without the event loop, until the upload shows.
            for (int n = 0; n < 500 && !uploadOf(file); ++n)
                QThread::msleep(10);
            // The loop gives up after 500 rounds of 10 ms, about five seconds, so a failure ends
            // the test instead of hanging it.
            queuedWhileOpen = uploadOf(file).has_value();
            return 0;
        });
        m_fixture.window->dragToUpload({file});
        QVERIFY(awaitOutcome());
        QCOMPARE(m_fixture.alerts.first().informativeText, key("Have been added to the transfer list, please see list in transmission!"));
        QVERIFY(queuedWhileOpen);
    }

    // ---- The dialog itself ------------------------------------------------------------

    void dialogShowsTheChoiceAndClosesOnSending()
    {
        // One name contains a blank, although the dialog also joins the chosen paths with a blank.
        // The field is for display; the paths to upload are kept separately in mUploadURLs().
        const QString a = m_local.filePath(QStringLiteral("dialog a.txt"));
        const QString b = m_local.filePath(QStringLiteral("dialog-b"));
        QVERIFY(writeFile(a, "a"));
        QVERIFY(writeFile(b + QStringLiteral("/inner.txt"), "b"));
        MainWindowController *window = openAt(Ent, m_root);
        QVERIFY(window);
        window->goUpload({});
        UploadWindowController *dialog = UploadWindowController::shareUploadWindowController();
        dialog->setUserInfo(window->userInfo());
        dialog->setUploadBrowse(NDBrowsingHistory::standardBrowsingHistory()->currentBrowse());
        KRWindowControl::front(dialog);
        QVERIFY(!dialog->mEncryptionButton()->isEnabled());
        QCOMPARE(dialog->mEncryptionButton()->text(), key("Encryption") + QStringLiteral("..."));

        // Nothing chosen.
        dialog->mUploadButton()->click();
        // Compared straight after the click: with nothing chosen the dialog refuses at once and
        // stays open.
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText, key("No file / directory selected"));
        QVERIFY(dialog->isVisible());
        // Without this the later awaitOutcome() would return immediately on the alert already
        // recorded.
        m_fixture.alerts.clear();

        m_fixture.chosen = {a, b};
        dialog->mPreviewButton()->click();
        QCOMPARE(m_fixture.choosers.last().mode, FileChooserRequest::FilesAndFolders);
        QCOMPARE(dialog->mTextFieldPath()->text(), a + QLatin1Char(' ') + b);
        dialog->mUploadButton()->click();
        // A second click while the choice is walked asks nothing more.
        dialog->mUploadButton()->click();
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(awaitOutcome());
        QCOMPARE(m_fixture.alerts.first().informativeText, key("Have been added to the transfer list, please see list in transmission!"));
        // One request for both paths and both clicks: the selection is authorised as a whole, and
        // the second click starts nothing.
        QCOMPARE(authUploads(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(uploadOf(a).has_value() && uploadOf(b).has_value(), 10000);

        // Taken again, the dialog has forgotten the choice.
        QVERIFY(UploadWindowController::shareUploadWindowController()->mTextFieldPath()->text().isEmpty());
        // The shown text and the stored list are both checked, as clearing just the text would
        // send the old choice again.
        QVERIFY(UploadWindowController::shareUploadWindowController()->mUploadURLs().isEmpty());
    }

    // ---- The encryption password sheet --------------------------------------------------

    void encryptionNeedsOneFile_data()
    {
        QTest::addColumn<QStringList>("chosen");   // below the local folder
        QTest::addColumn<QString>("alert");        // "" opens the sheet
        QTest::newRow("nothing") << QStringList() << key("Please choose file and then encrypt.");
        QTest::newRow("two files") << QStringList{"x.txt", "y.txt"} << key("Mutiple selection not supported");
        // A folder is refused even though it holds exactly one file.
        QTest::newRow("a folder") << QStringList{"xy"} << key("Please choose the correct file");
        QTest::newRow("one file") << QStringList{"x.txt"} << QString();
    }

    void encryptionNeedsOneFile()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QString, alert);
        // Each row gets the full set of files, so the table can name any of them.
        QVERIFY(writeFile(m_local.filePath(QStringLiteral("x.txt")), "x"));
        QVERIFY(writeFile(m_local.filePath(QStringLiteral("y.txt")), "y"));
        QVERIFY(writeFile(m_local.filePath(QStringLiteral("xy/z.txt")), "z"));
        UploadWindowController *dialog = UploadWindowController::shareUploadWindowController();
        KRWindowControl::front(dialog);
        for (const QString &name : chosen)
            m_fixture.chosen << m_local.filePath(name);
        // The first row skips the chooser altogether, leaving the dialog as it is when the user
        // has chosen nothing.
        if (!chosen.isEmpty())
            dialog->goSelectFileOrDirectory();
        dialog->goEncryptFile();
        if (alert.isEmpty()) {
            QVERIFY(dialog->passwordSheet());
            // Window modality blocks the upload dialog beneath the sheet but not the application's
            // unrelated windows.
            QCOMPARE(dialog->passwordSheet()->windowModality(), Qt::WindowModal);
            QTRY_VERIFY(dialog->passwordSheet()->isVisible());
            dialog->passwordSheet()->mCancelButton()->click();
            // Cancel drops the sheet at once, and the short wait after it would catch an alert
            // raised late.
            QVERIFY(!dialog->passwordSheet());
            QTest::qWait(50);
            QVERIFY(m_fixture.alerts.isEmpty());
            return;
        }
        QVERIFY(!dialog->passwordSheet());
        QTRY_COMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText, alert);
    }

    void passwordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("alert");   // "" stores the password
        const QString different = key("Password cannot be empty, or the password is not the same one!");
        // "More than 6" is strict: six characters are refused and seven pass.
        const QString shortOne = key("Password should be more than 6 characters!");
        QTest::newRow("6 characters") << "abc123" << "abc123" << shortOne;
        QTest::newRow("7 characters") << "abc1234" << "abc1234" << "";
        QTest::newRow("different") << "abc1234" << "abc1235" << different;
        // Two empty fields are equal and also too short, yet they get this message, so emptiness
        // has to be tested before length.
        QTest::newRow("empty") << "" << "" << different;
        // Counted in UTF-16 units: three faces are six, four are eight.
        QTest::newRow("3 faces") << "😀😀😀" << "😀😀😀" << shortOne;
        QTest::newRow("4 faces") << "😀😀😀😀" << "😀😀😀😀" << "";
    }

    // Through the sheet as the user fills it; a refusal keeps the earlier password.
    void passwordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, alert);
        const QString file = m_local.filePath(QStringLiteral("secret.txt"));
        QVERIFY(writeFile(file, "secret"));
        UploadWindowController *dialog = UploadWindowController::shareUploadWindowController();
        KRWindowControl::front(dialog);
        m_fixture.chosen = {file};
        dialog->goSelectFileOrDirectory();
        // Opens the sheet, fills in both fields and clicks OK. True means that the sheet opened
        // and is gone again, which says nothing about whether the password was stored.
        const auto enter = [&](const QString &first, const QString &second) {
            dialog->goEncryptFile();
            UploadPasswordWindowController *sheet = dialog->passwordSheet();
            if (!sheet)
                return false;
            sheet->mPassword1()->setText(first);
            sheet->mPassword2()->setText(second);
            sheet->mOKButton()->click();
            return !dialog->passwordSheet();
        };
        // Stores a valid password first, so that a refusal can be seen to leave it untouched
        // rather than to clear it.
        QVERIFY(enter(QStringLiteral("earlier!"), QStringLiteral("earlier!")));
        QCOMPARE(dialog->mPassword(), QStringLiteral("earlier!"));

        // The sheet closes on a refusal as well, so true is expected in all rows.
        QVERIFY(enter(password, confirmation));
        // The static check must agree with what the sheet did: it returns a refusal exactly in the
        // rows that expect an alert.
        QCOMPARE(UploadWindowController::passwordRefusal(password, confirmation).has_value(), !alert.isEmpty());
        if (alert.isEmpty()) {
            QCOMPARE(dialog->mPassword(), password);
            QVERIFY(m_fixture.alerts.isEmpty());
        } else {
            QCOMPARE(dialog->mPassword(), QStringLiteral("earlier!"));
            QCOMPARE(m_fixture.alerts.size(), 1);
            QCOMPARE(m_fixture.alerts.first().informativeText, alert);
        }
    }
};

NIMBRA_TEST(tst_Uploads)
#include "tst_Uploads.moc"
