/*
 * Saves pictures of the sync-folder panel, the status bar and the transfer popover, each from a
 * freshly opened main window. The fixture is prepared once but signed in and finished around each
 * case, so the cases share no open window. Without a wish for pictures it stays null and each case
 * is skipped.
 */
#include "OpenersPanelTestSupport.h"

#include "PictureFolder.h"
#include "SyncDiskCollectionViewItem.h"
#include "TestRegistry.h"

#include <QLabel>

using namespace OpenersPanelTest;

// Pictures of the main window's sync-folder panel, its status bar and the
// transfer popover, saved only when NIMBRA_GRAB_DIR names a folder;
// otherwise every case is skipped.
class tst_MainWindowPanelPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Null when no pictures are wanted, which is why cleanup tests it before finishing.
    std::unique_ptr<Fixture> m_fixture;

    void save(QWidget *widget, const QString &name)
    {
        QVERIFY2(m_pictures.save(widget, name, 150), qPrintable(m_pictures.filePath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->prepareAll());
    }

    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
        // Must follow the skip above, which leaves the function: there is no fixture to sign in
        // when pictures are not wanted.
        QVERIFY(m_fixture->signInAll());
    }

    void cleanup()
    {
        if (m_fixture)
            m_fixture->finishAll();
    }

    void syncFolderPanel()
    {
        // Both folders are stored before the window opens, one in the default state and one
        // paused, so the panel shows a tile of each.
        m_fixture->storeFolder(QStringLiteral("Projects"));
        m_fixture->storeFolder(QStringLiteral("Reports"), SyncDiskStatePaused);
        MainWindowController *window = m_fixture->openPrivate();
        QVERIFY(window);
        window->resize(1000, 640);
        window->selectSpace(window->spaceButton(MainWindowController::SyncFolders));
        QVERIFY(m_fixture->settle());
        // The tiles can be clicked once the panel has settled; first() needs a list that is not
        // empty.
        QTest::mouseClick(window->syncDiskTiles().first(), Qt::LeftButton);
        save(window, QStringLiteral("main-sync-panel"));
    }

    void statusBarAndPopover()
    {
        m_fixture->service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/report.docx"), "words");
        MainWindowController *window = m_fixture->openPrivate();
        QVERIFY(window);
        window->resize(1000, 640);
        window->getUserInfo();
        // The capacity text is filled by the answer to getUserInfo. Without this wait the bar
        // could be saved empty.
        QTRY_VERIFY(!window->mCapacityText2()->text().isEmpty());
        // No transfer runs in this case, so the indicator is shown by hand to get it into the
        // picture.
        window->mTransferState()->show();
        save(window, QStringLiteral("main-status-bar"));
        window->popOverView();
        QVERIFY(window->tagPopover());
        save(window->tagPopover(), QStringLiteral("main-transfer-popover"));
    }
};

NIMBRA_TEST(tst_MainWindowPanelPictures)
#include "tst_MainWindowPanelPictures.moc"
