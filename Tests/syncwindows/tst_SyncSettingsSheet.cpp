/*
 * Opens the settings sheet on SyncDisk objects built in memory and checks which choices it offers,
 * what it shows and what a confirm or cancel leaves behind. These tests keep one order: construct
 * the sheet, call setIsCreateSettings(), call runModal(), then read or click the controls, which
 * works because runModal() returns while the sheet is still up. Results are read from the maps
 * TypePosts collects and from the shared SyncDisk. The last test goes through the window and the
 * engine instead and loads the folder again.
 */
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskNotifications.h"
#include "SyncWindowTestSupport.h"
#include "TestRegistry.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {

// accessMode has no default because the rights decide which sync types the sheet offers. A caller
// that keeps the returned pointer can look at the same object after the sheet is done with it.
std::shared_ptr<SyncDisk> folder(int accessMode, qint32 type = SyncDiskTypeBothWays, bool automatic = true,
                                 const QString &filter = QString())
{
    auto disk = std::make_shared<SyncDisk>();
    disk->diskId = QStringLiteral("sheet");
    disk->diskPath = QStringLiteral("/home/user/Projects");
    disk->syncType = type;
    disk->isAutoSync = automatic;
    disk->filterType = filter;
    disk->romteEntry.path = QStringLiteral("/Projects");
    disk->romteEntry.path_type = QStringLiteral("ent");
    disk->romteEntry.accessMode = accessMode;
    return disk;
}

// What "SyncDiskTypeNotification" carried, post by post.
struct TypePosts
{
    QList<QVariantMap> objects;
    TypePosts()
    {
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::typeChanged(), this,
                                                        [this](const Notification &n) { objects << n.object.toMap(); });
    }
    // The observer's callback writes to objects through this, so without the removal a later post
    // would reach a dead object.
    ~TypePosts() { NotificationCenter::defaultCenter().removeObserver(this); }
};

} // namespace

