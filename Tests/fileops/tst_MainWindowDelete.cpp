#include "FileOpsTestSupport.h"
#include "NDProgressModelWindow.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

using namespace FileOpsTest;

namespace {

const QString Ent = QStringLiteral("ent");

QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

QJsonObject jsonOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.formItem(QStringLiteral("json")).toUtf8()).object();
}

// "name:t" or "name:f" per batch delete, in the order sent.
QStringList sentSteps(const QList<RecordedRequest> &requests)
{
    QStringList steps;
    for (const RecordedRequest &request : requests) {
        const QJsonObject json = jsonOf(request);
        const QString path = json.value(QStringLiteral("pathes")).toArray().first().toObject().value(QStringLiteral("path")).toString();
        const bool ignore = json.value(QStringLiteral("ignore_share")).toString() == QLatin1String("true");
        steps << path.section(QLatin1Char('/'), -1) + (ignore ? QStringLiteral(":t") : QStringLiteral(":f"));
    }
    return steps;
}

} // namespace

// Deleting, purging and restoring from the main window against the local
// service: the questions asked, the requests in the order sent, the
// progress the sheet is given, and the listing once the sheet has ended.
class tst_MainWindowDelete : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    int m_round = 0;
    QString m_root;
    // The answers to the shared-folder question: the button and the check box.
    int m_shareButton = 0;
    bool m_shareBox = false;

    MainWindowController *window() const { return m_fixture.window; }

    QList<Entry> files(const QStringList &names)
    {
        QList<Entry> entries;
        for (const QString &name : names) {
            const QString path = m_root + QLatin1Char('/') + name;
            m_fixture.service.putFile(Bob, Ent, path, name.toUtf8());
            entries << m_fixture.item(Ent, path);
        }
        return entries;
    }

    // The entries as the deleted-file view shows them.
    QList<Entry> deletedFiles(const QStringList &names)
    {
        QList<Entry> entries = files(names);
        for (Entry &entry : entries) {
            if (!m_fixture.service.removeItem(Bob, Ent, entry.path.toText()))
                return {};
            entry.isDeleted = NDScalar(true);
        }
        return entries;
    }

    QList<AlertRequest> shareQuestions() const
    {
        QList<AlertRequest> found;
        for (const AlertRequest &alert : m_fixture.alerts) {
            if (!alert.suppressionTitle.isEmpty())
                found << alert;
        }
        return found;
    }

    // Alerts with one button: the messages the user is told.
    QStringList messages() const
    {
        QStringList found;
        for (const AlertRequest &alert : m_fixture.alerts) {
            if (alert.buttons.size() <= 1)
                found << alert.informativeText;
        }
        return found;
    }

    QList<int> currents(const ProgressRecorder &progress) const
    {
        QList<int> found;
        for (const auto &record : progress.records)
            found << record.model.current();
        return found;
    }

    // Waits until the run's sheet has ended and the folder was listed again.
    bool runEnded(int listingsBefore)
    {
        return QTest::qWaitFor([&] { return !window()->modelWC() && m_fixture.listings().size() > listingsBefore; }, 15000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        m_root = QStringLiteral("/D%1").arg(++m_round);
        m_fixture.service.makeFolder(Bob, Ent, m_root);
        QVERIFY(m_fixture.open());
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            if (request.suppressionTitle.isEmpty())
                return 0;
            request.suppressionChecked = m_shareBox;
            return m_shareButton;
        });
        m_fixture.service.clearRequests();
    }

    void cleanup() { m_fixture.finishTest(); }

    // An entry in a shared folder is asked about; "OK" sends it again with
    // ignore_share after the entries already queued. With the check box the
    // answer holds for the rest of the run: "OK" sends later entries with
    // ignore_share at once, "Cancel" fails them without a word. A re-send
    // refused again is a failure, never another question.
    void sharedEntries_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<bool>("refuseAll");       // every delete answers 412, whatever it says
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("box");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<int>("told");             // failure messages shown

        const QStringList abc{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
        QTest::newRow("second shared, OK") << abc << QStringList{"b.txt"} << false << 0 << false
                                           << QStringList{"a.txt:f", "b.txt:f", "c.txt:f", "b.txt:t"} << abc
                                           << QList<int>{1, 1, 2, 3} << 0;
        QTest::newRow("box and Cancel") << abc << QStringList{"b.txt", "c.txt"} << false << 1 << true
                                        << QStringList{"a.txt:f", "b.txt:f", "c.txt:f"} << QStringList{"a.txt"}
                                        << QList<int>{1, 2, 3} << 0;
        QTest::newRow("box and OK") << abc << QStringList{"a.txt", "b.txt"} << false << 0 << true
                                    << QStringList{"a.txt:f", "b.txt:t", "c.txt:t", "a.txt:t"} << abc
                                    << QList<int>{0, 1, 2, 3} << 0;
        QTest::newRow("re-send refused again") << QStringList{"b.txt"} << QStringList{"b.txt"} << true << 0 << false
                                               << QStringList{"b.txt:f", "b.txt:t"} << QStringList()
                                               << QList<int>{0, 1} << 1;
    }

    void sharedEntries()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, shared);
        QFETCH(bool, refuseAll);
        QFETCH(int, button);
        QFETCH(bool, box);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, gone);
        QFETCH(QList<int>, progress);
        QFETCH(int, told);
        m_shareButton = button;
        m_shareBox = box;
        const QList<Entry> entries = files(names);
        for (const QString &name : shared)
            QVERIFY(m_fixture.service.setItemFlags(Bob, Ent, m_root + QLatin1Char('/') + name, {{"is_shared", true}}));
        if (refuseAll)
            m_fixture.service.addFault(QStringLiteral("/v2/fileops/batch_delete"),
                                       {.status = 412, .body = R"({"type":"error","state":412,"code":"share conflict","message":"Shared."})"});
        ProgressRecorder recorder;
        const int listed = int(m_fixture.listings().size());
        window()->menuOpenDelete(entries);
        QVERIFY(runEnded(listed));

        QCOMPARE(sentSteps(m_fixture.service.requests(QStringLiteral("/v2/fileops/batch_delete"))), sent);
        QCOMPARE(shareQuestions().size(), 1);
        QCOMPARE(currents(recorder), progress);
        for (const auto &record : recorder.records)
            QCOMPARE(record.model.all(), int(names.size()));
        QCOMPARE(recorder.records.last().model.text(),
                 key("%1 files have been deleted, there are %2 files totally").arg(names.size()).arg(names.size()));
        QCOMPARE(messages().size(), told);
        for (const QString &name : names)
            QCOMPARE(m_fixture.exists(Ent, m_root + QLatin1Char('/') + name), !gone.contains(name));
    }

    // Refused before anything is sent: a selection of deleted and present
    // items, and a file another user locked (whose name the message gives).
    void refusals_data()
    {
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<QString>("message");
        QTest::newRow("deleted and present") << true << key("Please select a similar file for operation");
        QTest::newRow("locked by alice") << false
                                         << key("The file has been locked by") + QStringLiteral("alice")
                                                + key("Please contact to unlock and try again");
    }

    void refusals()
    {
        QFETCH(bool, mixed);
        QFETCH(QString, message);
        QList<Entry> entries = files({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        if (mixed) {
            entries[1].isDeleted = NDScalar(true);
        } else {
            QVERIFY(m_fixture.lockAsOther(Ent, m_root + QStringLiteral("/a.txt")));
            entries[0] = m_fixture.item(Ent, m_root + QStringLiteral("/a.txt"));
        }
        window()->menuOpenDelete(entries);
        QTRY_COMPARE(messages(), QStringList{message});
        QTest::qWait(100);
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/fileops/batch_delete")).isEmpty());
        QVERIFY(!window()->modelWC());
        QCOMPARE(m_fixture.alerts.size(), 1);
    }

    // A folder holding a file another user locked is refused by the service
    // with a failed item: its message is shown and it counts as failed.
    void folderHoldingALockedFile()
    {
        m_fixture.service.makeFolder(Bob, Ent, m_root + QStringLiteral("/F"));
        files({QStringLiteral("F/held.docx")});
        QVERIFY(m_fixture.lockAsOther(Ent, m_root + QStringLiteral("/F/held.docx")));
        ProgressRecorder recorder;
        const int listed = int(m_fixture.listings().size());
        window()->menuOpenDelete({m_fixture.item(Ent, m_root + QStringLiteral("/F"))});
        QVERIFY(runEnded(listed));
        QCOMPARE(messages().size(), 1);
        QVERIFY(!messages().first().isEmpty());
        QCOMPARE(window()->deleteFailCount(), 1);
        QCOMPARE(currents(recorder), QList<int>{1});
        QVERIFY(m_fixture.exists(Ent, m_root + QStringLiteral("/F/held.docx")));
    }

    // Purging counts each answer; a failure is shown only in the count.
    void purgeCounts()
    {
        const QList<Entry> entries = deletedFiles({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        QCOMPARE(entries.size(), 3);
        m_fixture.service.addFault(QStringLiteral("/v2/fileops/batch_purge"), {.status = 500, .times = 1});
        ProgressRecorder recorder;
        const int listed = int(m_fixture.listings().size());
        window()->goDeleteFileForever(entries);
        QVERIFY(runEnded(listed));
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/fileops/batch_purge")).size(), 3);
        QCOMPARE(currents(recorder), (QList<int>{1, 2, 3}));
        QCOMPARE(recorder.records.last().model.text(),
                 key("deleteFileCount") + QStringLiteral("3") + key("deleteFile") + QStringLiteral(",")
                     + key("deleteFileCompleted") + QStringLiteral("2,") + key("deleteFileFail") + QStringLiteral("1."));
        QVERIFY(messages().isEmpty());
    }

    // Restores go out at once; "user space limit" is told once and ends the
    // run, counting what is left as failed; later answers move nothing.
    void restoreEndsAtTheSpaceLimit()
    {
        const QStringList names{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
        const QList<Entry> entries = deletedFiles(names);
        QCOMPARE(entries.size(), 5);
        const QString undelete = QStringLiteral("/v2/fileops/undelete/databox") + m_root + QLatin1Char('/');
        m_fixture.service.addFault(undelete + QStringLiteral("c.txt"),
                                   {.delayMs = 300, .status = 405,
                                    .body = R"({"type":"error","state":405,"code":"user space limit","message":"No room left."})"});
        m_fixture.service.addFault(undelete + QStringLiteral("d.txt"), {.delayMs = 900});
        m_fixture.service.addFault(undelete + QStringLiteral("e.txt"), {.delayMs = 900});
        ProgressRecorder recorder;
        const int listed = int(m_fixture.listings().size());
        window()->goRecoverFileFromDeleted(entries);
        QVERIFY(runEnded(listed));
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/fileops/undelete")).size(), 5);
        QCOMPARE(messages(), QStringList{QStringLiteral("No room left.")});
        QTest::qWait(1200);
        QCOMPARE(currents(recorder), (QList<int>{1, 2, 5}));
        QCOMPARE(recorder.records.last().model.text(),
                 key("all restore") + QStringLiteral("5") + key("file") + QStringLiteral(",") + key("restore succeed")
                     + QStringLiteral("2,") + key("restore failed") + QStringLiteral("3."));
        QCOMPARE(messages().size(), 1);
    }
};

NIMBRA_TEST(tst_MainWindowDelete)
#include "tst_MainWindowDelete.moc"
