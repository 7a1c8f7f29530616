#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"

#include "Clock.h"
#include "DropWebView.h"
#include "FileChooserDialog.h"
#include "FileChooserPresenter.h"
#include "NDTransferDefines.h"
#include "NDUtilInterface.h"
#include "WebTransfers.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace SessionTest;

namespace {

const QString User = QStringLiteral("alice");
const QString Space = QStringLiteral("self");
const QString AuthUpload = QStringLiteral("/v2/fileops/auth_upload/databox");

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Files spread over a few folders, with system files and empty folders that
// do not count; returns the bytes of the counted files.
qint64 makeTree(const QString &root, int files, int folders = 7)
{
    qint64 bytes = 0;
    for (int n = 0; n < files; ++n) {
        const QByteArray content = QByteArray::number(n);
        writeFile(QStringLiteral("%1/d%2/f%3").arg(root).arg(n % folders).arg(n), content);
        bytes += content.size();
    }
    writeFile(root + QStringLiteral("/.DS_Store"), QByteArray(100, 's'));
    writeFile(root + QStringLiteral("/d3/.DS_Store"), QByteArray(50, 's'));
    QDir().mkpath(root + QStringLiteral("/empty/deeper"));
    return bytes;
}

// What the page hears once transfers were queued.
QList<QJsonObject> queued(bool isUpload)
{
    return {QJsonObject{{QStringLiteral("isUpload"), isUpload}}};
}

} // namespace

