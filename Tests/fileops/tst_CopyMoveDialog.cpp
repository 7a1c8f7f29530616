#include "FileOpsTestSupport.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QScopeGuard>

using namespace FileOpsTest;

namespace {

const QString Ent = QStringLiteral("ent");
const QString Self = QStringLiteral("self");

QJsonObject jsonOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.formItem(QStringLiteral("json")).toUtf8()).object();
}

QString key(const char *text)
{
    return NDUtil::localized(QString::fromUtf8(text));
}

} // namespace

// The copy/move dialog against the local service: what it refuses before
// sending, and the server-side jobs it follows behind the progress sheet.
class tst_CopyMoveDialog : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    int m_round = 0;
    QString m_root;   // a fresh folder of the company space per test

    // m_root/src holding `files` files, and the empty folder m_root/T.
    QList<Entry> sources(int files, const QString &space = Ent)
    {
        m_fixture.service.makeFolder(Bob, space, m_root + QStringLiteral("/src"));
        m_fixture.service.makeFolder(Bob, Ent, m_root + QStringLiteral("/T"));
        QList<Entry> entries;
        for (int i = 0; i < files; ++i) {
            const QString path = m_root + QStringLiteral("/src/f%1.txt").arg(i);
            m_fixture.service.putFile(Bob, space, path, QByteArray("content ") + QByteArray::number(i));
            entries << m_fixture.item(space, path);
        }
        return entries;
    }

    bool movedAll(const QList<Entry> &entries)
    {
        for (const Entry &entry : entries) {
            const QString name = entry.path.toText().section(QLatin1Char('/'), -1);
            if (m_fixture.exists(Ent, entry.path.toText()) || !m_fixture.exists(Ent, m_root + QStringLiteral("/T/") + name))
                return false;
        }
        return true;
    }

    bool movedNone(const QList<Entry> &entries)
    {
        for (const Entry &entry : entries) {
            if (!m_fixture.exists(Ent, entry.path.toText()))
                return false;
        }
        return true;
    }

    // Opens the dialog for the sources, picks m_root/T and presses the button.
    QPointer<CopyMoveWindowController> press(const QList<Entry> &entries, bool copy)
    {
        CopyMoveWindowController *dialog = m_fixture.openCopyMove(entries);
        if (!dialog || !Fixture::selectFolder(dialog, Ent, m_root + QStringLiteral("/T")))
            return nullptr;
        (copy ? dialog->mCopyButton() : dialog->mMoveButton())->click();
        return dialog;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }

    void init()
    {
        QVERIFY(m_fixture.signIn());
        m_root = QStringLiteral("/W%1").arg(++m_round);
        m_fixture.service.makeFolder(Bob, Ent, m_root);
    }

    void cleanup() { m_fixture.finishTest(); }

    void refusals_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("sourceSpace");
        QTest::addColumn<QString>("pick");          // "": no row; "src": the sources' own folder; "T"; "self root"
        QTest::addColumn<bool>("failListing");      // the private root's own listing fails
        QTest::addColumn<bool>("locked");           // another user locked a file inside the moved folder
        QTest::addColumn<QString>("alert");         // expected alert; "" none
        QTest::addColumn<bool>("sent");

        QTest::newRow("no row") << false << Ent << "" << false << false << key("please choose a path") << false;
        QTest::newRow("own folder, move") << false << Ent << "src" << false << false
                                          << key("For the original path, please choose another folder") << false;
        QTest::newRow("own folder, copy") << true << Ent << "src" << false << false
                                          << key("For the original path, please choose another folder") << false;
        QTest::newRow("same path, other space") << true << Self << "src" << false << false << "" << true;
        QTest::newRow("private root unlisted, copy") << true << Ent << "self root" << true << false << key("Copy Failed") << false;
        QTest::newRow("private root unlisted, move") << false << Ent << "self root" << true << false << key("Move Failed") << false;
        QTest::newRow("private root listed") << true << Ent << "self root" << false << false << "" << true;
        QTest::newRow("locked file inside") << false << Ent << "T" << false << true
                                            << "The file is locked by another user" << true;
    }

    void refusals()
    {
        QFETCH(bool, copy);
        QFETCH(QString, sourceSpace);
        QFETCH(QString, pick);
        QFETCH(bool, failListing);
        QFETCH(bool, locked);
        QFETCH(QString, alert);
        QFETCH(bool, sent);

        QList<Entry> entries = sources(2, sourceSpace);
        // "Same path, other space": the ent folder of the same path is picked.
        m_fixture.service.makeFolder(Bob, Ent, m_root + QStringLiteral("/src"));
        if (locked) {
            m_fixture.service.makeFolder(Bob, Ent, m_root + QStringLiteral("/L"));
            m_fixture.service.putFile(Bob, Ent, m_root + QStringLiteral("/L/held.txt"), "held");
            QVERIFY(m_fixture.lockAsOther(Ent, m_root + QStringLiteral("/L/held.txt")));
            entries = {m_fixture.item(Ent, m_root + QStringLiteral("/L"))};
        }
        CopyMoveWindowController *dialog = m_fixture.openCopyMove(entries);
        QVERIFY(dialog);
        if (pick == QLatin1String("self root")) {
            QVERIFY(Fixture::selectFolder(dialog, Self, QString()));
        } else if (!pick.isEmpty()) {
            QVERIFY(Fixture::selectFolder(dialog, Ent, m_root + u'/' + pick));
        }
        if (failListing)
            m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox"), {.status = 500, .body = "{}"});
        m_fixture.service.clearRequests();

        (copy ? dialog->mCopyButton() : dialog->mMoveButton())->click();
        (void)QTest::qWaitFor([&] { return !m_fixture.alerts.isEmpty() || !m_fixture.batches(copy).isEmpty(); }, 10000);
        QTest::qWait(100);

        QCOMPARE(m_fixture.alertTexts(), alert.isEmpty() ? QStringList() : QStringList{alert});
        QCOMPARE(m_fixture.batches(copy).size(), sent ? 1 : 0);
        if (!sent) {
            QVERIFY(dialog->isVisible());
            QCOMPARE(m_fixture.finishedCalls, 0);
        }
        if (locked) {
            QVERIFY(m_fixture.exists(Ent, m_root + QStringLiteral("/L/held.txt")));
            QVERIFY(!m_fixture.exists(Ent, m_root + QStringLiteral("/T/L")));
        }
        if (sent && !locked) {
            QTRY_COMPARE(m_fixture.finishedCalls, 1);
            const QString into = pick == QLatin1String("self root") ? QString() : m_root + QStringLiteral("/src");
            const QString space = pick == QLatin1String("self root") ? Self : Ent;
            QVERIFY(m_fixture.exists(space, into + QStringLiteral("/f0.txt")));
        }
    }

    // Which answers of an operation started a job, and its id as the poll
    // sends it back: numbers in full, never in exponent form.
    void jobOfAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("job");   // null: done at once
        QTest::newRow("number id") << R"({"task_type": 2, "task_id": 100000000000000000})" << "100000000000000000";
        QTest::newRow("text type and id") << R"({"task_type": "2", "task_id": "a7"})" << "a7";
        QTest::newRow("done at once") << R"({"task_type": 1, "task_id": 5})" << QString();
        QTest::newRow("no type") << R"({"neid": 5})" << QString();
        QTest::newRow("not JSON") << "<html>busy</html>" << QString();
    }

    void jobOfAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, job);
        const std::optional<QString> started = JobTracker::jobOf(answer);
        QCOMPARE(started.has_value(), !job.isNull());
        if (started)
            QCOMPARE(*started, job);
    }

    // A batch above the threshold answers a job: a record per poll answer,
    // "100%" last, the finish acted on at the next tick, the callback on the
    // answer and at the end.
    void jobRunsToTheEnd_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("copy") << true;
        QTest::newRow("move") << false;
    }

    void jobRunsToTheEnd()
    {
        QFETCH(bool, copy);
        QVERIFY(m_fixture.open());
        m_fixture.service.setJobThreshold(3);
        m_fixture.service.setJobStepPause(15);
        const QList<Entry> entries = sources(8);
        ProgressRecorder progress;
        QList<qint64> finishedAt;
        // Under load the first poll may come after the last item: the job
        // waits until the sheet has shown it under way.
        m_fixture.service.setJobsHeld(true);
        auto release = qScopeGuard([this] { m_fixture.service.setJobsHeld(false); });
        QPointer<CopyMoveWindowController> dialog = press(entries, copy);
        QVERIFY(dialog);
        dialog->setFinishedBlock([&](bool) { finishedAt << progress.clock.elapsed(); });
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->jobTracker(), 10000);
        QPointer<NDProgressModelWindow> sheet = dialog->jobTracker()->progressWindow();
        QVERIFY(sheet);
        QCOMPARE(sheet->parentWidget(), static_cast<QWidget *>(m_fixture.window.data()));
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!progress.records.isEmpty(), 15000);
        m_fixture.service.setJobsHeld(false);

        QTRY_COMPARE_WITH_TIMEOUT(finishedAt.size(), 2, 15000);
        QVERIFY(progress.records.size() >= 2);
        const auto last = progress.records.last();
        QCOMPARE(last.model.progressText(), QStringLiteral("100%"));
        QCOMPARE(last.model.current(), 8);
        QCOMPARE(last.model.all(), 8);
        for (int i = 0; i + 1 < progress.records.size(); ++i) {
            const RefreshModel &record = progress.records.at(i).model;
            QVERIFY2(record.current() < record.all(), "a record before the finish ends the sheet");
            QVERIFY(record.progressText().isEmpty());
            QCOMPARE(record.text(), key(copy ? "Copying file,please..." : "Moving file,please..."));
        }
        // A record per answer; the finish is acted on at the next tick, which
        // sends no further query.
        QCOMPARE(m_fixture.polls(), progress.records.size());
        QVERIFY(finishedAt.last() >= last.atMs);
        QVERIFY(!sheet || !sheet->isRunning());
        QCOMPARE(m_fixture.alerts.size(), 0);
        QVERIFY(copy ? m_fixture.exists(Ent, m_root + QStringLiteral("/T/f7.txt")) : movedAll(entries));
        // Tracking is over: no more polls, and the dialog has been released.
        const int polls = m_fixture.polls();
        QTest::qWait(200);
        QCOMPARE(m_fixture.polls(), polls);
        QTRY_VERIFY(!dialog);
    }

    // Moving shared items asks first, as a plain batch or as a job; "OK"
    // sends the same move with ignore_share, "Cancel" nothing more.
    void shareConflict_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("answer");
        QTest::newRow("batch, OK") << 2 << 0;
        QTest::newRow("batch, Cancel") << 2 << 1;
        QTest::newRow("job, OK") << 6 << 0;
        QTest::newRow("job, Cancel") << 6 << 1;
    }

    void shareConflict()
    {
        QFETCH(int, files);
        QFETCH(int, answer);
        m_fixture.service.setJobThreshold(4);
        const QList<Entry> entries = sources(files);
        QVERIFY(m_fixture.service.setItemFlags(Bob, Ent, m_root + QStringLiteral("/src"), {{"is_shared", true}}));
        AlertAnswer answering(m_fixture.alerts, answer);
        QVERIFY(press(entries, false));

        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), 1, 10000);
        QCOMPARE(m_fixture.alerts.first().buttons.size(), 2);
        QVERIFY(m_fixture.alerts.first().informativeText.contains(QStringLiteral("shared")));
        if (answer == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(movedAll(entries), 10000);
            const QList<RecordedRequest> sent = m_fixture.batches(false);
            QCOMPARE(sent.size(), 2);
            QVERIFY(!jsonOf(sent.first()).contains(QStringLiteral("ignore_share")));
            QCOMPARE(jsonOf(sent.last()).value(QStringLiteral("ignore_share")), QJsonValue(QStringLiteral("true")));
        } else {
            QTest::qWait(300);
            QCOMPARE(m_fixture.batches(false).size(), 1);
            QVERIFY(movedNone(entries));
        }
        QTest::qWait(100);
        QCOMPARE(m_fixture.alerts.size(), 1);
    }

    // A move re-sent with ignore_share and refused for it again has failed:
    // one alert of the message, nothing sent a third time.
    void shareConflictAgainFails()
    {
        const QList<Entry> entries = sources(2);
        const QByteArray refusal = R"({"type":"error","state":412,"code":"share conflict","message":"still shared"})";
        m_fixture.service.addFault(QStringLiteral("/v2/fileops/batch_move"), {.status = 412, .body = refusal, .times = 2});
        QPointer<CopyMoveWindowController> dialog = press(entries, false);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), 2, 10000);
        QTest::qWait(200);
        QCOMPARE(m_fixture.batches(false).size(), 2);
        QCOMPARE(m_fixture.alerts.last().buttons.size(), 1);
        QCOMPARE(m_fixture.alerts.last().informativeText, QStringLiteral("still shared"));
        QVERIFY(movedNone(entries));
        QVERIFY(dialog && dialog->isVisible());
    }

    // A copy job answering "412" cannot be re-sent as a copy: it is an alert
    // of the message, never a move of the sources.
    void copyJobShareConflictFails()
    {
        m_fixture.service.setJobThreshold(3);
        m_fixture.service.setJobStepPause(20);
        const QList<Entry> entries = sources(6);
        m_fixture.service.addFault(QStringLiteral("/v2/async/query"),
                                   {.body = R"({"state":"412","message":"shared below","is_finish":false})", .times = 1});
        QVERIFY(press(entries, true));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), 1, 10000);
        QCOMPARE(m_fixture.alerts.first().informativeText, QStringLiteral("shared below"));
        QCOMPARE(m_fixture.alerts.first().buttons.size(), 1);
        QTest::qWait(300);
        QCOMPARE(m_fixture.batches(false).size(), 0);
        QVERIFY(movedNone(entries));
        QCOMPARE(m_fixture.finishedCalls, 1);
    }

    // A job whose items fail twice is one alert, of the first failure.
    void jobFailuresAlertOnce()
    {
        m_fixture.service.setJobThreshold(3);
        const QList<Entry> entries = sources(6);
        QVERIFY(m_fixture.lockAsOther(Ent, entries.at(1).path.toText()));
        QVERIFY(m_fixture.lockAsOther(Ent, entries.at(4).path.toText()));
        QVERIFY(press(entries, false));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), 1, 10000);
        QCOMPARE(m_fixture.alerts.first().informativeText, QStringLiteral("The file is locked by another user"));
        const int polls = m_fixture.polls();
        QTest::qWait(300);
        QCOMPARE(m_fixture.polls(), polls);
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.finishedCalls, 1);
    }

    // A slow answer is waited for: never a second query while one is owed.
    void slowPollIsWaitedFor()
    {
        m_fixture.service.setJobThreshold(3);
        const QList<Entry> entries = sources(6);
        m_fixture.service.addFault(QStringLiteral("/v2/async/query"), {.delayMs = 2000, .times = 1});
        QVERIFY(press(entries, true));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.polls(), 1, 10000);
        QTest::qWait(1500);   // some 60 ticks of the shortened clock
        QCOMPARE(m_fixture.polls(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.finishedCalls, 2, 10000);
        QCOMPARE(m_fixture.alerts.size(), 0);
    }

    // Polls that get no JSON post no record (a 0 of 0 would end the sheet
    // while polling went on); ten in a row end tracking as a failure.
    void failedPollsEndTracking_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("connection dropped") << true;
        QTest::newRow("not JSON") << false;
    }

    void failedPollsEndTracking()
    {
        QFETCH(bool, drop);
        m_fixture.service.setJobThreshold(3);
        const QList<Entry> entries = sources(6);
        Fault fault;
        if (drop)
            fault.drop = true;
        else
            fault.body = "<html>gateway</html>";
        m_fixture.service.addFault(QStringLiteral("/v2/async/query"), fault);
        ProgressRecorder progress;
        QPointer<CopyMoveWindowController> dialog = press(entries, true);
        QVERIFY(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), 1, 15000);
        QCOMPARE(m_fixture.alerts.first().informativeText,
                 key("Server cannot be connected or retrieve data failed, please contact the Admin."));
        QVERIFY(m_fixture.polls() >= JobTracker::MaxFailedPolls);
        QCOMPARE(progress.records.size(), 0);
        const int polls = m_fixture.polls();
        QTest::qWait(300);
        QCOMPARE(m_fixture.polls(), polls);
        QCOMPARE(m_fixture.finishedCalls, 1);
        QTRY_VERIFY(!dialog);
    }
};

NIMBRA_TEST(tst_CopyMoveDialog)
#include "tst_CopyMoveDialog.moc"
