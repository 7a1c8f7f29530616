/*
 * Prepares a local server and a signed-in user, runs a single transfer task against them and
 * records what it reports. Service::start comes first, since it saves the configuration, signs in
 * and fills the param that EngineTest::start hands to the task. The task then reports into a
 * Reports object from its own threads, while the test thread polls that object in waitForEnd.
 * Requests that reached the server can be read afterwards through Service.
 */
#pragma once

#include "Clock.h"
#include "EngineConfig.h"
#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "NDTaskHelper.h"
#include "NDTransferTask.h"
#include "NDUserSession.h"
#include "NetworkParam.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

// Shared set-up of the engine tests: the local service as the configured
// server, a signed-in user with a quota, short retry waits, and a delegate
// that keeps every report of a task.
namespace EngineTest {

// A 64-bit type, because products such as the default quota, 100 * 1024 * MiB = 107374182400, do
// not fit in 32 bits.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 Block = 4 * MiB;

// Pseudo-random bytes from an xorshift generator, the low eight bits of each state. The same seed
// gives the same bytes, and a shorter sample is the beginning of a longer one. The seed must not
// be 0, as the state would then stay 0 and so would every byte.
inline QByteArray sample(qint64 size, quint32 seed = 2463534242u)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state);
    }
    return bytes;
}

// Creates missing parent folders and replaces existing content. A short write counts as failure.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A file that cannot be opened gives the same empty result as an empty file, so check existence
// separately where that matters.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The service signed in as "alice", who has `quota` bytes.
struct Service
{
    LocalServiceHarness harness;
    NetworkParam param;

    bool start(qint64 quota = 100 * 1024 * MiB)
    {
        if (!harness.isRunning())
            return false;
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        if (!config)
            return false;
        // The address is saved to the configuration before the sign-in, and the same address and
        // session id go into param below, so code reading either one reaches the same server.
        config->setServerHost(harness.baseUrl());
        config->setLang(QStringLiteral("2"));
        if (!NDConfig::saveConfigInfo(*config))
            return false;
        harness.addUser(QStringLiteral("alice"), QStringLiteral("secret"),
                        QJsonObject{{QStringLiteral("user_name"), QStringLiteral("alice")},
                                    {QStringLiteral("quota"), quota}});
        const LocalServiceHarness::SignIn session = harness.signIn(QStringLiteral("alice"));
        NDUserSession *user = NDUserSession::shareUserSession();
        user->setSessionid(session.sessionId);
        user->setCsrfString(session.csrf);
        NDUserInfo info;
        info.userName = QStringLiteral("alice");
        // The user info holds the quota as text and the server holds it as a number; both come
        // from the one argument so that they agree.
        info.quota = QString::number(quota);
        info.used = QStringLiteral("0");
        user->setLoginUserinfo(info);
        param = NetworkParam(harness.baseUrl(), harness.baseUrl(), session.sessionId);
        return true;
    }

    QList<RecordedRequest> downloads() const { return harness.requests(QStringLiteral("/v2/dl_router/databox")); }
    QList<RecordedRequest> chunks() const { return harness.requests(QStringLiteral("/v2/chunked_upload")); }
    // The remote path is appended without a separator, so it needs its own leading slash.
    QList<RecordedRequest> commits(const QString &remotePath) const
    {
        return harness.requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remotePath);
    }
    QList<RecordedRequest> hashQueries() const
    {
        QList<RecordedRequest> queries;
        for (const RecordedRequest &request : harness.requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox"))) {
            // The exact comparison leaves out the commits, whose path goes on with the remote
            // path.
            if (request.path == "/v2/commit_chunked_upload/commit/databox")
                queries << request;
        }
        return queries;
    }
};

// Keeps the reports of a task in the order they arrive (on the task's threads),
// and whether a download's temporary file was there as the last one arrived.
class Reports : public DownloadTaskDelegate
{
public:
    void downloadTaskProgress(const NDTaskInfo &taskInfo) override
    {
        const QString target = taskInfo.downloadPath();
        // The file is looked up before the lock is taken, so disk access does not hold up readers.
        // An upload without a download path counts as having no temporary file.
        const bool temporary = !target.isEmpty() && QFile::exists(NDTaskHelper::tmpFilePath(target));
        std::lock_guard lock(m_mutex);
        // The record and the flag change under one lock, so the flag belongs to the last record in
        // the list.
        m_all << taskInfo;
        m_temporaryAtLast = temporary;
    }
    bool temporaryFileAtLastReport() const
    {
        std::lock_guard lock(m_mutex);
        return m_temporaryAtLast;
    }

    // Returns a copy, which the caller can walk through while further reports arrive.
    QList<NDTaskInfo> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_all;
    }
    // This and ended() lock through last(). The mutex is not recursive, so neither may hold it
    // already.
    qint32 lastState() const { return last().task_state(); }
    bool ended() const { return lastState() == NDTaskStateError || lastState() == NDTaskStateComplete; }
    // The latest report; a record in state -1 before the first.
    NDTaskInfo last() const
    {
        std::lock_guard lock(m_mutex);
        if (!m_all.isEmpty())
            return m_all.last();
        NDTaskInfo none;
        // Being neither error nor complete, -1 keeps ended() false until something has been
        // reported.
        none.setTask_state(-1);
        return none;
    }

private:
    mutable std::mutex m_mutex;
    QList<NDTaskInfo> m_all;
    bool m_temporaryAtLast = false;
};

inline NDTaskInfo downloadRecord(const QString &remotePath, const QString &target, qint64 size)
{
    NDTaskInfo task;
    task.setDirection(NDTransferDirectionDownload);
    task.setPath(remotePath);
    task.setPath_type(QStringLiteral("self"));
    task.setDownloadPath(target);
    task.setFileSize(size);
    return task;
}

inline NDTaskInfo uploadRecord(const QString &localPath, const QString &remotePath)
{
    NDTaskInfo task;
    task.setDirection(NDTransferDirectionUpload);
    task.setLocalPath(localPath);
    task.setPath(remotePath);
    task.setPath_type(QStringLiteral("self"));
    return task;
}

// A started task with its reports.
struct Run
{
    std::shared_ptr<NDTransferTask> task;
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
};

// The parameters and the delegate are set before start1, because reports come from other threads
// and an early one would otherwise be lost.
inline Run start(const NDTaskInfo &record, const NetworkParam &param)
{
    Run run;
    run.task = NDTransferTask::initDownloadTask(record);
    run.task->setNetworkParam(param);
    run.task->setDownloadTaskDelegate(run.reports);
    run.task->start1();
    return run;
}

// Waits until the task reports state 4 or 5.
inline bool waitForEnd(const Run &run, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    // qWait keeps the event loop of the test thread running between checks. On a timeout the
    // result is false and the task is not stopped.
    while (!run.reports->ended() && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return run.reports->ended();
}

// Engine settings changed for one test and put back afterwards.
struct EngineSettings
{
    // Copies the settings when the object is made, so create it before changing them. The
    // destructor also runs when a failed check returns early from the test.
    EngineConfig saved = EngineConfig::enginConfig();
    ~EngineSettings() { EngineConfig::enginConfig() = saved; }
};

} // namespace EngineTest
