/*
 * Kills a helper process in the middle of a transfer, starts it again, and checks that the second
 * run moves only what the first had not finished. The service lives in the test process and
 * outlives both runs; all that the client carries over lies on disk under HOME. startAndKill
 * drives the first run and resume the second, and both gather the lines the helper prints. The
 * tests compare those lines and the files with the requests and blocks the service has seen.
 * Faults slow down the first run so that there is something left to resume.
 */
#include "ManagerTestSupport.h"
#include "NDUtilHash.h"
#include "TestRegistry.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>

using namespace EngineTest;

// The engine in a process of its own (the suite's restart helper), killed in
// the middle of a transfer and started again with the same HOME.
class ResumeAfterRestartTest : public QObject
{
    Q_OBJECT

    Service m_service;
    LocalServiceHarness::SignIn m_session;

    // The mode comes first, then the address and the session made in initTestCase. Uploads and
    // downloads append the local and the remote path; "resume" gets no path at all, so the helper
    // has to find its transfers in what the first run stored.
    QStringList arguments(const QString &mode) const
    {
        return {mode, m_service.harness.baseUrl(), m_session.sessionId, m_session.csrf};
    }

    static QProcessEnvironment environment(const QString &home)
    {
        // Starts from the full environment because a process environment replaces the inherited
        // one entirely; with HOME alone, the helper would lose settings such as its search paths.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        return env;
    }

    // Starts a transfer in the helper and kills it (SIGKILL) once `enough` holds.
    // The rows of the changes seen are given a moment to be written first.
    bool startAndKill(const QString &home, const QStringList &args, const std::function<bool(const QString &)> &enough)
    {
        QProcess helper;
        helper.setProcessEnvironment(environment(home));
        helper.start(QStringLiteral(TRANSFER_RESTART_HELPER), args);
        if (!helper.waitForStarted())
            return false;
        QElapsedTimer timer;
        timer.start();
        QString output;
        // The loop also ends when the helper exits by itself, so a transfer that finished before
        // it could be killed counts as a failed attempt.
        while (timer.elapsed() < 60000 && helper.state() == QProcess::Running) {
            // The wait is limited to 50 ms so that a condition that does not depend on output,
            // such as the blocks held by the service, is still checked regularly.
            helper.waitForReadyRead(50);
            output += QString::fromUtf8(helper.readAllStandardOutput());
            if (enough(output)) {
                // The transfer goes on during these 300 ms, so more blocks may be done at the kill
                // than `enough` saw. The tests therefore take their numbers afterwards.
                QTest::qWait(300);
                helper.kill();
                helper.waitForFinished();
                return true;
            }
        }
        helper.kill();
        helper.waitForFinished();
        return false;
    }

    // Starts the helper again to resume; its whole output.
    QString resume(const QString &home)
    {
        QProcess helper;
        helper.setProcessEnvironment(environment(home));
        helper.start(QStringLiteral(TRANSFER_RESTART_HELPER), arguments(QStringLiteral("resume")));
        if (!helper.waitForFinished(120000))
            helper.kill();
        // After a timeout this is what was printed up to the kill; the END line is then absent,
        // and the caller's check fails with this text.
        return QString::fromUtf8(helper.readAllStandardOutput());
    }

    static QStringList blockHashes(const QByteArray &content)
    {
        QStringList hashes;
        // The hash of each block, as lowercase hex, is how hasBlock is asked for it. mid stops at
        // the end of the content, so a shorter last block is hashed at its real length.
        for (qint64 offset = 0; offset < content.size(); offset += Block)
            hashes << QString::fromLatin1(
                QCryptographicHash::hash(content.mid(offset, Block), QCryptographicHash::Sha256).toHex());
        return hashes;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_session = m_service.harness.signIn(QStringLiteral("alice"));
    }

    // A failed check leaves a test before its own clearFaults, and its delay would then slow down
    // the next test.
    void cleanup() { m_service.harness.clearFaults(); }

