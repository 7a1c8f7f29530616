#include "EngineTestSupport.h"
#include "NDSubTaskHelper.h"
#include "NDUtilHash.h"
#include "TestRegistry.h"

#include <QtTest>

using namespace EngineTest;

Q_DECLARE_METATYPE(Fault)

// Uploads by block: hash query, chunk, one commit; the service failing on purpose.
class TestBlockUpload : public QObject
{
    Q_OBJECT

private:
    Service m_service;
    QTemporaryDir m_dir;

    QString local(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, content);
        return path;
    }

    QString storedHash(const QString &remotePath)
    {
        return m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), remotePath)
            .value(QStringLiteral("hash"))
            .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Clock::setScale(0.01);
        QVERIFY(m_service.start());
    }
    void cleanupTestCase() { Clock::setScale(1.0); }
    void init()
    {
        m_service.harness.clearRequests();
        m_service.harness.clearFaults();
    }

    void tenMiBThenAllHeld()
    {
        const QByteArray content = sample(10 * MiB, 7);
        const QString path = local(QStringLiteral("ten.bin"), content);
        const QString localHash = NDUtil::fileHash(path).value_or(QString());

        const Run first = start(uploadRecord(path, QStringLiteral("/ten.bin")), m_service.param);
        QVERIFY(waitForEnd(first));
        QCOMPARE(first.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.hashQueries().size(), 3);
        QCOMPARE(m_service.chunks().size(), 3);
        for (const RecordedRequest &chunk : m_service.chunks())
            QVERIFY(!chunk.queryItem(QStringLiteral("upload_id")).isEmpty());
        QCOMPARE(m_service.commits(QStringLiteral("/ten.bin")).size(), 1);
        QCOMPARE(storedHash(QStringLiteral("/ten.bin")), localHash);
        QCOMPARE(first.reports->last().fileHash(), localHash);
        QCOMPARE(first.reports->last().total_transferred_bytes(), content.size());
        // The task's hash file goes when the task completes.
        QVERIFY(!QFile::exists(NDSubTaskHelper::fileHashPath(first.reports->last().taskId())));

        // The service holds every block now: none is sent, progress still
        // moves by each block's size, and the file is committed once.
        m_service.harness.clearRequests();
        const Run second = start(uploadRecord(path, QStringLiteral("/again.bin")), m_service.param);
        QVERIFY(waitForEnd(second));
        QCOMPARE(second.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.chunks().size(), 0);
        QCOMPARE(m_service.hashQueries().size(), 3);
        QCOMPARE(m_service.commits(QStringLiteral("/again.bin")).size(), 1);
        QCOMPARE(storedHash(QStringLiteral("/again.bin")), localHash);
        qint64 previous = 0;
        bool partial = false;
        for (const NDTaskInfo &report : std::as_const(second.reports->all)) {
            QVERIFY(report.total_transferred_bytes() >= previous);
            previous = report.total_transferred_bytes();
            partial = partial || (previous > 0 && previous < content.size());
        }
        QVERIFY(partial);
        QCOMPARE(previous, content.size());
    }

    void fileChangedBeforeCommitStartsOver()
    {
        EngineSettings settings;
        EngineConfig::enginConfig().setMaxBlockCount(1);
        const QString path = local(QStringLiteral("changing.bin"), sample(5 * MiB, 11));
        // Chunks take a while, so the change lands before the commit.
        Fault slow;
        slow.delayMs = 300;
        m_service.harness.addFault(QStringLiteral("/v2/chunked_upload"), slow);

        const Run run = start(uploadRecord(path, QStringLiteral("/changing.bin")), m_service.param);
        QTRY_VERIFY_WITH_TIMEOUT(!m_service.hashQueries().isEmpty(), 30000);
        QVERIFY(writeFile(path, sample(5 * MiB, 12)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        file.close();

        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.commits(QStringLiteral("/changing.bin")).size(), 1);
        QVERIFY(m_service.hashQueries().size() >= 4); // every block hashed again
        QCOMPARE(storedHash(QStringLiteral("/changing.bin")), NDUtil::fileHash(path).value_or(QString()));
    }

    void commitOutcomes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<int>("commits");
        Fault quota;
        quota.status = 405;
        quota.body = R"({"type":"error","state":405,"code":"user space limit","message":"quota"})";
        QTest::newRow("user space limit") << quota << qint64(NDTransferErrorRemoteSpace) << 1;
        Fault noMetadata;
        noMetadata.body = "{}";
        QTest::newRow("no metadata three times") << noMetadata << qint64(NDTransferErrorOther) << 3;
    }
    void commitOutcomes()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, code);
        QFETCH(int, commits);
        const QString remote = QStringLiteral("/refused-%1.bin").arg(commits);
        m_service.harness.addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remote, fault);
        const Run run = start(uploadRecord(local(QStringLiteral("refused.bin"), sample(MiB, 3)), remote),
                              m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateError));
        QCOMPARE(run.reports->last().error_Code(), code);
        QCOMPARE(m_service.commits(remote).size(), commits);
        QVERIFY(m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), remote).isEmpty());
    }

    // Answers that do not say what they should count as failed attempts.
    void unusableAnswersAreRetried_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("hash answer without upload id")
            << QStringLiteral("/v2/commit_chunked_upload/commit/databox") << QByteArray(R"({"needed_block":["x"]})");
        QTest::newRow("chunk refused with 200") << QStringLiteral("/v2/chunked_upload")
                                                << QByteArray(R"({"type":"error","message":"no"})");
    }
    void unusableAnswersAreRetried()
    {
        QFETCH(QString, prefix);
        QFETCH(QByteArray, body);
        Fault fault;
        fault.body = body;
        fault.times = 1;
        m_service.harness.addFault(prefix, fault);
        const QString remote = QStringLiteral("/retried-%1.bin").arg(qHash(body));
        const QString path = local(QStringLiteral("retried.bin"), sample(MiB, quint32(qHash(body))));
        const Run run = start(uploadRecord(path, remote), m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.hashQueries().size() + m_service.chunks().size(), 3);
        QCOMPARE(storedHash(remote), NDUtil::fileHash(path).value_or(QString()));
    }

    void emptyFileIsOneCall()
    {
        const Run run = start(uploadRecord(local(QStringLiteral("empty.txt"), QByteArray()), QStringLiteral("/empty.txt")),
                              m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.harness.requests().size(), 1);
        QCOMPARE(m_service.harness.requests(QStringLiteral("/v2/files/databox")).size(), 1);
        QCOMPARE(m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/empty.txt"))
                     .value(QStringLiteral("bytes"))
                     .toInt(),
                 0);
        QVERIFY(!QFile::exists(NDSubTaskHelper::fileHashPath(run.reports->last().taskId())));
    }
};

NIMBRA_TEST(TestBlockUpload)
#include "tst_BlockUpload.moc"
