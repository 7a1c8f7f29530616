#include "KRWindowControl.h"
#include "KRWindowController.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(WindowInstance)

class WindowA : public KRWindowController
{
    Q_OBJECT
public:
    int loads = 0;
protected:
    void windowDidLoad() override
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Transfers"), this));
        ++loads;
        KRWindowController::windowDidLoad();
    }
};

class WindowB : public WindowA
{
    Q_OBJECT
};

class OtherWindow : public KRWindowController
{
    Q_OBJECT
};

// A window of fixed figures, as most of the system's windows are.
class SizedWindow : public WindowA
{
    Q_OBJECT
protected:
    void windowDidLoad() override
    {
        resize(425, 130);
        WindowA::windowDidLoad();
    }
};

namespace {

QList<QWidget *> windowsOf(const char *className)
{
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits(className))
            found.append(widget);
    }
    return found;
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename T>
T *shown()
{
    auto *window = new T;
    window->show();
    return window;
}

} // namespace

class tst_WindowRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        KRWindowControl::registerWindowClass<WindowA>();
        KRWindowControl::registerWindowClass<OtherWindow>();
    }

    void cleanup()
    {
        qDeleteAll(QApplication::topLevelWidgets());
        flushDeletes();
    }

    void createWithCloseSameLeavesOnlyTheNewWindow()
    {
        const QPointer<QWidget> a = shown<WindowA>();
        const QPointer<QWidget> subclass = shown<WindowB>();
        const QPointer<QWidget> other = shown<OtherWindow>();

        QWidget *created = KRWindowControl::CreateWindowByClass(QStringLiteral("WindowA"), true);
        QVERIFY(created);
        QVERIFY(KRWindowControl::isExsitedWindowController(QStringLiteral("WindowA")));
        flushDeletes();

        QVERIFY(!a);
        QVERIFY(!subclass);
        QCOMPARE(windowsOf("WindowA"), QList<QWidget *>{created});
        QVERIFY(created->isVisible());
        QCOMPARE(qobject_cast<WindowA *>(created)->loads, 1);
        QVERIFY(created->findChild<QLabel *>()->isVisible());
        QVERIFY(other && other->isVisible());

        // Released when the user closes it.
        const QPointer<QWidget> guard = created;
        created->close();
        flushDeletes();
        QVERIFY(!guard);
    }

    void createWithoutCloseSameKeepsTheOthers()
    {
        shown<WindowA>();
        QVERIFY(KRWindowControl::CreateWindowByClass(QStringLiteral("WindowA"), false));
        QCOMPARE(windowsOf("WindowA").size(), 2);
    }

    void unknownClassClosesNothing()
    {
        const QPointer<QWidget> a = shown<WindowA>();
        QVERIFY(!KRWindowControl::CreateWindowByClass(QStringLiteral("WindowB"), true));
        flushDeletes();
        QVERIFY(a && a->isVisible());
    }

    void queriesSeeSubclassesButNotTheTrayMenu()
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        menu.popup(QPoint(10, 10));
        QVERIFY(!KRWindowControl::isExsitedWindowController(QStringLiteral("QWidget")));
        QVERIFY(!KRWindowControl::isExsitedWindowController(QString()));

        shown<WindowB>();
        QVERIFY(KRWindowControl::isExsitedWindowController(QStringLiteral("WindowA")));
        QVERIFY(!KRWindowControl::isExsitedWindowController(QStringLiteral("OtherWindow")));
        QVERIFY(KRWindowControl::ActiveWindowByClass(QStringLiteral("WindowA"), true));
        QVERIFY(!KRWindowControl::ActiveWindowByClass(QStringLiteral("OtherWindow"), false));

        // A closed window that waits for its deletion is no longer there.
        KRWindowControl::removeWindowController(QStringLiteral("WindowB"));
        QVERIFY(!KRWindowControl::isExsitedWindowController(QStringLiteral("WindowA")));
    }

    // Loading centres a window; only one without a size of its own is fitted to its controls.
    void loadingKeepsAWindowsOwnSize()
    {
        const QPointer<QWidget> sized = shown<SizedWindow>();
        QCOMPARE(sized->size(), QSize(425, 130));
        const QPointer<QWidget> fitted = shown<WindowA>();
        QCOMPARE(fitted->size(), fitted->sizeHint());
    }

    // What an opening does with the window the caller already holds.
    void openingWithAHeldWindow_data()
    {
        QTest::addColumn<KRWindowControl::Instance>("instance");
        QTest::addColumn<bool>("sameWindow");
        QTest::addColumn<bool>("heldStays");
        QTest::addColumn<int>("windows");
        QTest::newRow("single fronts the one window") << KRWindowControl::Instance::Single << true << true << 1;
        QTest::newRow("new makes a second") << KRWindowControl::Instance::New << false << true << 2;
        QTest::newRow("replace closes the held one") << KRWindowControl::Instance::Replace << false << false << 1;
    }

    void openingWithAHeldWindow()
    {
        QFETCH(KRWindowControl::Instance, instance);
        QFETCH(bool, sameWindow);
        QFETCH(bool, heldStays);
        QFETCH(int, windows);

        QPointer<WindowA> slot;
        const QPointer<WindowA> first = KRWindowControl::open(slot);
        QVERIFY(first && first == slot);
        QVERIFY(first->isVisible());
        // Hidden behind the user's back: fronting shows it again.
        first->hide();

        WindowA *opened = KRWindowControl::open(slot, {.instance = instance});
        flushDeletes();
        QVERIFY(opened);
        QCOMPARE(slot.data(), opened);
        QCOMPARE(opened == first.data(), sameWindow);
        QCOMPARE(!first.isNull(), heldStays);
        QVERIFY(opened->isVisible());
        QCOMPARE(windowsOf("WindowA").size(), windows);
    }

    // Without a reference of the caller's, single means one in the whole
    // application, whoever opened it.
    void singleOpeningFindsTheApplicationsWindow()
    {
        const QPointer<QWidget> mine = shown<WindowA>();
        mine->hide();
        QCOMPARE(KRWindowControl::open<WindowA>(), mine.data());
        QVERIFY(mine->isVisible());
        QCOMPARE(KRWindowControl::open(QStringLiteral("WindowA")), mine.data());
        QCOMPARE(windowsOf("WindowA").size(), 1);

        QVERIFY(KRWindowControl::open<WindowA>({.instance = KRWindowControl::Instance::New}) != mine.data());
        QCOMPARE(windowsOf("WindowA").size(), 2);
        QVERIFY(!KRWindowControl::open(QStringLiteral("WindowB")));
    }

    void deleteOnCloseFreesTheWindowAndClearsTheReference()
    {
        QPointer<WindowA> slot;
        KRWindowControl::open(slot);
        QVERIFY(slot);
        slot->close();
        flushDeletes();
        QVERIFY(slot.isNull());
        QVERIFY(windowsOf("WindowA").isEmpty());

        // The next opening makes a fresh one into the same reference.
        QVERIFY(KRWindowControl::open(slot));
        QCOMPARE(windowsOf("WindowA").size(), 1);

        // A window kept for showing again only hides.
        QPointer<OtherWindow> kept;
        KRWindowControl::open(kept, {.deleteOnClose = false});
        kept->close();
        flushDeletes();
        QVERIFY(kept && !kept->isVisible());
    }

    // A sheet or detail window stays a window of its own and goes with its parent.
    void aWindowWithAParentGoesWithIt()
    {
        auto *owner = shown<OtherWindow>();
        QPointer<WindowA> detail;
        KRWindowControl::open(detail, {.parent = owner, .deleteOnClose = false, .front = false});
        QVERIFY(detail);
        QCOMPARE(detail->parentWidget(), owner);
        QVERIFY(detail->isWindow());
        QVERIFY(!detail->isVisible());
        delete owner;
        QVERIFY(detail.isNull());
    }

    void removeAllKeepsTheTrayMenu()
    {
        const QPointer<QWidget> a = shown<WindowA>();
        const QPointer<QWidget> plain = shown<QWidget>();
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        menu.popup(QPoint(10, 10));
        QVERIFY(menu.isVisible());

        KRWindowControl::removeWindowController();
        QVERIFY(!a->isVisible());
        QVERIFY(!plain->isVisible());
        QVERIFY(menu.isVisible());
        // Closed and released: nothing of them stays behind.
        flushDeletes();
        QVERIFY(a.isNull());
        QVERIFY(plain.isNull());
    }

    // On X11 the tray icon is a top-level widget of Qt's own that bypasses the
    // window manager; closing it with the windows (the native main window's
    // sign-out does) removed the icon from the panel and left Qt holding a
    // deleted widget.
    void theTrayIconsWindowIsNoWindowOfTheApplication()
    {
        const QPointer<QWidget> a = shown<WindowA>();
        const QPointer<QWidget> icon = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint
                                                                | Qt::BypassWindowManagerHint);
        icon->show();

        QCOMPARE(KRWindowControl::windowsOfClass(QStringLiteral("QWidget")), QList<QPointer<QWidget>>{a});

        KRWindowControl::removeWindowController();
        flushDeletes();
        QVERIFY(a.isNull());
        QVERIFY(icon);
        QVERIFY(icon->isVisible());
        QVERIFY(!icon->testAttribute(Qt::WA_DeleteOnClose));
    }
};

NIMBRA_TEST(tst_WindowRegistry)
#include "tst_WindowRegistry.moc"
