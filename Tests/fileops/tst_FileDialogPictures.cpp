/*
 * Brings the dialogs into chosen states, saves an image of each, and checks little more than that
 * the state was reached. Unlike the other file-operation tests, the cases share one signed-in
 * fixture, which initTestCase fills with a few folders and a document and cleanupTestCase takes
 * down. A case therefore closes its dialogs and takes back faults or presenters that would disturb
 * the next one. When no pictures are wanted the fixture is never made, and init skips a case
 * before it could touch the null pointer.
 */
#include "CreateFolderWindowController.h"
#include "FileOpsTestSupport.h"
#include "LockWindowController.h"
#include "MessageBoxPresenter.h"
#include "RenameWindowController.h"
#include "PictureFolder.h"
#include "TestRegistry.h"
#include "UploadPasswordWindowController.h"
#include "UploadWindowController.h"

#include <QAction>
#include <QDir>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>

using namespace FileOpsTest;

// Pictures of the file-operation dialogs to look at, saved only when
// NIMBRA_GRAB_DIR names a folder (scripts/grab-file-dialogs); otherwise
// every case is skipped.
class tst_FileDialogPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Null in a run without pictures, so such a run neither prepares the service nor signs in.
    std::unique_ptr<Fixture> m_fixture;

    void save(QWidget *widget, const QString &name)
    {
        // A failed check returns from this helper only: the case is marked as failed but goes on
        // to its next picture.
        QVERIFY2(m_pictures.save(widget, name, 150), qPrintable(m_pictures.filePath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Returns without skipping, since init reports the skip for each case.
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->prepare());
        QVERIFY(m_fixture->signIn());
        LocalServiceHarness &service = m_fixture->service;
        // No call makes "/Projects" by itself; it comes into being as the parent of the first two
        // folders.
        for (const char *folder : {"/Projects/Plans", "/Projects/Reports 2024", "/Team Room", "/Archive"})
            service.makeFolder(Bob, QStringLiteral("ent"), QString::fromUtf8(folder));
        service.putFile(Bob, QStringLiteral("ent"), QStringLiteral("/Projects/report.docx"), "words");
    }

    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void cleanupTestCase()
    {
        // Also runs after skipped cases, when there is no fixture to finish. Otherwise finish
        // comes before the object is destroyed.
        if (!m_fixture)
            return;
        m_fixture->finish();
        m_fixture.reset();
    }

    void copyMove()
    {
        const Entry file = m_fixture->item(QStringLiteral("ent"), QStringLiteral("/Projects/report.docx"));
        CopyMoveWindowController *dialog = m_fixture->openCopyMove({file});
        QVERIFY(dialog);
        save(dialog, QStringLiteral("copy-move-roots"));
        // The picture after this shows a chosen target, so the selection has to succeed before it
        // is taken.
        QVERIFY(Fixture::selectFolder(dialog, QStringLiteral("ent"), QStringLiteral("/Projects/Plans")));
        save(dialog, QStringLiteral("copy-move-chosen"));
        dialog->close();
        // Without rights to move, only Copy is offered.
        Entry readOnly = file;
        // Changes the local copy, not the item on the service. The bits add up to 0x205.
        readOnly.accessMode = NDScalar(0x200 | 0x4 | 0x1);
        CopyMoveWindowController *limited = m_fixture->openCopyMove({readOnly});
        QVERIFY(limited);
        save(limited, QStringLiteral("copy-move-copy-only"));
        limited->close();
    }

    void jobSheets()
    {
        QVERIFY(m_fixture->open());
        for (const auto &[kind, name] : {std::pair{JobTracker::Move, "sheet-move"}, std::pair{JobTracker::Rename, "sheet-rename"}}) {
            // Made anew for each kind, so the second sheet does not inherit the progress of the
            // first.
            JobTracker tracker(kind);
            // Fixes the answer to the progress query at 7 of 20 and unfinished, so the sheet holds
            // still while it is saved. No real job has to exist for the id "none".
            m_fixture->service.addFault(QStringLiteral("/v2/async/query"),
                                        {.body = R"({"state":200,"is_finish":false,"progress":7,"total":20})"});
            tracker.start(QStringLiteral("none"));
            // The progress window may be there before the first answer, so the wait is for the
            // value 7. The pointer is tested first because it can still be null.
            QTRY_VERIFY(tracker.progressWindow() && tracker.progressWindow()->progressIndicator()->value() == 7);
            save(m_fixture->window, QString::fromUtf8(name));
            save(tracker.progressWindow(), QString::fromUtf8(name) + QStringLiteral("-alone"));
            // Without this the fixed answer of the first kind would still be in force when the
            // next one adds its own.
            m_fixture->service.clearFaults();
        }
    }

    void rename()
    {
        for (const auto &[path, name] : {std::pair{"/Projects/report.docx", "rename-file"}, std::pair{"/Projects/Plans", "rename-folder"}}) {
            // Opened without being brought to the front, so the entry can be set first and the
            // dialog appears with its content in place. A new instance is used for the file and
            // for the folder.
            auto *dialog = KRWindowControl::open<RenameWindowController>({.instance = KRWindowControl::Instance::New, .front = false});
            dialog->setRenameEntry(m_fixture->item(QStringLiteral("ent"), QString::fromUtf8(path)));
            KRWindowControl::front(dialog);
            save(dialog, QString::fromUtf8(name));
            dialog->close();
        }
    }

    // The create-folder button's menu as it opens over the window, and the
    // name dialog its Word item opens.
    void createMenu()
    {
        MainWindowController *window = m_fixture->open();
        QVERIFY(window);
        QMenu *menu = window->createMenu();
        // popup returns at once, where exec would block until the menu closes and leave no chance
        // to save it.
        menu->popup(window->mapToGlobal(QPoint(120, 40)));
        QTRY_VERIFY(menu->isVisible());
        save(menu, QStringLiteral("create-menu"));
        menu->hide();
        // Found by object name, as the visible text depends on the language.
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String("createWordFile"))
                action->trigger();
        }
        QVERIFY(window->createFolderWC());
        save(window->createFolderWC(), QStringLiteral("create-menu-word"));
        window->createFolderWC()->close();
    }

    void newName()
    {
        // Both pictures use the same shared dialog. The type and the proposed name are set again
        // before it is shown the second time, or it would still carry those of the folder.
        CreateFolderWindowController *dialog = CreateFolderWindowController::shareCreateWindowController();
        dialog->setCreateFileType(CreateFolderWindowController::Folder);
        dialog->setDefaultFileName(QStringLiteral("New folder"));
        KRWindowControl::front(dialog);
        save(dialog, QStringLiteral("new-folder"));
        dialog->close();
        dialog->setCreateFileType(CreateFolderWindowController::WordDocument);
        dialog->setDefaultFileName(QStringLiteral("New Word document"));
        KRWindowControl::front(dialog);
        save(dialog, QStringLiteral("new-document"));
        dialog->close();
    }

    void upload()
    {
        QTemporaryDir local;
        const QString file = local.filePath(QStringLiteral("Quarterly report.docx"));
        const QString folder = local.filePath(QStringLiteral("Photos"));
        QVERIFY(QDir().mkpath(folder));
        // Opening for writing and closing is enough to create the file; it stays empty, since only
        // its name matters in the picture.
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        UploadWindowController *dialog = UploadWindowController::shareUploadWindowController();
        KRWindowControl::front(dialog);
        save(dialog, QStringLiteral("upload-empty"));
        // Answers the file chooser that goSelectFileOrDirectory opens, so it must be set before
        // that call.
        m_fixture->chosen = {file, folder};
        dialog->goSelectFileOrDirectory();
        save(dialog, QStringLiteral("upload-chosen"));
        // The sheet as it opens for one chosen file.
        m_fixture->chosen = {file};
        dialog->goSelectFileOrDirectory();
        dialog->goEncryptFile();
        QVERIFY(dialog->passwordSheet());
        QTRY_VERIFY(dialog->passwordSheet()->isVisible());
        // Filled in so the picture shows the field with a password typed.
        dialog->passwordSheet()->mPassword1()->setText(QStringLiteral("secret1"));
        save(dialog->passwordSheet(), QStringLiteral("upload-password-sheet"));
        save(dialog, QStringLiteral("upload-with-sheet"));
        // The sheet is cancelled before the dialog under it closes, so no password is applied.
        dialog->passwordSheet()->mCancelButton()->click();
        dialog->close();
    }

    // The delete confirmation and the shared-item question as the
    // application's message boxes would show them.
    void deleteQuestions()
    {
        QVERIFY(m_fixture->open());
        LocalServiceHarness &service = m_fixture->service;
        service.putFile(Bob, QStringLiteral("ent"), QStringLiteral("/Projects/shared.docx"), "words");
        // Set before the item is read below, so the entry handed to menuOpenDelete already says
        // that it is shared.
        QVERIFY(service.setItemFlags(Bob, QStringLiteral("ent"), QStringLiteral("/Projects/shared.docx"), {{"is_shared", true}}));
        QList<AlertRequest> asked;
        // "Delete" to the confirmation, "Cancel" to the shared-item question.
        AlertPresenter::shared().setPresenter([&asked](const AlertRequest &request) {
            asked << request;
            // The answers are button positions. The confirmation has no suppression title and gets
            // 0, "Delete"; the shared-item question has one and gets 1, "Cancel". The deletion
            // thus stops after both requests were recorded.
            return request.suppressionTitle.isEmpty() ? 0 : 1;
        });
        m_fixture->window->menuOpenDelete({m_fixture->item(QStringLiteral("ent"), QStringLiteral("/Projects/shared.docx"))});
        QTRY_COMPARE(asked.size(), 2);
        // Wait until the window has let go of its delete controller, so the presenter is not
        // exchanged in the middle of the flow.
        QTRY_VERIFY(!m_fixture->window->modelWC());
        // The presenter above writes to a list local to this method, so one that records into the
        // fixture and answers with the first button takes its place.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture->alerts << request;
            return 0;
        });
        for (const auto &[at, name] : {std::pair{0, "delete-question"}, std::pair{1, "delete-shared-question"}}) {
            // Built from the recorded request and shown with show, not exec, so the case does not
            // block. Each box is destroyed before the next one is made.
            std::unique_ptr<QMessageBox> box(MessageBoxPresenter::makeBox(asked.at(at)));
            box->show();
            save(box.get(), QString::fromUtf8(name));
        }
    }

    void lockDialog()
    {
        QVERIFY(m_fixture->open());
        m_fixture->window->goLock({m_fixture->item(QStringLiteral("ent"), QStringLiteral("/Projects/report.docx"))});
        LockWindowController *dialog = m_fixture->window->lockWc();
        QVERIFY(dialog);
        save(dialog, QStringLiteral("lock"));
        // Checking the box turns on the choice of an expiry time, which is what the second picture
        // shows.
        dialog->settingButton()->setChecked(true);
        save(dialog, QStringLiteral("lock-expiry"));
        // Closed without confirming, so report.docx stays unlocked for cases that run later.
        dialog->close();
    }
};

NIMBRA_TEST(tst_FileDialogPictures)
#include "tst_FileDialogPictures.moc"
