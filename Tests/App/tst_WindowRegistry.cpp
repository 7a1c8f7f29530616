#include "KRWindowControl.h"
#include "KRWindowController.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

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
};

NIMBRA_TEST(tst_WindowRegistry)
#include "tst_WindowRegistry.moc"
