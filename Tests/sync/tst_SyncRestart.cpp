#include "../service/ServiceTestClient.h"
#include "TestRegistry.h"

#include "LocalServiceHarness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

const QString User = QStringLiteral("alice");
const QString Password = QStringLiteral("secret");
const QString Self = QStringLiteral("self");
const QString Remote = QStringLiteral("/Restart");

QByteArray content(char seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

// Every matching request waits, so the process is caught in the middle.
Fault slow()
{
    Fault fault;
    fault.delayMs = 400;
    return fault;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the root, as paths relative to it.
QStringList localNames(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

// A helper process running the folder; it is killed (SIGKILL) when let go.
class HelperRun
{
public:
    HelperRun(const QString &home, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SYNC_RESTART_HELPER), args);
    }
    ~HelperRun() { kill(); }

    // Runs the event loop (the service answers on its own threads) until the
    // condition holds or the helper has ended.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            m_output += QString::fromUtf8(m_process.readAllStandardOutput());
            if (condition())
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(100);
        }
        return false;
    }
    bool saw(const QString &line) const { return m_output.split(u'\n').contains(line); }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace

// A two-way folder whose process is killed in the middle of a download or an
// upload: started again on the same HOME, every change lands once.
class TestSyncRestart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_local;
    QString m_neid;

    QStringList arguments() const
    {
        return {m_service->baseUrl(), User, Password, m_local, Remote, m_neid, QStringLiteral("0.05")};
    }

    std::optional<QByteArray> remote(const QString &name) const
    {
        return m_service->fileContent(User, Self, Remote + QStringLiteral("/") + name);
    }

    // The names in the server folder, as a client lists them.
    QStringList serverNames() const
    {
        ServiceTest::Client client(m_service->baseUrl());
        if (client.signIn(User, Password).status != 200)
            return {};
        const QJsonObject listing = client.get(QStringLiteral("/v2/metadata/databox") + Remote, {{"path_type", Self}}).object();
        QStringList names;
        for (const QJsonValue &child : listing.value(QStringLiteral("content")).toArray())
            names << child.toObject().value(QStringLiteral("path")).toString().section(u'/', -1);
        names.sort();
        return names;
    }

    // Local and server hold exactly these files with these contents.
    bool inStep(const QMap<QString, QByteArray> &files) const
    {
        if (localNames(m_local) != QStringList(files.keys()) || serverNames() != QStringList(files.keys()))
            return false;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (readAll(m_local + QStringLiteral("/") + it.key()) != it.value() || remote(it.key()) != it.value())
                return false;
        }
        return true;
    }

    // What a failed wait for inStep() found, for the failure's message (only
    // then: QVERIFY2 reads its message whatever the outcome, and this asks
    // the service).
    QByteArray found() const
    {
        return QStringLiteral("local [%1], server [%2]")
            .arg(localNames(m_local).join(u", "), serverNames().join(u", "))
            .toUtf8();
    }

    int requestsTo(const QString &prefix) const { return int(m_service->requests(prefix).size()); }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        m_service->addUser(User, Password);
        m_home = std::make_unique<QTemporaryDir>();
        m_local = m_home->filePath(QStringLiteral("Synced"));
        QVERIFY(QDir().mkpath(m_local));
        m_neid = m_service->makeFolder(User, Self, Remote).value(QStringLiteral("neid")).toVariant().toString();
    }

    void cleanup()
    {
        m_service.reset();
        m_home.reset();
    }

    void killedMidDownload()
    {
        QMap<QString, QByteArray> files{{QStringLiteral("small.txt"), "small"},
                                        {QStringLiteral("gone.txt"), "to be deleted"}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            m_service->putFile(User, Self, Remote + QStringLiteral("/") + it.key(), it.value());
        {
            HelperRun first(m_home->path(), arguments());
            QVERIFY(first.waitFor([&] { return inStep(files); }));
            QVERIFY(first.waitFor([&] { return first.saw(QStringLiteral("STATE 4")); }));

            // Another client adds a large file, which downloads slowly, and
            // deletes a file while that download runs: the deletion waits
            // behind the download and the process dies before either lands.
            m_service->addFault(QStringLiteral("/v2/dl_router"), slow());
            const QByteArray big = content('b', 3 << 20);
            m_service->clearRequests();
            m_service->putFile(User, Self, Remote + QStringLiteral("/big.bin"), big);
            QVERIFY(first.waitFor([&] { return requestsTo(QStringLiteral("/v2/dl_router")) > 0; }));
            QVERIFY(m_service->removeItem(User, Self, Remote + QStringLiteral("/gone.txt")));
            first.kill();
            files.remove(QStringLiteral("gone.txt"));
            files.insert(QStringLiteral("big.bin"), big);
        }
        QVERIFY(QFile::exists(m_local + QStringLiteral("/gone.txt")));
        QVERIFY(!inStep(files));

        m_service->clearFaults();
        m_service->clearRequests();
        HelperRun second(m_home->path(), arguments());
        const bool settled = second.waitFor([&] { return inStep(files) && second.saw(QStringLiteral("STATE 4")); });
        QVERIFY2(settled,
                 settled ? "" : (found() + (second.saw(QStringLiteral("STATE 4")) ? "" : ", no STATE 4")).constData());
        QTest::qWait(500);
        const bool stayed = inStep(files);
        QVERIFY2(stayed, stayed ? "" : found().constData());   // no temporary file, no conflict copy
        QCOMPARE(requestsTo(QStringLiteral("/v2/chunked_upload")), 0);
        QCOMPARE(requestsTo(QStringLiteral("/v2/commit_chunked_upload")), 0);
    }

    void killedMidUpload()
    {
        const QByteArray big = content('u', 3 << 20);
        const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), "a"}, {QStringLiteral("up.bin"), big}};
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(m_local + QStringLiteral("/") + it.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        m_service->addFault(QStringLiteral("/v2/chunked_upload"), slow());
        {
            HelperRun first(m_home->path(), arguments());
            QVERIFY(first.waitFor([&] { return requestsTo(QStringLiteral("/v2/chunked_upload")) > 0; }));
            first.kill();
        }
        QVERIFY(!inStep(files));

        m_service->clearFaults();
        m_service->clearRequests();
        HelperRun second(m_home->path(), arguments());
        QVERIFY(second.waitFor([&] { return inStep(files) && second.saw(QStringLiteral("STATE 4")); }));
        QTest::qWait(500);
        QVERIFY(inStep(files));   // no "name (1)" on the server, nothing extra locally
        // The files came up; nothing of the folder comes back down.
        QCOMPARE(requestsTo(QStringLiteral("/v2/dl_router")), 0);
    }
};

NIMBRA_TEST(TestSyncRestart)
#include "tst_SyncRestart.moc"
