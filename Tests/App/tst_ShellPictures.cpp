/*
 * Drives real windows against a local service and saves a picture of each, with checks that only
 * make sure a window has reached the state worth picturing. One fixture, holding the service and
 * the session, is built before the first case and shared by them all. Qt Test runs the slots in
 * declaration order, so the sign-in window is pictured before any case signs in, and later cases
 * can build on the session that the settings case opens.
 */
#include "ChangePasswordWindowController.h"
#include "DataSource.h"
#include "FileChooserDialog.h"
#include "NDProgressModelWindow.h"
#include "NotificationCenter.h"
#include "SettingsWindowController.h"
#include "PictureFolder.h"
#include "TestRegistry.h"
#include "VersionUpdataWindow.h"
#include "WebLoginWindowController.h"
#include "WebMainWindowController.h"

#include "../session/SignInTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

// Pictures of the shell's windows, the folder picker and the update window to look at, saved only when NIMBRA_GRAB_DIR
// names a folder (scripts/grab-windows); otherwise every case is skipped.
class tst_ShellPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Stays null when no pictures are wanted, so a skipped run starts no service; anything that
    // runs outside the cases must check it first.
    std::unique_ptr<SessionTest::Fixture> m_fixture;

    // QVERIFY2 returns from this helper only: a failed save marks the case as failed, but the
    // caller carries on to its next picture.
    void save(QWidget *window, const QString &name)
    {
        QVERIFY2(m_pictures.save(window, name, 50), qPrintable(m_pictures.filePath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<SessionTest::Fixture>();
        QVERIFY(m_fixture->start());
    }

    // Also runs after a run in which every case was skipped, hence the null check. Signing out
    // needs the fixture's service, so it comes before the reset.
    void cleanupTestCase()
    {
        if (m_fixture)
            m_fixture->signOut();
        m_fixture.reset();
    }

    // Runs before each case; a skip here keeps the case body from running, so the cases can use
    // m_fixture without a null check.
    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void signInWindow()
    {
        WebLoginWindowController window;
        window.show();
        // The view leaves Waiting once the window has decided what to show; a picture taken
        // earlier would catch the waiting state. The case fails if that takes over 10 seconds.
        QVERIFY(QTest::qWaitFor([&] { return window.view() != WebLoginWindowController::View::Waiting; }, 10000));
        // The page draws itself after the window has chosen it.
        QTest::qWait(1000);
        save(&window, QStringLiteral("sign-in"));
    }

    void settingsPages()
    {
        // The sign-in gives an optional result; value_or(false) makes a missing answer fail just
        // like a refusal.
        QVERIFY(m_fixture->passwordSignIn(QStringLiteral("alice")).value_or(false));
        SettingsWindowController window;
        window.setTableItems(31);
        window.showWindow();
        QTest::qWait(500);   // the account page fills in from the service
        // Pictures are numbered from 1 while tabs count from 0, so tab 0 is saved as settings-1.
        for (int index = 0; index < window.mTabView()->count(); ++index) {
            window.mTabView()->setCurrentIndex(index);
            save(&window, QStringLiteral("settings-%1").arg(index + 1));
        }
        window.goChangeUserPassword();
        // The sheet pointer may still be null on the first tries, so it is tested before
        // isVisible() each time the condition is polled.
        QTRY_VERIFY(window.changePasswordSheet() && window.changePasswordSheet()->isVisible());
        save(window.changePasswordSheet(), QStringLiteral("change-password-sheet"));
        window.changePasswordSheet()->reject();

        // Made before the main window opens, so that its listing has a folder to show.
        m_fixture->service.makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Reports"));
        WebMainWindowController signedIn;
        signedIn.show();
        signedIn.Refresh();
        // The server page loads and lists the space behind the header.
        QTest::qWait(5000);
        save(&signedIn, QStringLiteral("signed-in"));
    }

    void folderPicker()
    {
        // Signs in only if no earlier case left a session, which lets this case run alone as well.
        if (!m_fixture->session()->getLoginUserInfo())
            QVERIFY(m_fixture->passwordSignIn(QStringLiteral("alice")).value_or(false));
        const QString alice = QStringLiteral("alice");
        // Parents come before their children in this list: /Projects exists by the time Alpha and
        // Beta are put in it.
        for (const char *path : {"/Projects", "/Projects/Alpha", "/Projects/Beta", "/Docs"})
            m_fixture->service.makeFolder(alice, QStringLiteral("ent"), QString::fromLatin1(path));
        QTreeView view;
        view.resize(520, 360);
        DataSource source;
        source.setOutlineView(&view);
        // The spy is attached before the reload, or a signal sent during that call would be
        // missed.
        QSignalSpy loaded(&source, &DataSource::rootsLoaded);
        source.reloadRoots();
        QVERIFY(loaded.wait(10000));
        view.show();
        view.expand(source.index(0, 0));
        // Child rows may arrive after the expand call returns, so the picture waits until the
        // first root has at least one.
        QTRY_VERIFY(source.rowCount(source.index(0, 0)) > 0);
        save(&view, QStringLiteral("folder-picker"));
    }

    // The update window as it reports the package's progress.
    void updateWindow()
    {
        // 5 << 20 is 5,242,880 bytes, enough for the download to report progress on the way.
        const QByteArray package(5 << 20, 'p');
        m_fixture->service.setUpdatePackage(QStringLiteral("NimbraBox.pkg"), package);
        QTemporaryDir downloads;
        VersionUpdataWindow::setDownloadsFolder(downloads.path());
        VersionUpdataWindow window(QStringLiteral("Version update"), QUrl(m_fixture->service.updatePackageUrl()),
                                   QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
        bool saved = false;
        connect(&window, &VersionUpdataWindow::progressed, this, [&](qint64 transferred, qint64 total) {
            // Takes one picture, at the first report of a third or more: for 5,242,880 bytes that
            // is from 1,747,627 on. Reports without a known total are passed over. If writing the
            // picture fails, saved stays false and the next report tries again.
            if (saved || total <= 0 || transferred * 3 < total)
                return;
            saved = window.grab().save(m_pictures.filePath(QStringLiteral("update-window")));
        });
        window.show();
        QSignalSpy finished(&window, &VersionUpdataWindow::downloadFinished);
        QVERIFY(finished.wait(10000));
        QVERIFY(saved);
        // The folder is a static setting that outlives the window, and the temporary one is
        // deleted when this case ends.
        VersionUpdataWindow::setDownloadsFolder(QString());
    }

    // The upload chooser where it starts (the home folder), a path typed.
    void uploadChooser()
    {
        for (const char *name : {"Documents/report.docx", "Pictures/holiday.jpg", "notes.txt"}) {
            QFile file(QDir::home().filePath(QLatin1String(name)));
            // Opening a file for writing does not create missing folders, so the parent is made
            // first.
            QDir().mkpath(QFileInfo(file).absolutePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        FileChooserDialog dialog({FileChooserRequest::FilesAndFolders, QStringLiteral("Upload"), nullptr, {}});
        // open() returns at once, where exec() would block here until the dialog was closed.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(500);   // the folder lists itself
        if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(QDir::home().filePath(QStringLiteral("Documents/report.docx")));
        save(&dialog, QStringLiteral("upload-chooser"));
        dialog.reject();
    }

    void progressSheet()
    {
        QWidget owner;
        owner.resize(600, 400);
        owner.show();
        NDProgressModelWindow sheet(QStringLiteral("Copy"), QStringLiteral("pictureJob"), 3);
        sheet.beginSheet(&owner);
        // The text set next is separate from the counts 10 and 4 given here, so the two have to be
        // kept in step by hand.
        RefreshModel report(QStringLiteral("Copying \"report.docx\""), 10, 4);
        report.setProgressText(QStringLiteral("4/10"));
        sheet.refreshWindow(report);
        save(&sheet, QStringLiteral("progress-sheet"));
        sheet.closeSheet();
    }
};

// Q_OBJECT stands in a .cpp here, so the generated .moc has to be included after the class.
NIMBRA_TEST(tst_ShellPictures)
#include "tst_ShellPictures.moc"
