#include "ManagerTestSupport.h"
#include "NDUtilHash.h"
#include "TestRegistry.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace EngineTest;

// The engine in a process of its own (the suite's restart helper), downloading
// and uploading a batch of files while it is killed (SIGKILL) again and again
// at moments drawn from a fixed seed: within blocks, between a block and its
// row, around renames and commits. After every kill, what the engine left must
// be sound: a task that said it was complete holds exactly its source, a
// download target exists only whole, a user's file beside the targets is
// untouched, and no upload was committed twice. A kill keeps the page cache,
// so this checks the order of rows, renames and commits, not the flushes.
class CrashConsistencyTest : public QObject
{
    Q_OBJECT

    static constexpr quint32 Seed = 20261215;
    static constexpr int Kills = 32;
    static constexpr int MaxKillAfterMs = 100;
    static constexpr qint64 DownloadBlock = 64 * 1024;

    struct Transfer
    {
        bool upload = false;
        QString local;   // the download's target, the upload's source
        QString remote;
        QByteArray content;
    };

    Service m_service;
    LocalServiceHarness::SignIn m_session;
    QList<Transfer> m_transfers;

    static QProcessEnvironment environment(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        return env;
    }

    QStringList arguments(const QString &mode) const
    {
        return {mode, m_service.harness.baseUrl(), m_session.sessionId, m_session.csrf, QString::number(DownloadBlock)};
    }

    // Runs the helper and kills it `killAfterMs` after it has loaded or
    // added its tasks; with killAfterMs < 0, lets it end by itself. Its
    // output, and whether it was still running when killed.
    static QString runHelper(const QString &home, const QStringList &args, int killAfterMs, bool *killed)
    {
        QProcess helper;
        helper.setProcessEnvironment(environment(home));
        helper.start(QStringLiteral(TRANSFER_RESTART_HELPER), args);
        *killed = false;
        if (!helper.waitForStarted())
            return QString();
        QString output;
        QElapsedTimer timer;
        timer.start();
        QElapsedTimer ready;
        while (helper.state() == QProcess::Running && timer.elapsed() < 60000) {
            helper.waitForReadyRead(ready.isValid() ? 1 : 20);
            output += QString::fromUtf8(helper.readAllStandardOutput());
            if (!ready.isValid() && (output.contains(QLatin1String("ADDED")) || output.contains(QLatin1String("LOADED"))))
                ready.start();
            if (killAfterMs >= 0 && ready.isValid() && ready.elapsed() >= killAfterMs) {
                *killed = helper.state() == QProcess::Running;
                break;
            }
        }
        helper.kill();
        helper.waitForFinished();
        return output + QString::fromUtf8(helper.readAllStandardOutput());
    }

    const Transfer *transferAt(const QString &local) const
    {
        for (const Transfer &transfer : m_transfers) {
            if (transfer.local == local)
                return &transfer;
        }
        return nullptr;
    }

    static qsizetype firstDifference(const QByteArray &a, const QByteArray &b)
    {
        qsizetype i = 0;
        while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
            ++i;
        return i;
    }

