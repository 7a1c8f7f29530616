/*
 * Runs the window's operations by name, as its menus would, and checks either the dialog that
 * opens or the alert shown in its place. Before each test row, init signs in and fills a fresh
 * folder on the service; openTop then opens the window and enters that folder, select marks rows
 * in it, and the test runs the operation. The order matters, because rows can be looked up only
 * once the folder's listing has settled. The fixture is shared by all tests and gives them the
 * service, the window and the recorded alerts.
 */
#include "FileOpsTestSupport.h"
#include "NDUtilText.h"
#include "RenameWindowController.h"
#include "TestRegistry.h"

#include <QLineEdit>

using namespace FileOpsTest;

namespace {

const QString Self = QStringLiteral("self");

// Expected alerts are written as lookup keys, so the data rows do not depend on the wording of one
// language.
QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

} // namespace

// The main window's openers of the copy/move and rename dialogs against the
// local service: what they refuse before a dialog opens, and a copy and a
// rename made through the window.
class tst_MainWindowOpeners : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    // Qt Test keeps one object for the whole run and calls init before each data row, so the count
    // goes on rising: in a full run the nine rows of refusals use /O1 to /O9 and the next test
    // starts at /O10.
    int m_round = 0;
    QString m_top;   // a fresh folder of the private space per test, holding a.txt, b.txt, Sub and T

    // Returns null when the window does not open, the listing does not settle or the user record
    // is not there within 10 seconds; callers must check before going on.
    MainWindowController *openTop()
    {
        // Chosen before the window opens, since the row lookup below expects the top level of this
        // space to be on show.
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(Self);
        MainWindowController *window = m_fixture.open();
        if (!window)
            return nullptr;
        // The list shows bare names, so the leading slash is dropped: "/O1" is looked up as "O1".
        window->openFileOrDirectoryByDoubleClick(*window->entryModel()->entryAt(m_fixture.rowOf(m_top.mid(1))));
        if (!m_fixture.settle())
            return nullptr;
        // The lock rules compare with the signed-in user's record.
        return QTest::qWaitFor([window] { return window->userInfo().has_value(); }, 10000) ? window : nullptr;
    }

    // An empty list of names passes an empty list of rows on, which is how the "nothing" cases
    // run.
    bool select(const QStringList &names)
    {
        QList<int> rows;
        for (const QString &name : names)
            rows << m_fixture.rowOf(name);
        return m_fixture.selectRows(rows);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        m_top = QStringLiteral("/O%1").arg(++m_round);
        m_fixture.service.makeFolder(Bob, Self, m_top + QStringLiteral("/Sub"));
        m_fixture.service.makeFolder(Bob, Self, m_top + QStringLiteral("/T"));
        m_fixture.service.putFile(Bob, Self, m_top + QStringLiteral("/a.txt"), "a");
        m_fixture.service.putFile(Bob, Self, m_top + QStringLiteral("/b.txt"), "b");
    }

    void cleanup() { m_fixture.finishTest(); }

    void refusals_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("lockedBy");    // a.txt locked by this user first; "" none
        QTest::addColumn<bool>("readOnly");       // a.txt without the rename bit
        QTest::addColumn<QString>("alert");       // "" none: the dialog opens

        // The data function runs before init has named the folder, so the path keeps a %1 that the
        // test fills in: with /O6 it becomes "/O6/a.txt".
        const QString path = QStringLiteral("%1/a.txt");
        QTest::newRow("copy/move, nothing") << "goCopyMove" << QStringList() << "" << false
                                            << key("Please choose file or folder");
        QTest::newRow("copy/move from the menu, nothing") << "menuOpenCopyMove" << QStringList() << "" << false
                                                          << key("Please choose file or folder");
        QTest::newRow("copy/move, two") << "goCopyMove" << QStringList{"a.txt", "Sub"} << "" << false << "";
        QTest::newRow("rename, nothing") << "goRename" << QStringList() << "" << false
                                         << key("Please choose file or folder");
        QTest::newRow("rename, two") << "menuOpenRename" << QStringList{"a.txt", "b.txt"} << "" << false
                                     << key("Multiple selection not support");
        QTest::newRow("rename without the right") << "goRename" << QStringList{"a.txt"} << "" << true
                                                  << key("No permission") + path;
        QTest::newRow("rename, another's lock") << "goRename" << QStringList{"a.txt"} << "alice" << false
                                                << key("The file has been locked by") + "alice"
                                                       + key("Please contact to unlock and try again");
        // A lock alone does not refuse a rename; this row differs from the one above only in who
        // holds it.
        QTest::newRow("rename, own lock") << "goRename" << QStringList{"a.txt"} << Bob << false << "";
        QTest::newRow("rename, folder") << "menuOpenRename" << QStringList{"Sub"} << "" << false << "";
    }

    void refusals()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, selected);
        QFETCH(QString, lockedBy);
        QFETCH(bool, readOnly);
        QFETCH(QString, alert);
        // The lock and the access mode are set before the window lists the folder, so the entries
        // it works on already carry them.
        if (!lockedBy.isEmpty())
            QVERIFY(m_fixture.lockAsOther(Self, m_top + QStringLiteral("/a.txt"), lockedBy));
        // 0xfff & ~0x80 is 0xf7f: of the twelve low bits only the rename bit is off.
        if (readOnly)
            m_fixture.service.setAccessMode(Bob, Self, m_top + QStringLiteral("/a.txt"), 0xfff & ~0x80);
        MainWindowController *window = openTop();
        QVERIFY(window);
        QVERIFY(select(selected));
        // Opening the folder sends requests of its own; dropping them lets the last check speak
        // for the operation alone.
        m_fixture.service.clearRequests();

        window->runOperation(operation);

        // Matches both "goCopyMove" and "menuOpenCopyMove".
        const bool copyMove = operation.contains(QLatin1String("CopyMove"));
        QWidget *dialog = copyMove ? static_cast<QWidget *>(window->copyMoveWC()) : window->renameWC();
        if (alert.isEmpty()) {
            QVERIFY(dialog && dialog->isVisible());
            // An alert could still come after the dialog is up, so the event loop runs a little
            // before none is claimed.
            QTest::qWait(100);
            QVERIFY(m_fixture.alerts.isEmpty());
            if (copyMove) {
                QCOMPARE(window->copyMoveWC()->srcPath().size(), selected.size());
                // The dialog takes over the folder on show as its only directory, however many
                // items are selected.
                QCOMPARE(window->copyMoveWC()->mDirctoryList().size(), 1);
                QCOMPARE(window->copyMoveWC()->mDirctoryList().first().path.toText(), m_top);
                QCOMPARE(window->copyMoveWC()->mAccessMode_Root(), window->mAccessMode_Root());
            } else {
                QCOMPARE(window->renameWC()->mTextFieldName()->text(), selected.first());
            }
            return;
        }
        // Comparing the whole list also fails on a second alert. Only a text with %1 goes through
        // arg, which warns when there is no place marker to fill.
        QTRY_COMPARE(m_fixture.alertTexts(), QStringList{alert.contains(QLatin1String("%1")) ? alert.arg(m_top) : alert});
        QVERIFY(!dialog);
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/fileops")).isEmpty());
    }

    // Opening again makes a new dialog; the one already open stays.
    void secondOpeningKeepsTheFirst_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("copy/move") << "goCopyMove";
        QTest::newRow("rename") << "goRename";
    }

    void secondOpeningKeepsTheFirst()
    {
        QFETCH(QString, operation);
        MainWindowController *window = openTop();
        QVERIFY(window);
        QVERIFY(select({QStringLiteral("a.txt")}));
        // Asks the window anew on each call, because the second opening changes which dialog it
        // returns.
        const auto current = [&]() -> QWidget * {
            return operation == QLatin1String("goCopyMove") ? static_cast<QWidget *>(window->copyMoveWC())
                                                            : window->renameWC();
        };
        window->runOperation(operation);
        // A QPointer turns null when its widget is destroyed, so the later check can tell a closed
        // and deleted dialog from a live one without touching freed memory.
        const QPointer<QWidget> first = current();
        QVERIFY(first);
        window->runOperation(operation);
        QTest::qWait(50);
        QVERIFY(first && first->isVisible());
        QVERIFY(current() && current() != first);
    }

    // A copy through the window's dialog lands in the chosen folder and the
    // folder on show is listed again.
    void copyThroughTheWindow()
    {
        MainWindowController *window = openTop();
        QVERIFY(window);
        QVERIFY(select({QStringLiteral("a.txt")}));
        window->runOperation(QStringLiteral("goCopyMove"));
        CopyMoveWindowController *dialog = window->copyMoveWC();
        QVERIFY(dialog);
        // The folder tree fills after the dialog opens; the target cannot be selected until its
        // top rows are there.
        QVERIFY(QTest::qWaitFor([dialog] { return dialog->dataSource()->rootCount() > 0; }, 10000));
        QVERIFY(Fixture::selectFolder(dialog, Self, m_top + QStringLiteral("/T")));
        // Cleared after the target is chosen, so that a listing seen later comes from the copy and
        // not from the preparations.
        m_fixture.service.clearRequests();

        dialog->mCopyButton()->click();

        QTRY_VERIFY(m_fixture.exists(Self, m_top + QStringLiteral("/T/a.txt")));
        // The source must remain, which tells a copy from a move.
        QVERIFY(m_fixture.exists(Self, m_top + QStringLiteral("/a.txt")));
        QTRY_VERIFY(!m_fixture.listings().isEmpty());
        QVERIFY(m_fixture.settle());
        // The last folder listed is the one on show, not the target T.
        QCOMPARE(m_fixture.listedPaths().last(), m_top);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // A rename through the window's dialog reaches the window's reload slot
    // by name: the list shows the new name.
    void renameThroughTheWindow()
    {
        MainWindowController *window = openTop();
        QVERIFY(window);
        QVERIFY(select({QStringLiteral("a.txt")}));
        window->runOperation(QStringLiteral("menuOpenRename"));
        RenameWindowController *dialog = window->renameWC();
        QVERIFY(dialog);
        dialog->mTextFieldName()->setText(QStringLiteral("renamed.txt"));

        dialog->mOkBt()->click();

        // The service is checked first and the window's list after it, since the list changes only
        // once the reload has been answered.
        QTRY_VERIFY(m_fixture.exists(Self, m_top + QStringLiteral("/renamed.txt")));
        QVERIFY(!m_fixture.exists(Self, m_top + QStringLiteral("/a.txt")));
        QTRY_VERIFY(m_fixture.shownNames().contains(QStringLiteral("renamed.txt")));
        QVERIFY(!m_fixture.shownNames().contains(QStringLiteral("a.txt")));
        QVERIFY(m_fixture.alerts.isEmpty());
    }
};

NIMBRA_TEST(tst_MainWindowOpeners)
#include "tst_MainWindowOpeners.moc"
