/*
 * Fills a signed-in account with sample items and saves pictures of the main window: the list, the
 * icons, a context menu and the favourites page. If no pictures are wanted, the fixture is not
 * made, the case is skipped and there is nothing to tear down. The pictures are taken in one
 * sequence, each starting from the state the step before left, so the order of the steps matters.
 */
#include "FavoritePage.h"
#include "MainWindowTestSupport.h"
#include "PictureFolder.h"
#include "TestRegistry.h"

#include "../web/WebTestSupport.h"

#include <QMenu>
#include <QWebEngineView>

using namespace MainWindowTest;

// Pictures of the main window to look at, saved only when NIMBRA_GRAB_DIR
// names a folder (scripts/grab-main-window); otherwise every case is skipped.
class tst_MainWindowPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Stays null when no pictures are wanted, which cleanupTestCase() tests before finishing it.
    std::unique_ptr<Fixture> m_fixture;

    // QVERIFY2 returns from this helper alone: a failed save marks the test as failed, but views()
    // goes on to the next picture.
    void save(QWidget *widget, const QString &name)
    {
        QVERIFY2(m_pictures.save(widget, name, 100), qPrintable(m_pictures.filePath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->prepare());
        QVERIFY(m_fixture->signIn());
    }

    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void cleanupTestCase()
    {
        if (!m_fixture)
            return;
        m_fixture->finish();
        m_fixture.reset();
    }

    void views()
    {
        LocalServiceHarness &service = m_fixture->service;
        service.makeFolder(User, QStringLiteral("ent"), QStringLiteral("/Projects"));
        service.makeFolder(User, QStringLiteral("ent"), QStringLiteral("/Team Room"));
        service.setItemFlags(User, QStringLiteral("ent"), QStringLiteral("/Team Room"), {{QStringLiteral("is_team"), true}});
        service.putFile(User, QStringLiteral("ent"), QStringLiteral("/Plan.docx"), "plan");
        service.putFile(User, QStringLiteral("ent"), QStringLiteral("/Budget.xlsx"), "budget");
        service.setItemFlags(User, QStringLiteral("ent"), QStringLiteral("/Budget.xlsx"),
                             {{QStringLiteral("has_docs_lock"), true}});
        service.putFile(User, QStringLiteral("ent"), QStringLiteral("/photo.jpg"), "photo");
        service.putFile(User, QStringLiteral("ent"), QStringLiteral("/old.txt"), "old");
        // Stored first and then removed, so a deleted entry exists for goShowDeletedFiles() to
        // bring into the list.
        service.removeItem(User, QStringLiteral("ent"), QStringLiteral("/old.txt"));
        const QJsonObject favorite = service.entry(User, QStringLiteral("ent"), QStringLiteral("/Plan.docx"));
        // The bookmark is made before the window opens, so the favourites page has an entry to
        // show.
        const auto bookmarked = SessionTest::await<EntryResponse>([&](std::function<void(const EntryResponse &)> done) {
            m_fixture->session()->getNDNewServerApi()->bookmarkCreate(NDScalar(qlonglong(favorite.value("neid").toInteger())), done);
        });
        QVERIFY(bookmarked);

        MainWindowController *window = m_fixture->open();
        QVERIFY(window);
        window->resize(1000, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->goShowDeletedFiles();
        QVERIFY(m_fixture->settle());
        save(window, QStringLiteral("main-list"));

        window->goChangeListOrIcon(1);
        save(window, QStringLiteral("main-icons"));
        window->goChangeListOrIcon(0);

        QVERIFY(m_fixture->selectRows({m_fixture->rowOf(QStringLiteral("Plan.docx"))}));
        // As a right-click on the row does: the menu fills itself as it opens.
        window->setContextClickRow(m_fixture->rowOf(QStringLiteral("Plan.docx")));
        window->fileMenu()->popup(window->mapToGlobal(QPoint(300, 200)));
        save(window->fileMenu(), QStringLiteral("main-context-menu"));
        window->fileMenu()->hide();

        QWebEnginePage *page = window->favoritePage()->favoriteWebView()->page();
        // Connected before the space is selected, or a quick load could finish unseen.
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        window->selectSpace(window->spaceButton(MainWindowController::Favorites));
        // Both are needed: the page must be at the favourites path, and at least one load must
        // have reported success; a failed load does not count.
        QVERIFY(WebTest::waitUntil([&] {
            return page->url().path() == QLatin1String("/favorite/client/mac")
                   && std::any_of(finished.begin(), finished.end(), [](const QList<QVariant> &load) { return load.first().toBool(); });
        }));
        // The condition is never true, so this is a plain pause of 500 ms for the page to paint
        // after loading.
        WebTest::waitUntil([] { return false; }, 500);
        save(window, QStringLiteral("main-favorites"));
    }
};

NIMBRA_TEST(tst_MainWindowPictures)
#include "tst_MainWindowPictures.moc"
