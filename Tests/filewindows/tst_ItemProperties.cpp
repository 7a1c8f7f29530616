/*
 * Checks the properties windows of files and folders against a local service that stores the items
 * and logs the requests made to it. The items are stored once, before the first case; signing in,
 * opening the main window and clearing the request log are repeated before each case or data row,
 * so a request count covers that run alone. Most field checks get their window from openFile or
 * openFolder, which return it once it has stopped asking the service. Cases that need the state
 * before the answer delay it with a fault and look the window up themselves. One AppDelegate lives
 * through the whole run, and its list of windows shows what the application still keeps.
 */
#include "ItemWindowsTestSupport.h"
#include "TestRegistry.h"

#include "DirectoryPropertyWindowController.h"
#include "FilePropertyWindowController.h"
#include "NDUtilText.h"

#include <QTemporaryDir>

#include <sys/stat.h>

using namespace ItemWindowsTest;
using NDUtil::localized;

// The properties windows of a file and of a folder, and the main window's
// openers: what each field shows, what is asked of the server and when, and
// that the windows live exactly as long as they are open.
class tst_ItemProperties : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Made before the fixture prepares anything and released after the last case. Its wcs() is the
    // list that openedAndFreed compares as windows open and close.
    std::unique_ptr<AppDelegate> m_delegate;

    // Opens the window through the main window, as a user action would, and takes the last one of
    // its class. The result is null when no such window exists or when it is still asking after 10
    // seconds, so callers check it before reading a field.
    FilePropertyWindowController *openFile(const Entry &entry)
    {
        m_fixture.window->showPropertyList(entry);
        const QList<QPointer<QWidget>> all = KRWindowControl::windowsOfClass(QStringLiteral("FilePropertyWindowController"));
        auto *file = all.isEmpty() ? nullptr : qobject_cast<FilePropertyWindowController *>(all.last());
        // The null test has to come first: it short-circuits, so the lambda never calls isAsking
        // on a null pointer.
        if (!file || !QTest::qWaitFor([file] { return !file->isAsking(); }, 10000))
            return nullptr;
        return file;
    }

    // Works like openFile for the folder window. If the window is not asking when the wait begins,
    // the wait ends at once, which lets folderWithoutTime use it for a window that sends no
    // request.
    DirectoryPropertyWindowController *openFolder(const Entry &entry)
    {
        m_fixture.window->showPropertyList(entry);
        const QList<QPointer<QWidget>> all =
            KRWindowControl::windowsOfClass(QStringLiteral("DirectoryPropertyWindowController"));
        auto *folder = all.isEmpty() ? nullptr : qobject_cast<DirectoryPropertyWindowController *>(all.last());
        if (!folder || !QTest::qWaitFor([folder] { return !folder->isAsking(); }, 10000))
            return nullptr;
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_delegate = std::make_unique<AppDelegate>();
        QVERIFY(m_fixture.prepareItems());
        LocalServiceHarness &service = m_fixture.service;
        // 1536 bytes divided by 1024 give the "1.50 KB" that fileFields expects. Stored a single
        // time, the file stays at version 1.
        service.putFile(Bob, Ent, QStringLiteral("/top.txt"), QByteArray(1536, 't'));
        // Storing the same path twice leaves report.docx at version 2. The second content counts
        // for the size: 2048 / 1024 is the expected "2.00 KB".
        service.putFile(Bob, Ent, QStringLiteral("/Docs/report.docx"), "first");
        service.putFile(Bob, Ent, QStringLiteral("/Docs/report.docx"), QByteArray(2048, 'r'));
        service.putFile(Bob, Ent, QStringLiteral("/Docs/notes.txt"), "notes");
        // With this folder /Docs holds two files and one folder, the counts folderFields expects.
        // Adding an item here changes that line.
        service.makeFolder(Bob, Ent, QStringLiteral("/Docs/Old"));
        // The markup is deliberate test data: the file window must show the tags as plain
        // characters, so fileFields expects this very string back.
        QVERIFY(service.setItemFlags(Bob, Ent, QStringLiteral("/Docs/report.docx"),
                                     {{QStringLiteral("desc"), QStringLiteral("Quarterly <b>figures</b>")}}));
    }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        QVERIFY(m_fixture.open());
        // Signing in and opening the window send requests of their own. Clearing the log last
        // keeps them out of counts such as the single revision request in fileFields.
        m_fixture.service.clearRequests();
    }

    void cleanup() { m_fixture.finishItems(); }

    void cleanupTestCase() { m_delegate.reset(); }

    // Name, folder, size, uploader, the version and description of the
    // revision answer, and the time as the local time of the instant.
    void fileFields_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariant>("modified");   // invalid: the entry has none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("time");
        const QString report = QStringLiteral("/Docs/report.docx");
        const QString desc = QStringLiteral("Quarterly <b>figures</b>");
        // Berlin is two hours ahead of UTC in May, so 08:30Z reads 10:30.
        QTest::newRow("UTC instant") << report << QVariant(QStringLiteral("2024-05-01T08:30:00Z")) << "report.docx"
                                     << "/Docs" << "2.00 KB" << "2" << desc << "2024-05-01 10:30:00";
        // 16:30 at +08:00 is 08:30Z, the same instant as in the row above, so the shown time must
        // be the same. A window that ignored the offset would fail here.
        QTest::newRow("offset instant") << report << QVariant(QStringLiteral("2024-05-01T16:30:00+08:00"))
                                        << "report.docx" << "/Docs" << "2.00 KB" << "2" << desc << "2024-05-01 10:30:00";
        QTest::newRow("no time") << report << QVariant() << "report.docx" << "/Docs" << "2.00 KB" << "2" << desc << "";
        // Text that is no date gives an empty field; it is neither shown as it came nor reported
        // through an alert.
        QTest::newRow("unreadable time") << report << QVariant(QStringLiteral("Tuesday noon")) << "report.docx"
                                         << "/Docs" << "2.00 KB" << "2" << desc << "";
        // Covers two edges. The folder of a top-level item is "/" and not an empty text, and
        // 23:00Z plus the one hour of Berlin winter time crosses midnight into the next day, month
        // and year.
        QTest::newRow("root of the space") << "/top.txt" << QVariant(QStringLiteral("2024-12-31T23:00:00Z"))
                                           << "top.txt" << "/" << "1.50 KB" << "1" << "" << "2025-01-01 00:00:00";
    }

    void fileFields()
    {
        QFETCH(QString, path);
        QFETCH(QVariant, modified);
        // The expected times hold only in this zone, so the guard must be in place before the
        // window formats them. Without it the result would depend on the machine's own zone.
        const TimeZoneGuard berlin("Europe/Berlin");
        Entry file = m_fixture.item(path);
        // Replaces the time the service gave the stored file, which differs from run to run. An
        // invalid variant stands for an entry without a time.
        file.modified = NDScalar::fromVariant(modified);
        FilePropertyWindowController *window = openFile(file);
        QVERIFY(window);
        QTEST(window->mFileName()->text(), "name");
        QTEST(window->mPath()->text(), "folder");
        QTEST(window->mSize()->text(), "size");
        QCOMPARE(window->mCreatedUser()->text(), Bob);
        QTEST(window->mVersion()->text(), "version");
        QTEST(window->mDescription()->text(), "description");
        QTEST(window->mCreatedTime()->text(), "time");
        QCOMPARE(window->windowTitle(), localized(QStringLiteral("wProperty")));
        // Version and description both come from the revision answer, and one request has to serve
        // them both.
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/revisions/databox")).size(), 1);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // A failed revision list leaves version and description empty and tells nobody.
    void fileRevisionsFailing()
    {
        // The fault must be in place before the window opens, because opening it sends the
        // request. openFile still returns the window, so a failed answer has to end the asking as
        // well.
        m_fixture.service.addFault(QStringLiteral("/v2/revisions/databox"), {.status = 500});
        FilePropertyWindowController *window = openFile(m_fixture.item(QStringLiteral("/Docs/report.docx")));
        QVERIFY(window);
        QCOMPARE(window->mFileName()->text(), QStringLiteral("report.docx"));
        QCOMPARE(window->mVersion()->text(), QString());
        QCOMPARE(window->mDescription()->text(), QString());
        // An alert could come slightly after the asking ends. The short wait gives it time to
        // appear, so that the empty list below means something.
        QTest::qWait(50);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    void folderKinds_data()
    {
        QTest::addColumn<QVariantMap>("flags");
        QTest::addColumn<QString>("kind");
        // The shared flag is a QVariant and not a bool so that a row can pass a null for it, as
        // the last row does.
        const auto flags = [](bool team, int dirType, QVariant shared) {
            return QVariantMap{{QStringLiteral("is_dir"), true}, {QStringLiteral("is_team"), team},
                               {QStringLiteral("dir_type"), dirType}, {QStringLiteral("is_shared"), shared},
                               {QStringLiteral("path"), QStringLiteral("/F")}};
        };
        // The rows run from the strongest sign to the weakest. Here the team flag wins although
        // type 2 and the shared flag are set too; in the next row type 2 wins over the shared
        // flag.
        QTest::newRow("team and shared") << flags(true, 2, true) << "property team finder";
        QTest::newRow("type 2 and shared") << flags(false, 2, true) << "property cloud share finder";
        QTest::newRow("type 4") << flags(false, 4, false) << "property cloud finder";
        QTest::newRow("shared") << flags(false, 0, true) << "property share finder";
        // A null flag counts as not shared, so the folder falls through to the normal kind.
        QTest::newRow("null shared") << flags(false, 0, QVariant::fromValue(nullptr)) << "property normal finder";
    }

    void folderKinds()
    {
        QFETCH(QVariantMap, flags);
        // The result is optional, so it is checked before it is dereferenced. The kind is then
        // worked out by a static method from the entry alone, without a window or a request.
        const std::optional<Entry> folder = Entry::initWithAttributes(flags);
        QVERIFY(folder);
        QTEST(DirectoryPropertyWindowController::styleKeyOf(*folder), "kind");
    }

    // Counts, size and owner come with the folder information; the
    // description's markup becomes text then, and nothing it names is read:
    // a style sheet naming a FIFO would never return.
    void folderFields()
    {
        QTemporaryDir scratch;
        const QString fifo = scratch.filePath(QStringLiteral("sheet.css"));
        // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
        // does. If the conversion loaded one of the three references below, the case would hang
        // instead of passing unnoticed.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // arg puts the path in at each %1, so the image, the style sheet and the background all
        // name the same FIFO.
        const QString desc = QStringLiteral("Tom &amp; Jerry<img src=\"%1\"><link rel=\"stylesheet\" href=\"%1\">"
                                            "<div style=\"background-image:url(file://%1)\"></div>")
                                 .arg(fifo);
        QVERIFY(m_fixture.service.setItemFlags(Bob, Ent, QStringLiteral("/Docs"), {{QStringLiteral("desc"), desc}}));
        const TimeZoneGuard berlin("Europe/Berlin");
        Entry docs = m_fixture.item(QStringLiteral("/Docs"));
        docs.modified = NDScalar(QStringLiteral("2024-05-01T16:30:00+08:00"));
        // Before the information arrives the description is the server's text as it came.
        m_fixture.service.addFault(QStringLiteral("/v2/info/databox"), {.delayMs = 300, .times = 1});
        // Opened directly and not through openFolder, which would wait for the answer. The check
        // of the raw description has to run within the 300 ms for which the answer is held back.
        m_fixture.window->showPropertyList(docs);
        auto *folder = qobject_cast<DirectoryPropertyWindowController *>(
            KRWindowControl::firstWindowOfClass(QStringLiteral("DirectoryPropertyWindowController")));
        QVERIFY(folder);
        QCOMPARE(folder->mDesc()->text(), desc);
        QVERIFY(QTest::qWaitFor([folder] { return !folder->isAsking(); }, 10000));

        QCOMPARE(folder->mName()->text(), QStringLiteral("Docs"));
        QCOMPARE(folder->mPath()->text(), QStringLiteral("/"));
        QCOMPARE(folder->mCreatePerson()->text(), Bob);
        QCOMPARE(folder->mCreateDate()->text(), QStringLiteral("2024-05-01 10:30:00"));
        QCOMPARE(folder->mStyle()->text(), localized(QStringLiteral("property normal finder")));
        // All four values go in through one arg call, which fills the places in a single pass. A
        // "%" within a translated word is therefore not taken for another place.
        QCOMPARE(folder->mContains()->text(), QStringLiteral("%1 %2, %3 %4").arg(QStringLiteral("2"), localized(QStringLiteral("file")),
                                                                              QStringLiteral("1"), localized(QStringLiteral("folder"))));
        QVERIFY(!folder->mSize()->text().isEmpty());
        // The entity has become a plain "&" and the three elements leave no words behind. Trimming
        // drops white space around the text, which this check does not pin down.
        QCOMPARE(folder->mDesc()->text().trimmed(), QStringLiteral("Tom & Jerry"));
        QCOMPARE(folder->windowTitle(), localized(QStringLiteral("Property")));
    }

    // Without a time the folder shows no owner and asks the server nothing.
    void folderWithoutTime()
    {
        Entry docs = m_fixture.item(QStringLiteral("/Docs"));
        // A default NDScalar stands for a missing time. It is set on the local copy of the entry;
        // the service keeps its own.
        docs.modified = NDScalar();
        DirectoryPropertyWindowController *folder = openFolder(docs);
        QVERIFY(folder);
        QCOMPARE(folder->mName()->text(), QStringLiteral("Docs"));
        QCOMPARE(folder->mCreatePerson()->text(), QString());
        QCOMPARE(folder->mContains()->text(), QString());
        // Leaves time for a late request to reach the log before the log is checked for being
        // empty.
        QTest::qWait(50);
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/info/databox")).isEmpty());
    }

    // Refusals of the properties and the version actions, by selection.
    void openerRefusals_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("previewRight");
        QTest::addColumn<QString>("message");
        QTest::newRow("properties of nothing") << "goShowProperties" << QStringList() << true << "Please choose file or folder";
        QTest::newRow("properties of two") << "menuOpenShowProperties" << QStringList{"notes.txt", "report.docx"} << true
                                           << "Please choose a file to check the property";
        // The single row where the selection itself is fine: the refusal comes from the access
        // mode that the test sets on notes.txt.
        QTest::newRow("properties without preview right") << "goShowProperties" << QStringList{"notes.txt"} << false
                                                          << "No permission";
        QTest::newRow("versions of nothing") << "goShowFileHistory" << QStringList() << true << "Please choose a file";
        QTest::newRow("versions of two") << "goShowFileHistory" << QStringList{"notes.txt", "report.docx"} << true
                                         << "Please choose a file to check its history";
        // A folder has no versions to show and gets the same words as a selection of two, not
        // those for an empty selection.
        QTest::newRow("versions of a folder") << "goShowFileHistory" << QStringList{"Old"} << true
                                              << "Please choose a file to check its history";
    }

    void openerRefusals()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, names);
        QFETCH(bool, previewRight);
        QFETCH(QString, message);
        // 0x4 | 0x200 is 0x204, which leaves two of the ten bits that 0x3FF sets. It is stored
        // before /Docs is opened, so the listing that follows can carry it to the selected entry.
        if (!previewRight)
            m_fixture.service.setAccessMode(Bob, Ent, QStringLiteral("/Docs/notes.txt"), 0x4 | 0x200);
        // The check macros return from the function when they fail, so the full mode is put back
        // by a guard and not by a last line. Otherwise one failing row would leave notes.txt
        // restricted for the cases after it.
        const auto restore = qScopeGuard([&] {
            m_fixture.service.setAccessMode(Bob, Ent, QStringLiteral("/Docs/notes.txt"), 0x3FF);
        });
        m_fixture.window->openFileOrDirectory(m_fixture.item(QStringLiteral("/Docs")));
        QVERIFY(m_fixture.settle());
        // Rows are looked up after the listing has settled, since a name has no row before that.
        // For an empty list of names the selection is empty too, which is what the "of nothing"
        // rows need.
        QList<int> rows;
        for (const QString &name : names)
            rows << m_fixture.rowOf(name);
        QVERIFY(m_fixture.selectRows(rows));
        m_fixture.window->runOperation(operation);
        QVERIFY(m_fixture.waitForAlerts(1));
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(message)});
        // A refusal must not open a window beside its message, so each kind of window that these
        // operations could open is looked for.
        for (const char *kind : {"FilePropertyWindowController", "DirectoryPropertyWindowController",
                                 "FileHistoryWindowController"})
            QVERIFY(KRWindowControl::windowsOfClass(QLatin1String(kind)).isEmpty());
    }

    // The actions open the window of the item's kind; the application keeps
    // it while it is open and lets it go when the user closes it, and an
    // answer arriving after that is dropped.
    void openedAndFreed()
    {
        m_fixture.window->openFileOrDirectory(m_fixture.item(QStringLiteral("/Docs")));
        QVERIFY(m_fixture.settle());
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("Old"))}));
        m_fixture.window->runOperation(QStringLiteral("goShowProperties"));
        // A QPointer becomes null when its widget is destroyed. That is how the checks below tell
        // a freed window from one that is merely hidden.
        const QPointer<QWidget> folder = KRWindowControl::firstWindowOfClass(QStringLiteral("DirectoryPropertyWindowController"));
        QVERIFY(folder && folder->isVisible());
        QCOMPARE(qobject_cast<DirectoryPropertyWindowController *>(folder)->mBoxData().path.toText(), QStringLiteral("/Docs/Old"));

        // Holds the revision answer back for 300 ms, so the file window can be closed while it is
        // still waiting for it.
        m_fixture.service.addFault(QStringLiteral("/v2/revisions/databox"), {.delayMs = 300});
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("report.docx"))}));
        m_fixture.window->runOperation(QStringLiteral("menuOpenShowProperties"));
        const QPointer<QWidget> file = KRWindowControl::firstWindowOfClass(QStringLiteral("FilePropertyWindowController"));
        QVERIFY(file && file->isVisible());
        // The list is in the order of opening: the folder window first, then the file window.
        QCOMPARE(m_delegate->wcs(), (QList<QWidget *>{folder.data(), file.data()}));

        MainWindowTest::Fixture::closeByUser(file);
        QTRY_VERIFY(!file);
        QCOMPARE(m_delegate->wcs(), QList<QWidget *>{folder.data()});
        // The revision answer finds no window and changes nothing.
        QVERIFY(QTest::qWaitFor([&] { return !m_fixture.service.requests(QStringLiteral("/v2/revisions/databox")).isEmpty(); }, 5000));
        // 400 ms is longer than the 300 ms delay, so the answer arrives during this wait, after
        // the window is gone. The folder window stays open meanwhile and must not be disturbed.
        QTest::qWait(400);
        MainWindowTest::Fixture::closeByUser(folder);
        QTRY_VERIFY(!folder);
        QVERIFY(m_delegate->wcs().isEmpty());
    }
};

NIMBRA_TEST(tst_ItemProperties)

#include "tst_ItemProperties.moc"
