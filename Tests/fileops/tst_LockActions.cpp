/*
 * Drives locking and unlocking through the main window and the lock dialog, then checks three
 * sides of the result: the requests the service recorded, the alerts shown, and the lock owner
 * read back from the service. Each test works in a new folder, and init clears the recorded
 * requests last, so the counts cover only what the test itself causes. Locks that a test needs
 * beforehand are set on the service directly and so don't appear among the lock requests. Whether
 * an action is refused shows in what was not sent.
 */
#include "FileOpsTestSupport.h"
#include "LockWindowController.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>

using namespace FileOpsTest;

namespace {

const QString Ent = QStringLiteral("ent");

QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

// Stands in for the window the lock dialog tells to reload.
class ReloadProbe : public QObject
{
    Q_OBJECT

public:
    // Counts the calls, so a test can tell one reload from none or from several.
    int reloads = 0;

public Q_SLOTS:
    // The dialog knows nothing of this class, so it can reach the slot only by its name through
    // the meta-object system. The spelling must therefore stay as it is.
    void RefreshMetaListDelegate() { ++reloads; }
};

} // namespace

// Locking and unlocking one file from the main window, and the lock dialog,
// against the local service.
class tst_LockActions : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    // Gives each test and data row its own folder, "/L1", "/L2" and so on.
    int m_round = 0;
    QString m_root;

    MainWindowController *window() const { return m_fixture.window; }

    // Uploads the file and reads it back as an entry, so the result carries the id the service
    // gave it. The lock state in it is that of this moment and goes stale once a lock changes.
    Entry file(const QString &name)
    {
        m_fixture.service.putFile(Bob, Ent, m_root + QLatin1Char('/') + name, "words");
        return m_fixture.item(Ent, m_root + QLatin1Char('/') + name);
    }

    // Read anew from the service's record at each call, which is what allows these lists to be
    // polled.
    QList<RecordedRequest> locks() const { return m_fixture.service.requests(QStringLiteral("/v2/lock/databox")); }
    QList<RecordedRequest> unlocks() const { return m_fixture.service.requests(QStringLiteral("/v2/unlock/databox")); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        m_root = QStringLiteral("/L%1").arg(++m_round);
        m_fixture.service.makeFolder(Bob, Ent, m_root);
        QVERIFY(m_fixture.open());
        // Last, because signing in and opening the window send requests of their own.
        m_fixture.service.clearRequests();
    }

    void cleanup() { m_fixture.finishTest(); }

    // The time sent: the pop-up's choice only while the check box is on.
    void lockTime_data()
    {
        QTest::addColumn<bool>("expiry");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("time");
        // Choice 5 is a week, 7 * 24 * 3600 = 604800 seconds, and choice 1 is 15 * 60 = 900. "-1"
        // means no expiry: it is sent for choice 0, and for any choice while the box is off, as
        // this row shows with 5.
        QTest::newRow("box off, a week chosen") << false << 5 << "-1";
        QTest::newRow("a week") << true << 5 << "604800";
        QTest::newRow("fifteen minutes") << true << 1 << "900";
        QTest::newRow("box on, unlimited") << true << 0 << "-1";
    }

    void lockTime()
    {
        QFETCH(bool, expiry);
        QFETCH(int, choice);
        QFETCH(QString, time);
        const Entry item = file(QStringLiteral("plan.docx"));
        window()->goLock({item});
        // A guarded pointer, since the dialog may be deleted once the lock succeeds; the check
        // after the click accepts both a deleted and a hidden dialog.
        QPointer<LockWindowController> dialog = window()->lockWc();
        QVERIFY(dialog && dialog->isVisible());
        ReloadProbe probe;
        // The probe takes the place of the dialog's receiver, so the reload request ends up here
        // and can be counted.
        dialog->setDelegate(&probe);
        QVERIFY(!dialog->selectTimeButton()->isEnabled());
        // Set while the pop-up is still disabled, which a call from code may do. That is how the
        // first row gets a chosen week that must not be sent.
        dialog->selectTimeButton()->setCurrentIndex(choice);
        dialog->settingButton()->setChecked(expiry);
        QCOMPARE(dialog->selectTimeButton()->isEnabled(), expiry);
        dialog->determineButton()->click();
        QTRY_COMPARE(locks().size(), 1);
        QCOMPARE(locks().first().queryItem(QStringLiteral("time")), time);
        QTRY_COMPARE(probe.reloads, 1);
        // Not waited for: the alert has to be there by the time the reload is asked for.
        QCOMPARE(m_fixture.alertTexts(), QStringList{key("The file has been locked")});
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        // Read back from the service, so this proves the lock itself and not just the request.
        QCOMPARE(qint64(m_fixture.item(Ent, item.path.toText()).lock_uid.toLongLong()), m_fixture.userIdOf(Bob));
    }

    // Locked by someone else since the list was loaded: told, nothing sent,
    // the dialog stays for another try.
    void lockTakenMeanwhile()
    {
        const Entry item = file(QStringLiteral("plan.docx"));
        window()->goLock({item});
        QPointer<LockWindowController> dialog = window()->lockWc();
        QVERIFY(dialog);
        // Done after the dialog has opened, so the entry it holds still says unlocked. The dialog
        // has to ask for the current state before it locks.
        QVERIFY(m_fixture.lockAsOther(Ent, item.path.toText()));
        dialog->determineButton()->click();
        QTRY_COMPARE(m_fixture.alertTexts(), QStringList{key("File is locked, can't do this, please unlock first")});
        // The alert alone doesn't prove that no lock request follows, so one is given a moment to
        // appear.
        QTest::qWait(100);
        QVERIFY(locks().isEmpty());
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->determineButton()->isEnabled());
    }

    // One's own lock is released and the folder listed again; another
    // user's lock sends nothing and names its owner.
    // The toolbar offers the unlock in the lock's place while the one
    // selected file is one this user may unlock; clicking it releases the lock.
    void lockButtonsFollowTheSelection()
    {
        file(QStringLiteral("free.docx"));
        const Entry held = file(QStringLiteral("held.docx"));
        // Locked on the service itself and before the folder is listed, so the listing shows Bob
        // as the owner and no lock request is recorded.
        QVERIFY(m_fixture.service.service().context().tree.lock(held.neid.toLongLong(), m_fixture.userIdOf(Bob), 600).ok());
        window()->jumpToPage(m_fixture.item(Ent, m_root));
        // The jump lists the folder asynchronously, and the row numbers are of use only once both
        // files are in.
        QTRY_VERIFY(m_fixture.rowOf(QStringLiteral("held.docx")) >= 0 && m_fixture.rowOf(QStringLiteral("free.docx")) >= 0);
        auto *lock = window()->findChild<QToolButton *>(QStringLiteral("goLock"));
        auto *unlock = window()->findChild<QToolButton *>(QStringLiteral("goUnLock"));
        QVERIFY(lock && unlock);
        // Asks whether the button would show if the window did, so the result does not depend on
        // the window being on screen.
        const auto shows = [&](QToolButton *button) { return button->isVisibleTo(window()); };

        const int heldRow = m_fixture.rowOf(QStringLiteral("held.docx"));
        const int freeRow = m_fixture.rowOf(QStringLiteral("free.docx"));
        QVERIFY(m_fixture.selectRows({heldRow}));
        QVERIFY(shows(unlock) && !shows(lock));
        QVERIFY(m_fixture.selectRows({freeRow}));
        QVERIFY(shows(lock) && !shows(unlock));
        // With two rows the lock button is shown again, even though one of the files is held.
        QVERIFY(m_fixture.selectRows({heldRow, freeRow}));
        QVERIFY(shows(lock) && !shows(unlock));

        QVERIFY(m_fixture.selectRows({heldRow}));
        unlock->click();
        QTRY_COMPARE(unlocks().size(), 1);
        // An owner id of 0 means that nobody holds the lock.
        QTRY_COMPARE(qint64(m_fixture.item(Ent, held.path.toText()).lock_uid.toLongLong()), qint64(0));
    }

    void unlock_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("own lock") << true;
        QTest::newRow("alice's lock") << false;
    }

    void unlock()
    {
        QFETCH(bool, own);
        const Entry plain = file(QStringLiteral("plan.docx"));
        if (own)
            QVERIFY(m_fixture.service.service().context().tree.lock(plain.neid.toLongLong(), m_fixture.userIdOf(Bob), 600).ok());
        else
            QVERIFY(m_fixture.lockAsOther(Ent, plain.path.toText()));
        // Read again because plain dates from before the lock and names no owner.
        const Entry item = m_fixture.item(Ent, plain.path.toText());
        // Taken before the unlock, so a later growth of the count proves that the folder was
        // listed again.
        const int listed = int(m_fixture.listings().size());
        window()->goUnLock({item});
        if (own) {
            QTRY_COMPARE(unlocks().size(), 1);
            QTRY_VERIFY(m_fixture.listings().size() > listed);
            QCOMPARE(qint64(m_fixture.item(Ent, plain.path.toText()).lock_uid.toLongLong()), qint64(0));
            QVERIFY(m_fixture.alerts.isEmpty());
        } else {
            // The message is put together from two translated parts with the owner's name between
            // them, so the expected text is built the same way.
            QTRY_COMPARE(m_fixture.alertTexts(), QStringList{key("The file has been locked by") + QStringLiteral("alice")
                                                             + key("Please contact to unlock and try again")});
            QVERIFY(unlocks().isEmpty());
        }
    }

    // Two selected files: neither action does anything.
    void twoSelectedDoNothing()
    {
        // The entries are passed straight to both actions, without selecting rows, so it is their
        // number that stops them.
        const QList<Entry> both{file(QStringLiteral("a.docx")), file(QStringLiteral("b.docx"))};
        window()->goLock(both);
        window()->goUnLock(both);
        QTest::qWait(100);
        QVERIFY(!window()->lockWc());
        QVERIFY(m_fixture.alerts.isEmpty());
        QVERIFY(locks().isEmpty());
        QVERIFY(unlocks().isEmpty());
        // Not even the item's current state is asked for, so the refusal comes before any request.
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/info/databox")).isEmpty());
    }
};

NIMBRA_TEST(tst_LockActions)
#include "tst_LockActions.moc"