// The web window's transfers against the local service, signed in as alice:
// the page's side is played by calling the commands as the page would and
// recording what the page is told.
class tst_WebTransfers : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    std::unique_ptr<QWidget> m_window;
    QPointer<WebTransfers> m_transfers;
    QList<QPair<QString, QJsonObject>> m_pageCalls;
    QList<FileChooserRequest> m_chooserRequests;
    QStringList m_chosen;
    QTemporaryDir m_local;

    NDUserSession *session() const { return m_fixture.session(); }
    LocalServiceHarness &service() { return m_fixture.service; }

    QVariantMap record(const QString &path) { return service().entry(User, Space, path).toVariantMap(); }

    QList<QJsonObject> pageCalls(const QString &function) const
    {
        QList<QJsonObject> calls;
        for (const auto &call : m_pageCalls) {
            if (call.first == function)
                calls << call.second;
        }
        return calls;
    }

    int authUploads() { return int(service().requests(AuthUpload).size()); }

    QString localPath(const QString &name) const { return m_local.filePath(name); }

    static QList<NDTaskInfo> tasks(qint32 direction) { return NDTransferManager::getTranferList(direction); }

    static std::optional<NDTaskInfo> uploadOf(const QString &localPath)
    {
        for (const NDTaskInfo &task : tasks(NDTransferDirectionUpload)) {
            if (task.localPath() == localPath)
                return task;
        }
        return std::nullopt;
    }

    // Waits until the page heard that transfers were queued, or an alert came.
    bool awaitOutcome()
    {
        return QTest::qWaitFor(
            [&] { return !pageCalls(QStringLiteral("TransTaskAdded")).isEmpty() || !m_fixture.alerts.isEmpty(); },
            10000);
    }

    QVariantMap recordsOf(const QStringList &paths)
    {
        QVariantList records;
        for (const QString &path : paths)
            records << record(path);
        return {{QStringLiteral("remotePaths"), records}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        QVERIFY(m_local.isValid());
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(User), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
    }

    // Tests may answer differently; each starts with the recorders.
    void init()
    {
        FileChooserPresenter::shared().setPresenter([this](const FileChooserRequest &request) {
            m_chooserRequests << request;
            return m_chosen;
        });
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            return 0;
        });
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 300);
        m_transfers = new WebTransfers(m_window.get(), [this](const QString &function, const QJsonObject &argument) {
            m_pageCalls << qMakePair(function, argument);
        });
    }

    void cleanup()
    {
        WebTransfers::setDragRunner({});
        m_window.reset();
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionUpload);
        NDTransferManager::deleteAllTransfer(NDTransferDirectionDownload);
        m_pageCalls.clear();
        m_chooserRequests.clear();
        m_chosen.clear();
        m_fixture.alerts.clear();
        service().clearRequests();
        service().clearFaults();
    }

    void cleanupTestCase()
    {
        FileChooserPresenter::shared().setPresenter({});
        m_fixture.signOut();
    }

    // ---- Uploads of chosen files ----------------------------------------------

    void uploadChecksTheFileLimit_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("passes");
        QTest::newRow("1999 files and system files") << 1999 << true;
        QTest::newRow("2000 files") << 2000 << false;
    }

    void uploadChecksTheFileLimit()
    {
        QFETCH(int, files);
        QFETCH(bool, passes);
        service().makeFolder(User, Space, QStringLiteral("/limit"));
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("many"));
        const qint64 bytes = makeTree(folder, files);
        m_chosen = {folder};

        m_transfers->uploadFile({{QStringLiteral("remotePath"), record(QStringLiteral("/limit"))}});
        // The chooser opens after the page's call has returned.
        QVERIFY(m_chooserRequests.isEmpty());
        QVERIFY(awaitOutcome());
        QCOMPARE(m_chooserRequests.size(), 1);
        QCOMPARE(m_chooserRequests.first().mode, FileChooserRequest::FilesAndFolders);

        if (passes) {
            QCOMPARE(authUploads(), 1);
            const RecordedRequest request = service().requests(AuthUpload).first();
            QCOMPARE(request.queryItem(QStringLiteral("bytes")), QString::number(bytes));
            QCOMPARE(QString::fromUtf8(request.path), AuthUpload + QStringLiteral("/limit"));
            QCOMPARE(pageCalls(QStringLiteral("TransTaskAdded")), queued(true));
            QVERIFY(m_fixture.alerts.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(uploadOf(folder).has_value(), 10000);
        } else {
            QCOMPARE(m_fixture.alerts.size(), 1);
            QVERIFY2(m_fixture.alerts.first().informativeText.contains(QStringLiteral("(2000)")),
                     qPrintable(m_fixture.alerts.first().informativeText));
            QCOMPARE(authUploads(), 0);
            QVERIFY(pageCalls(QStringLiteral("TransTaskAdded")).isEmpty());
        }
        QVERIFY(!NDUtil::hasHodingView(m_window.get()));
    }

    // ---- The real chooser --------------------------------------------------------

    void chooserUploadsWhatWasChosen_data()
    {
        QTest::addColumn<QString>("typed");          // "%1": the local folder
        QTest::addColumn<QStringList>("uploaded");   // below the local folder
        QTest::newRow("full path in another folder") << "%1/other/notes.txt" << QStringList{"other/notes.txt"};
        QTest::newRow("name in the shown folder") << "notes.txt" << QStringList{"up/notes.txt"};
        QTest::newRow("relative path below it") << "inner/deep.txt" << QStringList{"up/inner/deep.txt"};
        QTest::newRow("folder by full path") << "%1/other" << QStringList{"other"};
        QTest::newRow("two quoted names") << "\"notes.txt\" \"inner\"" << QStringList{"up/notes.txt", "up/inner"};
    }

    // The real dialog, opened without a loop of its own while it shows the
    // folder "up": a path typed and Enter upload exactly that path.
    void chooserUploadsWhatWasChosen()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, uploaded);
        for (const char *name : {"up/notes.txt", "up/inner/deep.txt", "other/notes.txt"})
            QVERIFY(writeFile(localPath(QLatin1String(name)), name));
        service().makeFolder(User, Space, QStringLiteral("/typed"));
        FileChooserPresenter::shared().setPresenter([&](const FileChooserRequest &request) {
            FileChooserDialog dialog(request);
            dialog.setDirectory(localPath(QStringLiteral("up")));
            dialog.open();
            if (!QTest::qWaitForWindowActive(&dialog))
                return QStringList();
            auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return QStringList();
            QTest::keyClicks(name, QString(typed).replace(QStringLiteral("%1"), m_local.path()));
            QTest::keyClick(name, Qt::Key_Return);
            (void)QTest::qWaitFor([&] { return !dialog.isVisible(); }, 5000);
            return dialog.result() == QDialog::Accepted ? dialog.chosenPaths() : QStringList();
        });

        m_transfers->uploadFile({{QStringLiteral("remotePath"), record(QStringLiteral("/typed"))}});
        QVERIFY(awaitOutcome());
        QVERIFY(m_fixture.alerts.isEmpty());
        const auto started = [&] {
            QStringList paths;
            for (const NDTaskInfo &task : tasks(NDTransferDirectionUpload))
                paths << QDir(m_local.path()).relativeFilePath(task.localPath());
            paths.sort();
            return paths;
        };
        uploaded.sort();
        QTRY_COMPARE_WITH_TIMEOUT(started(), uploaded, 10000);
    }

    // A typed path where nothing exists keeps the dialog open and says so.
    void chooserRefusesAPathWhereNothingIs()
    {
        FileChooserDialog dialog({FileChooserRequest::FilesAndFolders, QStringLiteral("Upload"), m_window.get(), {}});
        dialog.setDirectory(m_local.path());
        dialog.open();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        const QString missing = localPath(QStringLiteral("nowhere/notes.txt"));
        name->setText(missing);
        dialog.accept();
        QVERIFY(dialog.isVisible());
        QCOMPARE(name->text(), missing);
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText, QStringLiteral("%1 was not found.").arg(missing));
        dialog.reject();
    }

    // Choosers start in the home folder, not the process's working folder,
    // and then where the last choice was made.
    void choosersStartAtHomeThenInTheLastFolder()
    {
        FileChooserDialog::forgetLastFolder();
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_local.path()));
        const QString folder = localPath(QStringLiteral("last"));
        QVERIFY(writeFile(folder + QStringLiteral("/a.txt"), "a"));
        for (const auto mode : {FileChooserRequest::FilesAndFolders, FileChooserRequest::OneFolder,
                                FileChooserRequest::SaveFile}) {
            FileChooserDialog dialog({mode, QString(), m_window.get(), QStringLiteral("a.txt")});
            QCOMPARE(dialog.directory().absolutePath(), QDir::homePath());
        }
        {
            FileChooserDialog dialog({FileChooserRequest::FilesAndFolders, QString(), m_window.get(), {}});
            dialog.setDirectory(folder);
            dialog.selectFile(QStringLiteral("a.txt"));
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.chosenPaths(), QStringList{folder + QStringLiteral("/a.txt")});
        }
        FileChooserDialog next({FileChooserRequest::OneFolder, QString(), m_window.get(), {}});
        QCOMPARE(next.directory().absolutePath(), folder);
        QVERIFY(QDir::setCurrent(working));
        FileChooserDialog::forgetLastFolder();
    }

    // The real chooser runs its own loop, in which the page may ask again.
    void aSecondChooserWhileOneIsOpenIsIgnored()
    {
        const QVariantMap upload{{QStringLiteral("remotePath"), record(QStringLiteral("/"))}};
        int opened = 0;
        FileChooserPresenter::shared().setPresenter([&](const FileChooserRequest &) {
            if (++opened == 1) {
                m_transfers->uploadFile(upload);
                m_transfers->downloadFile(recordsOf({QStringLiteral("/")}));
                QTest::qWait(50);
            }
            return QStringList();
        });
        m_transfers->uploadFile(upload);
        QTRY_COMPARE(opened, 1);
        QTest::qWait(100);
        QCOMPARE(opened, 1);
        // Once it has closed, the next request opens one again.
        m_transfers->uploadFile(upload);
        QTRY_COMPARE(opened, 2);
    }

    void refusedAuthorisationShowsTheServersMessage()
    {
        service().makeFolder(User, Space, QStringLiteral("/quota"));
        service().setQuota(User, 10);
        const QString file = localPath(QStringLiteral("big.bin"));
        QVERIFY(writeFile(file, QByteArray(4096, 'q')));
        m_chosen = {file};

        m_transfers->uploadFile({{QStringLiteral("remotePath"), record(QStringLiteral("/quota"))}});
        QVERIFY(awaitOutcome());
        service().setQuota(User, qint64(1) << 40);
        QCOMPARE(authUploads(), 1);
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText, QStringLiteral("Not enough space left in your quota"));
        QVERIFY(pageCalls(QStringLiteral("TransTaskAdded")).isEmpty());
        QVERIFY(!uploadOf(file));
    }

    // ---- Drops on the page ----------------------------------------------------

    void dropUploadsOnceIntoTheCurrentFolder_data()
    {
        QTest::addColumn<int>("accessMode");
        QTest::addColumn<bool>("uploads");
        QTest::newRow("upload right") << 0x3FF << true;
        QTest::newRow("no upload right") << (0x3FF & ~0x2) << false;
    }

    void dropUploadsOnceIntoTheCurrentFolder()
    {
        QFETCH(int, accessMode);
        QFETCH(bool, uploads);
        const QString target = QStringLiteral("/drop%1").arg(accessMode);
        service().makeFolder(User, Space, target);
        service().setAccessMode(User, Space, target, accessMode);
        const QString folder = localPath(QStringLiteral("dropped%1").arg(accessMode));
        QVERIFY(writeFile(folder + QStringLiteral("/inside.txt"), "inside"));

        // A folder arrives with a trailing "/".
        m_transfers->getDraggingArray({QUrl::fromLocalFile(folder + QLatin1Char('/'))});
        QCOMPARE(pageCalls(QStringLiteral("GetCurrentPath")), QList<QJsonObject>{QJsonObject{}});
        const QVariantMap current{{QStringLiteral("remotePath"), record(target)}};
        m_transfers->setCurrentPath(current);
        QCOMPARE(NDUtil::hasHodingView(m_window.get()), uploads);
        // The page answering again uploads nothing more.
        m_transfers->setCurrentPath(current);
        QVERIFY(awaitOutcome());
        QTest::qWait(100);

        if (uploads) {
            QCOMPARE(authUploads(), 1);
            QCOMPARE(pageCalls(QStringLiteral("TransTaskAdded")).size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(uploadOf(folder).has_value(), 10000);
            QVERIFY(m_fixture.alerts.isEmpty());
        } else {
            QCOMPARE(m_fixture.alerts.size(), 1);
            QCOMPARE(m_fixture.alerts.first().informativeText, QStringLiteral("No permission"));
            QCOMPARE(authUploads(), 0);
            QVERIFY(pageCalls(QStringLiteral("TransTaskAdded")).isEmpty());
        }
        QVERIFY(!NDUtil::hasHodingView(m_window.get()));
    }

    void onlyLocalFileDropsReachTheDelegate_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("upload");
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/a file.txt"));
        QTest::newRow("local file") << QList<QUrl>{file} << QString() << true;
        QTest::newRow("text") << QList<QUrl>{} << QStringLiteral("some text") << false;
        QTest::newRow("web link") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))} << QString() << false;
        QTest::newRow("file and web link")
            << QList<QUrl>{file, QUrl(QStringLiteral("https://example.com/a"))} << QString() << false;
    }

    void onlyLocalFileDropsReachTheDelegate()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(bool, upload);
        struct Recorder : DropWebViewDelegate
        {
            QList<QList<QUrl>> drops;
            void getDraggingArray(const QList<QUrl> &dropped) override { drops << dropped; }
        } recorder;
        DropWebView view;
        view.setDelegate(&recorder);
        view.resize(200, 200);
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        view.setHtml(QStringLiteral("<html><body>page</body></html>"));
        view.show();
        QVERIFY(loaded.wait(10000));
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isNull())
            data.setText(text);

        // The pointer passes over the page once before the drop.
        QDragEnterEvent pass(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &pass);
        QDragLeaveEvent leave;
        QApplication::sendEvent(&view, &leave);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        if (upload)
            QVERIFY(move.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);

        QCOMPARE(recorder.drops.size(), upload ? 1 : 0);
        if (upload) {
            QCOMPARE(recorder.drops.first(), urls);
            QVERIFY(drop.isAccepted());
        }
    }

    // ---- Downloads --------------------------------------------------------------

    void downloadAsksOnceOverExistingItems_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void downloadAsksOnceOverExistingItems()
    {
        QFETCH(bool, replace);
        const QString remote = replace ? QStringLiteral("/over-ok") : QStringLiteral("/over-cancel");
        service().putFile(User, Space, remote + QStringLiteral("/a.txt"), "new a");
        service().putFile(User, Space, remote + QStringLiteral("/b/c.txt"), "new c");
        service().putFile(User, Space, remote + QStringLiteral("/d.txt"), "new d");
        // Under the home folder, whose trash is the one looked into.
        QTemporaryDir folder(QDir::homePath() + QStringLiteral("/download-XXXXXX"));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("b/old.txt")), "old b"));
        m_chosen = {folder.path()};
        AlertPresenter::shared().setPresenter([this, replace](const AlertRequest &request) {
            m_fixture.alerts << request;
            return replace ? 0 : 1;
        });
        // The file's new copy is held back, so the old one can be seen staying.
        Fault slow;
        slow.delayMs = 1000;
        service().addFault(QStringLiteral("/v2/dl_router/databox") + remote + QStringLiteral("/a.txt"), slow);

        m_transfers->downloadFile(recordsOf({remote + QStringLiteral("/a.txt"), remote + QStringLiteral("/b"),
                                             remote + QStringLiteral("/d.txt")}));
        QTRY_COMPARE(m_fixture.alerts.size(), 1);
        const AlertRequest question = m_fixture.alerts.first();
        QCOMPARE(question.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
        QCOMPARE(m_chooserRequests.first().mode, FileChooserRequest::OneFolder);

        if (!replace) {
            QTest::qWait(200);
            QVERIFY(pageCalls(QStringLiteral("TransTaskAdded")).isEmpty());
            QVERIFY(tasks(NDTransferDirectionDownload).isEmpty());
            QCOMPARE(readFile(folder.filePath(QStringLiteral("a.txt"))), QByteArray("old a"));
            QCOMPARE(readFile(folder.filePath(QStringLiteral("b/old.txt"))), QByteArray("old b"));
            return;
        }
        QTRY_COMPARE(pageCalls(QStringLiteral("TransTaskAdded")), queued(false));
        // The folder went to the trash at once; the file stays until its new copy is whole.
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("b/old.txt"))));
        QCOMPARE(readFile(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/b/old.txt")), QByteArray("old b"));
        QCOMPARE(readFile(folder.filePath(QStringLiteral("a.txt"))), QByteArray("old a"));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("a.txt"))), QByteArray("new a"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("b/c.txt"))), QByteArray("new c"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("d.txt"))), QByteArray("new d"), 15000);
        QCOMPARE(m_fixture.alerts.size(), 1);
    }

    void downloadRefusesUnsafeAndRestrictedRecords_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("path ..") << "path" << QVariant(QStringLiteral(".."));
        QTest::newRow("empty path") << "path" << QVariant(QString(""));
        QTest::newRow("path a/..") << "path" << QVariant(QStringLiteral("a/.."));
        QTest::newRow("restricted") << "access_restriction" << QVariant(true);
    }

    void downloadRefusesUnsafeAndRestrictedRecords()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        service().putFile(User, Space, QStringLiteral("/safe/s.txt"), "safe");
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("into"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(parent.filePath(QStringLiteral("sibling.txt")), "keep"));
        m_chosen = {folder};
        QVariantMap bad = record(QStringLiteral("/safe/s.txt"));
        bad.insert(field, value);

        // Alone, the record leads to nothing at all.
        m_transfers->downloadFile({{QStringLiteral("remotePaths"), QVariantList{bad}}});
        QTest::qWait(200);
        QVERIFY(pageCalls(QStringLiteral("TransTaskAdded")).isEmpty());
        QVERIFY(tasks(NDTransferDirectionDownload).isEmpty());
        QVERIFY(m_fixture.alerts.isEmpty());

        // Beside a sound one, only the sound one comes down.
        m_transfers->downloadFile(
            {{QStringLiteral("remotePaths"), QVariantList{bad, record(QStringLiteral("/safe/s.txt"))}}});
        QTRY_COMPARE(pageCalls(QStringLiteral("TransTaskAdded")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/s.txt")), QByteArray("safe"), 15000);
        QCOMPARE(tasks(NDTransferDirectionDownload).size(), 1);
        QCOMPARE(readFile(parent.filePath(QStringLiteral("sibling.txt"))), QByteArray("keep"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("s.txt")});
    }

    // ---- Drag out of the page -----------------------------------------------------

    void dragOutDownloadsWhereItIsReleased_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("downloadRight");
        QTest::addColumn<bool>("asksFolder");
        QTest::addColumn<bool>("downloads");
        const int outside = int(WebTransfers::DragEnd::ReleasedOutside);
        const int delivered = int(WebTransfers::DragEnd::Delivered);
        const int cancelled = int(WebTransfers::DragEnd::Cancelled);
        QTest::newRow("released outside: folder chooser") << outside << true << true << true;
        QTest::newRow("dropped on a folder of ours") << delivered << true << false << true;
        QTest::newRow("cancelled") << cancelled << true << false << false;
        QTest::newRow("one entry without the download right") << outside << false << true << false;
    }

    void dragOutDownloadsWhereItIsReleased()
    {
        QFETCH(int, end);
        QFETCH(bool, downloadRight);
        QFETCH(bool, asksFolder);
        QFETCH(bool, downloads);
        const QString remote = QStringLiteral("/drag%1%2").arg(end).arg(downloadRight);
        service().putFile(User, Space, remote + QStringLiteral("/x.txt"), "x");
        service().putFile(User, Space, remote + QStringLiteral("/y.txt"), "y");
        if (!downloadRight)
            service().setAccessMode(User, Space, remote + QStringLiteral("/y.txt"), 0x3FF & ~0x4);
        QTemporaryDir folder;
        m_chosen = {folder.path()};
        const auto dragEnd = WebTransfers::DragEnd(end);
        int drags = 0;
        WebTransfers::setDragRunner([&](DragDropView *view) {
            ++drags;
            if (dragEnd == WebTransfers::DragEnd::Delivered) {
                std::unique_ptr<QMimeData> data(view->dragMimeData());
                DragDropView::dropAtFolder(data.get(), folder.path());
            }
            return dragEnd;
        });

        m_transfers->startDrag();
        QCOMPARE(pageCalls(QStringLiteral("GetSelectedPaths")), QList<QJsonObject>{QJsonObject{}});
        m_transfers->setSelectedPaths(recordsOf({remote + QStringLiteral("/x.txt"), remote + QStringLiteral("/y.txt")}));
        // The drag starts once the page's call has returned.
        QCOMPARE(drags, 0);
        QTRY_COMPARE(drags, 1);
        QTest::qWait(200);

        QCOMPARE(m_chooserRequests.size(), asksFolder ? 1 : 0);
        if (asksFolder)
            QCOMPARE(m_chooserRequests.first().mode, FileChooserRequest::OneFolder);
        if (!downloads) {
            QVERIFY(pageCalls(QStringLiteral("TransTaskAdded")).isEmpty());
            QVERIFY(tasks(NDTransferDirectionDownload).isEmpty());
            QCOMPARE(m_fixture.alerts.size(), downloadRight ? 0 : 1);
            return;
        }
        QTRY_COMPARE(pageCalls(QStringLiteral("TransTaskAdded")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("x.txt"))), QByteArray("x"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder.filePath(QStringLiteral("y.txt"))), QByteArray("y"), 15000);
    }
};

NIMBRA_TEST(tst_WebTransfers)
#include "tst_WebTransfers.moc"