    void uploadResumesWithOnlyMissingBlocks()
    {
        QTemporaryDir home;
        // The source lies in the same folder that serves as HOME, and both last until the end of
        // the test, so the second run finds the file at its old path.
        const QString local = home.filePath(QStringLiteral("big.bin"));
        const QByteArray content = sample(64 * MiB, 99);
        QVERIFY(writeFile(local, content));
        const QStringList hashes = blockHashes(content);
        Fault slow;
        // 64 MiB are 16 blocks. At 400 ms per request, the kill can fall between the second block
        // and the last.
        slow.delayMs = 400;
        m_service.harness.addFault(QStringLiteral("/v2/chunked_upload"), slow);

        QStringList args = arguments(QStringLiteral("upload"));
        args << local << QStringLiteral("/restart/big.bin");
        // Counts what the service really holds, not what the client believes it has sent; the two
        // can differ after a kill.
        const auto held = [&] {
            int n = 0;
            for (const QString &hash : hashes)
                n += m_service.harness.hasBlock(hash) ? 1 : 0;
            return n;
        };
        QVERIFY(startAndKill(home.path(), args, [&](const QString &) { return held() >= 2; }));
        // Chunks that were already inside the service when the client died still land.
        QTest::qWait(1000);
        // Counted only after the wait above. If the service holds 5 of the 16 blocks by then, 11
        // are missing; an earlier count could include blocks that still arrive and that the
        // resumed run need not send.
        const int missing = int(hashes.size()) - held();
        QVERIFY(missing > 0);
        m_service.harness.clearFaults();
        // From here on chunks() counts the second run alone.
        m_service.harness.clearRequests();

        const QString output = resume(home.path());
        // The pattern stops after the last space because the flags that follow on this line do not
        // matter here; for an upload, the blocks held by the service decide.
        QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^LOADED \\S+ 3 "),
                                                    QRegularExpression::MultilineOption)), qPrintable(output));
        QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^END \\S+ 5$"),
                                                    QRegularExpression::MultilineOption)), qPrintable(output));
        // One request per missing block: a block sent twice or one already held would raise the
        // count.
        QCOMPARE(m_service.chunks().size(), missing);
        const QJsonObject stored =
            m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/restart/big.bin"));
        // Equal hashes show that the blocks of both runs were joined into the right file, in the
        // right order.
        QCOMPARE(stored.value(QStringLiteral("hash")).toString(), NDUtil::createFileHash(local).value_or(QString()));
    }

    void downloadResumesWithOnlyUnflaggedRanges()
    {
        const QByteArray content = sample(64 * MiB, 123);
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/restart/down.bin"),
                                  content);
        QTemporaryDir home;
        const QString target = home.filePath(QStringLiteral("down.bin"));
        Fault slow;
        slow.delayMs = 600;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);

        QStringList args = arguments(QStringLiteral("download"));
        args << target << QStringLiteral("/restart/down.bin");
        QVERIFY(startAndKill(home.path(), args, [](const QString &output) {
            // The whole output is split anew at each call, so a line that arrived in two pieces is
            // read complete the next time.
            const QStringList lines = output.split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                if (line.startsWith(QLatin1String("BITS ")) && line.count(QLatin1Char('1')) >= 2)
                    return true;
            }
            return false;
        }));
        m_service.harness.clearFaults();
        m_service.harness.clearRequests();

        const QString output = resume(home.path());
        const QRegularExpressionMatch loaded =
            QRegularExpression(QStringLiteral("^LOADED \\S+ 3 ([01]+)$"), QRegularExpression::MultilineOption)
                .match(output);
        QVERIFY2(loaded.hasMatch(), qPrintable(output));
        const QString flags = loaded.captured(1);
        // One flag per 4 MiB block of the 64 MiB file.
        QCOMPARE(flags.size(), 16);
        // Fewer flags may have reached the disk than were printed before the kill, so one is
        // enough here; blocks without a flag are fetched again.
        QVERIFY(flags.count(QLatin1Char('1')) >= 1);
        QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^END \\S+ 5$"),
                                                    QRegularExpression::MultilineOption)), qPrintable(output));

        const QList<RecordedRequest> ranges = m_service.downloads();
        // With 5 of 16 flags set, exactly 11 requests are expected.
        QCOMPARE(ranges.size(), int(flags.count(QLatin1Char('0'))));
        for (const RecordedRequest &request : ranges) {
            // The range may come in either of two headers, so the second is read when the first is
            // missing.
            QByteArray range = request.header("Range");
            if (range.isEmpty())
                range = request.header("x-nimbraws-range");
            // "bytes=8388608-12582911" gives 8388608, which divided by 4 MiB is block 2, and flag
            // 2 must be '0'. Without an equals sign indexOf returns -1, and mid(0) keeps the whole
            // value.
            const qint64 start = range.mid(range.indexOf('=') + 1).split('-').value(0).toLongLong();
            QCOMPARE(flags.at(start / Block), QLatin1Char('0'));
        }
        // The count of requests says nothing about the flagged blocks. The hash covers them too:
        // their bytes must really have been in the temporary file when the first run died.
        QCOMPARE(NDUtil::createFileHash(target).value_or(QString()),
                 m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/restart/down.bin"))
                     .value(QStringLiteral("hash"))
                     .toString());
    }
};

NIMBRA_TEST(ResumeAfterRestartTest)
#include "tst_ResumeAfterRestart.moc"