    // Whether the service holds exactly the upload's source at its path.
    bool uploadStored(const Transfer &transfer)
    {
        const QJsonObject entry =
            m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), transfer.remote);
        return !entry.isEmpty()
            && entry.value(QStringLiteral("hash")).toString() == NDUtil::createFileHash(transfer.local).value_or(QString());
    }

    // Every task that said "complete" in this output, and every target on
    // disk, is whole; the first fault found, or nothing.
    QString faultAfter(const QString &output, const QString &bystander, const QByteArray &bystanderContent)
    {
        static const QRegularExpression ended(QStringLiteral("^END \\S+ 5 (.+)$"), QRegularExpression::MultilineOption);
        for (auto match = ended.globalMatch(output); match.hasNext();) {
            const QString local = match.next().captured(1);
            const Transfer *transfer = transferAt(local);
            if (!transfer)
                return QStringLiteral("an unknown task ended: %1").arg(local);
            if (!transfer->upload && readFile(local) != transfer->content)
                return QStringLiteral("complete over wrong bytes: %1 (%2 of %3 bytes, first difference at %4)")
                    .arg(local).arg(readFile(local).size()).arg(transfer->content.size())
                    .arg(firstDifference(readFile(local), transfer->content));
            if (transfer->upload && !uploadStored(*transfer))
                return QStringLiteral("complete but not stored: %1").arg(transfer->remote);
        }
        for (const Transfer &transfer : m_transfers) {
            if (!transfer.upload && QFileInfo::exists(transfer.local) && readFile(transfer.local) != transfer.content)
                return QStringLiteral("a target holds wrong bytes: %1").arg(transfer.local);
        }
        if (readFile(bystander) != bystanderContent)
            return QStringLiteral("the user's file beside the targets changed");
        return QString();
    }

    // The upload committed more than once, or nothing.
    QString doubleCommit() const
    {
        for (const Transfer &transfer : m_transfers) {
            if (transfer.upload && m_service.commits(transfer.remote).size() > 1)
                return QStringLiteral("%1 committed %2 times").arg(transfer.remote).arg(m_service.commits(transfer.remote).size());
        }
        return QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_session = m_service.harness.signIn(QStringLiteral("alice"));
    }

    void cleanup() { m_service.harness.clearFaults(); }

    // The service stores a commit that arrived just before the process was
    // killed; the resumed upload finds it stored instead of committing again.
    void commitThatLandedBeforeTheKillIsNotSentAgain()
    {
        QTemporaryDir home;
        const QString local = home.filePath(QStringLiteral("landed.bin"));
        const QString remote = QStringLiteral("/crash/landed.bin");
        QVERIFY(writeFile(local, sample(5 * MiB + 3, 77)));
        QFile list(home.filePath(QStringLiteral("batch.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(QStringLiteral("upload %1 %2\n").arg(local, remote).toUtf8());
        list.close();
        Fault slowCommit;
        slowCommit.delayMs = 1500;
        m_service.harness.addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remote, slowCommit);

        QProcess helper;
        helper.setProcessEnvironment(environment(home.path()));
        QStringList args = arguments(QStringLiteral("batch"));
        args << list.fileName();
        helper.start(QStringLiteral(TRANSFER_RESTART_HELPER), args);
        QTRY_VERIFY_WITH_TIMEOUT(m_service.commits(remote).size() == 1, 30000);
        helper.kill();
        helper.waitForFinished();
        // The service goes on with the commit after its sender is gone.
        QTRY_VERIFY_WITH_TIMEOUT(uploadStored({true, local, remote, {}}), 10000);
        m_service.harness.clearFaults();

        bool killed = false;
        const QString output = runHelper(home.path(), arguments(QStringLiteral("resume")), -1, &killed);
        QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^END \\S+ 5 "), QRegularExpression::MultilineOption)),
                 qPrintable(output));
        QCOMPARE(m_service.commits(remote).size(), 1);
    }

    void killedAtRandomMomentsLeavesOnlyWholeFiles()
    {
        QTemporaryDir home;
        const QString downloads = home.filePath(QStringLiteral("downloads"));
        const QString bystander = downloads + QStringLiteral("/notes.txt");
        const QByteArray bystanderContent = sample(3000, 7);
        QVERIFY(writeFile(bystander, bystanderContent));

        // Files of many blocks, and small ones that move whole.
        const QList<qint64> downloadSizes{12 * MiB + 1007, 12 * MiB + 2014, 12 * MiB + 3021, 1, 4096, 200000};
        const QList<qint64> uploadSizes{17 * MiB + 11, 17 * MiB + 22, 1, 5000, 300000};
        quint32 seed = 100;
        for (const qint64 size : downloadSizes) {
            Transfer transfer;
            transfer.remote = QStringLiteral("/crash/down-%1.bin").arg(size);
            transfer.local = downloads + QStringLiteral("/down-%1.bin").arg(size);
            transfer.content = sample(size, ++seed);
            m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), transfer.remote, transfer.content);
            m_transfers << transfer;
        }
        for (const qint64 size : uploadSizes) {
            Transfer transfer;
            transfer.upload = true;
            transfer.remote = QStringLiteral("/crash/up-%1.bin").arg(size);
            transfer.local = home.filePath(QStringLiteral("sources/up-%1.bin").arg(size));
            transfer.content = sample(size, ++seed);
            QVERIFY(writeFile(transfer.local, transfer.content));
            m_transfers << transfer;
        }
        QFile list(home.filePath(QStringLiteral("batch.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        for (const Transfer &transfer : std::as_const(m_transfers))
            list.write(QStringLiteral("%1 %2 %3\n")
                           .arg(transfer.upload ? QStringLiteral("upload") : QStringLiteral("download"),
                                transfer.local, transfer.remote)
                           .toUtf8());
        list.close();

        // A little slower than the wire, so that kills fall inside blocks too.
        Fault slowBlock;
        slowBlock.delayMs = 30;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slowBlock);
        Fault slowChunk;
        slowChunk.delayMs = 100;
        m_service.harness.addFault(QStringLiteral("/v2/chunked_upload"), slowChunk);

        QRandomGenerator random(Seed);
        int kills = 0;
        bool finished = false;
        for (int round = 0; kills < Kills && !finished; ++round) {
            const int killAfterMs = int(random.bounded(MaxKillAfterMs));
            QStringList args = arguments(round == 0 ? QStringLiteral("batch") : QStringLiteral("resume"));
            if (round == 0)
                args << list.fileName();
            bool killed = false;
            const QString output = runHelper(home.path(), args, killAfterMs, &killed);
            kills += killed ? 1 : 0;
            finished = !killed && !output.contains(QLatin1String("ADDED")) && !output.contains(QRegularExpression(
                QStringLiteral("^LOADED \\S+ [0-46-9]"), QRegularExpression::MultilineOption));
            const QString where = QStringLiteral("seed %1, run %2 (killed after %3 ms)").arg(Seed).arg(round).arg(killAfterMs);
            const QString fault = faultAfter(output, bystander, bystanderContent);
            QVERIFY2(fault.isEmpty(), qPrintable(where + QStringLiteral(": ") + fault + QLatin1Char('\n') + output));
            const QString twice = doubleCommit();
            QVERIFY2(twice.isEmpty(), qPrintable(where + QStringLiteral(": ") + twice + QLatin1Char('\n') + output));
        }
        QVERIFY2(kills >= 30, qPrintable(QStringLiteral("seed %1: only %2 kills landed").arg(Seed).arg(kills)));

        // Left alone at last, everything ends complete and whole.
        m_service.harness.clearFaults();
        bool killed = false;
        const QString output = runHelper(home.path(), arguments(QStringLiteral("resume")), -1, &killed);
        const QString where = QStringLiteral("seed %1, final run").arg(Seed);
        QVERIFY2(!output.contains(QRegularExpression(QStringLiteral("^END \\S+ [^5]"), QRegularExpression::MultilineOption)),
                 qPrintable(where + QLatin1Char('\n') + output));
        for (const Transfer &transfer : std::as_const(m_transfers)) {
            if (transfer.upload) {
                QVERIFY2(uploadStored(transfer), qPrintable(where + QStringLiteral(": ") + transfer.remote));
                QVERIFY2(m_service.commits(transfer.remote).size() == 1,
                         qPrintable(where + QStringLiteral(": ") + transfer.remote + QStringLiteral(" committed %1 times")
                                                                            .arg(m_service.commits(transfer.remote).size())));
            } else {
                QVERIFY2(readFile(transfer.local) == transfer.content, qPrintable(where + QStringLiteral(": ") + transfer.local));
            }
        }
        QCOMPARE(readFile(bystander), bystanderContent);
        QVERIFY(!QFileInfo::exists(downloads + QStringLiteral("/down-1.bin.") + QLatin1String(NDUtil::kDownloadingExtension)));
    }
};

NIMBRA_TEST(CrashConsistencyTest)
#include "tst_CrashConsistency.moc"