class tst_SyncSettingsSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyPermittedTypesAreOffered_data()
    {
        QTest::addColumn<int>("accessMode");
        QTest::addColumn<QList<bool>>("enabled");   // both ways, upload only, download only
        // 0x3ff has the ten lowest bits set, among them 0x2, 0x4, 0x20 and 0x200, the ones the
        // other rows switch.
        QTest::newRow("every right") << 0x3ff << QList<bool>{true, true, true};
        QTest::newRow("download only") << 0x4 << QList<bool>{false, false, true};
        QTest::newRow("upload and create folder") << (0x2 | 0x20) << QList<bool>{false, true, false};
        // Bit 0x2 alone does not give upload: without 0x20 the upload radio goes off, while 0x4
        // still keeps download on.
        QTest::newRow("upload without create folder") << (0x2 | 0x4) << QList<bool>{false, false, true};
        // 0x3ff without 0x200 is 0x1ff. Both single directions stay on, so 0x200 counts for both
        // ways alone.
        QTest::newRow("both ways without copy") << (0x3ff & ~0x200) << QList<bool>{false, true, true};
        QTest::newRow("nothing") << 0 << QList<bool>{false, false, false};
    }

    void onlyPermittedTypesAreOffered()
    {
        QFETCH(int, accessMode);
        QFETCH(QList<bool>, enabled);
        SettingSyncFolderWindowController sheet(folder(accessMode));
        sheet.setIsCreateSettings(true);
        sheet.runModal();
        // The extra parentheses keep the commas of the braced list from being read as separate
        // arguments of the QCOMPARE macro.
        QCOMPARE((QList<bool>{sheet.bilateralSyncRadio()->isEnabled(), sheet.onlyUploadRadio()->isEnabled(),
                              sheet.onlyDownloadRadio()->isEnabled()}),
                 enabled);
    }

    void timingIsFixedForAStoredFolder_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("automatic");
        QTest::newRow("new, automatic") << true << true;
        QTest::newRow("new, manual") << true << false;
        QTest::newRow("stored, manual") << false << false;
        QTest::newRow("stored, automatic") << false << true;
    }

    void timingIsFixedForAStoredFolder()
    {
        QFETCH(bool, create);
        QFETCH(bool, automatic);
        TypePosts posts;
        SettingSyncFolderWindowController sheet(folder(0x3ff, SyncDiskTypeBothWays, automatic));
        sheet.setIsCreateSettings(create);
        sheet.runModal();
        // A new folder chooses its type; a stored folder shows its paths instead.
        QCOMPARE(sheet.tabViewItems()->count(), 3);
        // indexOf() gives -1 when the page holding the type radios is not among the tabs, so the
        // comparison with 0 turns presence into a bool that must equal create. The count of three
        // holds in both cases because one page takes the other's place.
        QCOMPARE(sheet.tabViewItems()->indexOf(sheet.bilateralSyncRadio()->parentWidget()) >= 0, create);
        QCOMPARE(sheet.autoSyncRadio()->isEnabled(), create);
        QCOMPARE(sheet.manualSyncRadio()->isEnabled(), create);
        QCOMPARE(sheet.autoSyncRadio()->isChecked(), automatic);
        QCOMPARE(sheet.manualSyncRadio()->isChecked(), !automatic);
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        // One confirm makes one post, for a stored folder too; isCreateSyncDisk in the map tells
        // the receiver which case it is.
        QCOMPARE(posts.objects.size(), 1);
        QCOMPARE(posts.objects.first().value(QStringLiteral("isCreateSyncDisk")).toBool(), create);
        QCOMPARE(sheet.syncDisk()->isAutoSync, automatic);
    }

    void showsTheFolderType()
    {
        SettingSyncFolderWindowController sheet(folder(0x3ff, SyncDiskTypeUploadOnly));
        sheet.setIsCreateSettings(true);
        sheet.runModal();
        QVERIFY(!sheet.bilateralSyncRadio()->isChecked());
        QVERIFY(sheet.onlyUploadRadio()->isChecked());
        QVERIFY(!sheet.onlyDownloadRadio()->isChecked());
        QCOMPARE(sheet.syncTypeDescriptionLabel()->text(),
                 NDUtil::getLocalizedStringBy(QStringLiteral("Content of the local folder you selected  will be uploaded to cloud. "
                                                              "The delete of local files or sub-folders will not impact cloud.")));
        // The names are compared letter by letter in the order both ways, upload, download, with
        // _highlight on the chosen one. Index 2 below is therefore download.
        QCOMPARE(sheet.typeImageNames(), (QStringList{QStringLiteral("syncdisk_syncType_ bisynchronous_normal"),
                                                      QStringLiteral("syncdisk_syncType_uploadonly_highlight"),
                                                      QStringLiteral("synddisk_syncType_downloadonly_normal")}));
        QTest::mouseClick(sheet.onlyDownloadRadio(), Qt::LeftButton);
        QCOMPARE(sheet.typeImageNames().at(2), QStringLiteral("synddisk_syncType_downloadonly_highlight"));
        QVERIFY(!sheet.onlyUploadRadio()->isChecked());
    }

    void cancelChangesAndPostsNothing()
    {
        TypePosts posts;
        const std::shared_ptr<SyncDisk> disk = folder(0x3ff, SyncDiskTypeBothWays, true, QStringLiteral(".tmp;"));
        SettingSyncFolderWindowController sheet(disk);
        sheet.setIsCreateSettings(true);
        sheet.runModal();
        // The clicks must stay in the sheet's controls until a confirm: the folder is a shared
        // object, and a value written on click would still be there after cancel.
        QTest::mouseClick(sheet.onlyDownloadRadio(), Qt::LeftButton);
        QTest::mouseClick(sheet.manualSyncRadio(), Qt::LeftButton);
        QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QVERIFY(posts.objects.isEmpty());
        QCOMPARE(disk->syncType, qint32(SyncDiskTypeBothWays));
        QVERIFY(disk->isAutoSync);
        QCOMPARE(disk->filterType, QStringLiteral(".tmp;"));
    }

    void filterSwitchedOffIsEmpty()
    {
        TypePosts posts;
        const std::shared_ptr<SyncDisk> disk = folder(0x3ff, SyncDiskTypeBothWays, true, QStringLiteral(".tmp;.log"));
        SettingSyncFolderWindowController sheet(disk);
        sheet.setIsCreateSettings(true);
        sheet.runModal();
        QVERIFY(sheet.isFilterFileCheckButton()->isChecked());
        QCOMPARE(sheet.filterTextField()->text(), QStringLiteral(".tmp;.log"));
        // The box came up checked because the folder has a filter, so one click switches it off
        // and empties the field.
        sheet.isFilterFileCheckButton()->click();
        QVERIFY(!sheet.filterTextField()->isEnabled());
        QVERIFY(sheet.filterTextField()->text().isEmpty());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QCOMPARE(posts.objects.size(), 1);
        QVERIFY(disk->filterType.isEmpty());
        // Comparing shared pointers compares addresses: the post carries the folder object itself,
        // not a copy of it.
        QCOMPARE(posts.objects.first().value(QStringLiteral("syncDisk")).value<std::shared_ptr<SyncDisk>>(), disk);
    }

    // The engine takes the posted choices and stores them: a restart of the
    // engine finds the new type and filter.
    void confirmedSettingsSurviveRestartingTheEngine()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Tuned"));
        TypePosts posts;
        KRSyncDiskWinodwController window;
        window.show();
        QTest::mouseClick(window.mSettingSyncFloderButton(), Qt::LeftButton);
        SettingSyncFolderWindowController *sheet = window.settingSyncFolderWC();
        QVERIFY(sheet);
        // A stored folder's sheet has no type radios to click, so the type is set by a call.
        sheet->selectSyncDiskType(SyncDiskTypeDownloadOnly);
        sheet->isFilterFileCheckButton()->click();
        QTest::keyClicks(sheet->filterTextField(), QStringLiteral(".tmp;.log"));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QCOMPARE(posts.objects.size(), 1);

        SyncDiskController &engine = SyncDiskController::sharedSyncDiskController();
        // The engine is one shared object that outlives the test. Stopping its folders and loading
        // the queue again stands for the restart, and loadSyncDisk() then gives the folders to
        // compare.
        engine.stopAllSyncDisk();
        engine.loadSyncDiskQueue();
        const QList<std::shared_ptr<SyncDisk>> stored = engine.loadSyncDisk();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->syncType, qint32(SyncDiskTypeDownloadOnly));
        QCOMPARE(stored.first()->filterType, QStringLiteral(".tmp;.log"));
        QVERIFY(!stored.first()->isAutoSync);
    }
};

NIMBRA_TEST(tst_SyncSettingsSheet)
#include "tst_SyncSettingsSheet.moc"
