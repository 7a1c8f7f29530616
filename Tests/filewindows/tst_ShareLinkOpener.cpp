/*
 * Sends share-link requests to the main window by three ways, a direct shareLinkAction call,
 * runOperation and the favourites page's signal, and checks the outcome. Each run stores three
 * files, narrows the rights on one and only then opens the window. Results are read from the link
 * windows KRWindowControl knows of and from the alerts and requests the fixture recorded.
 */
#include "FavoritePage.h"
#include "ShareLinkTestSupport.h"
#include "TestRegistry.h"

using namespace ShareLinkTest;

// The main window's way to the share-link window: what it refuses, that one
// window stands at a time, and the favourites page's call.
class tst_ShareLinkOpener : public QObject
{
    Q_OBJECT

    Fixture m_fixture;

    // The registry hands out guarded pointers, which are null for windows already deleted;
    // skipping those makes the size of the result the number of windows that still exist.
    QList<DeliveryWindowController *> linkWindows() const
    {
        QList<DeliveryWindowController *> windows;
        for (const QPointer<QWidget> &window : KRWindowControl::windowsOfClass(QStringLiteral("DeliveryWindowController")))
            if (window)
                windows << qobject_cast<DeliveryWindowController *>(window.data());
        return windows;
    }

    // Returns a copy, so a test can change flags or rights without touching the model. The name
    // must be in the listing, since the entry is dereferenced unchecked.
    Entry shown(const QString &name) const { return *m_fixture.window->entryModel()->entryAt(m_fixture.rowOf(name)); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init()
    {
        QVERIFY(m_fixture.signIn());
        for (const char *name : {"/a.txt", "/b.txt", "/seen.txt"})
            m_fixture.service.putFile(User, QStringLiteral("self"), QString::fromLatin1(name), "x");
        // 0x1 | 0x4 is 0x5; the other two files keep the mode they were stored with.
        m_fixture.service.setAccessMode(User, QStringLiteral("self"), QStringLiteral("/seen.txt"), 0x1 | 0x4);
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(QStringLiteral("self"));
        QVERIFY(m_fixture.open());
    }
    void cleanup() { m_fixture.finish(); }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("alert");   // empty: none
        // These are untranslated keys; the test body passes them through localized before
        // comparing.
        QTest::newRow("none") << QStringList() << false
                              << "Please choose the file or the directory you want to share the link";
        QTest::newRow("two") << QStringList{"a.txt", "b.txt"} << false << "Multiple selection not supported";
        QTest::newRow("no link right") << QStringList{"seen.txt"} << false << "No permission";
        QTest::newRow("deleted") << QStringList{"a.txt"} << true << "";
        // Deletion is decided before the number of items: two files would normally raise the
        // multiple selection alert, but with the first one deleted nothing is said.
        QTest::newRow("deleted among two") << QStringList{"a.txt", "b.txt"} << true << "";
    }

    void refusals()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, deleted);
        QFETCH(QString, alert);
        QList<Entry> entries;
        for (const QString &name : selected)
            entries << shown(name);
        // Only the first copy is marked. The rows that ask for this all select at least one file,
        // as first() requires.
        if (deleted)
            entries.first().isDeleted = NDScalar::boolean(true);
        m_fixture.window->shareLinkAction(entries);
        // No event marks a refusal, so a fixed wait gives a wrongly opened window or request time
        // to appear.
        QTest::qWait(100);
        QCOMPARE(m_fixture.alertTexts(), alert.isEmpty() ? QStringList() : QStringList{localized(alert)});
        QVERIFY(linkWindows().isEmpty());
        QVERIFY(m_fixture.fetches().isEmpty());
    }

    // The toolbar and the menu open the selected item's window, one at a
    // time; a link made there reloads the folder on show.
    void oneWindowAfterTwoOpenings()
    {
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("a.txt"))}));
        m_fixture.service.clearRequests();
        // Both openings run back to back, before the first can have had its replies, which is when
        // a second window would be most likely to remain.
        m_fixture.window->runOperation(QStringLiteral("shareLinkAction"));
        m_fixture.window->runOperation(QStringLiteral("menuOpenShareLink"));
        // Waits for a creation request and for the listing it leads to, then settles, so the
        // windows are counted after the traffic has ended.
        QVERIFY(QTest::qWaitFor([&] { return !m_fixture.creates().isEmpty() && !m_fixture.listings().isEmpty(); }, 10000));
        QVERIFY(m_fixture.settle());
        const QList<DeliveryWindowController *> windows = linkWindows();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->entry().path.toText(), QStringLiteral("/a.txt"));
        QVERIFY(windows.first()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return !windows.first()->mTextFieldLinks()->text().isEmpty(); }, 10000));
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    void favouritesPageCall()
    {
        Entry entry = shown(QStringLiteral("b.txt"));
        // Emitting the page's signal stands in for a click there and takes the entry as an
        // argument, so no row needs to be selected.
        Q_EMIT m_fixture.window->favoritePage()->operationCalled(QStringLiteral("showDeliveryWC"), {entry});
        QVERIFY(QTest::qWaitFor([&] { return linkWindows().size() == 1; }, 5000));
        QCOMPARE(linkWindows().first()->entry().path.toText(), QStringLiteral("/b.txt"));

        // An item without a link right closes the window there is and opens none.
        entry.accessMode = NDScalar(0x1 | 0x4);
        // The local copy of b.txt now has mode 0x5, the same that gets seen.txt refused, while the
        // window from the first call is still open.
        Q_EMIT m_fixture.window->favoritePage()->operationCalled(QStringLiteral("showDeliveryWC"), {entry});
        QTest::qWait(100);
        QVERIFY(linkWindows().isEmpty());
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("No permission"))});
    }
};

NIMBRA_TEST(tst_ShareLinkOpener)
#include "tst_ShareLinkOpener.moc"
