// The legacy engine against the local service on the loopback interface:
// a download in 128 KiB blocks next to curl fetching the same ranges one
// after another over one kept connection, and an upload next to the
// transfer engine's upload of a file of the same size.
//
//     bench-legacy [MiB]   (256 by default)
//
// The service runs in a child process (this program started with
// "--service"), as in bench-transfer.

#include "BenchServiceClient.h"
#include "BenchTiming.h"
#include "LocalService.h"
#include "NDConfig.h"
#include "NDDatabase.h"
#include "NDTaskManager.h"
#include "NDTransferTask.h"
#include "NDUserSession.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "ServiceContext.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 DownloadBlock = 128 * 1024;

int runService()
{
    // Declared before the service, so it is destroyed after it: the data directory stays in place
    // until the service is gone.
    QTemporaryDir data;
    ServiceOptions options;
    options.dataDir = data.filePath(QStringLiteral("data"));
    options.threads = 16;
    LocalService service(options);
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    AccountStore &accounts = service.context().accounts;
    const auto user = accounts.addUser(QStringLiteral("bench"), QStringLiteral("secret"),
                                       QJsonObject{{QStringLiteral("user_name"), QStringLiteral("bench")},
                                                   {QStringLiteral("quota"), double(1024) * 1024 * MiB}});
    if (!user.ok())
        return 1;
    const Session session = accounts.openSession(user.value().id);
    // The child hands the parent its address, session id and csrf value on one line. Standard
    // output is fully buffered when it goes to a pipe, so without the flush the line would stay in
    // the buffer while the child waits below.
    std::printf("READY %s %s %s\n", qPrintable(service.baseUrl()), qPrintable(session.sid), qPrintable(session.csrf));
    std::fflush(stdout);
    // Blocks this thread until the parent sends a line or closes the pipe, and the service keeps
    // answering meanwhile. Returning from here is what ends the child, so no signal is needed.
    QTextStream(stdin).readLine();
    return 0;
}

// Fills the file with a xorshift sequence, so the same seed gives the same bytes and different
// seeds give different files. The seed must not be zero: shifts and xors keep a zero state at
// zero, and the file would be all zero bytes.
bool writeSample(const QString &path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(4 * MiB, Qt::Uninitialized);
    // The state runs on from chunk to chunk and is not reset, so the 4 MiB chunks of one file
    // differ from each other.
    quint64 state = seed;
    for (qint64 done = 0; done < size; done += chunk.size()) {
        auto *words = reinterpret_cast<quint64 *>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The last write is cut to what is left: a size of 6 MiB is written as 4 MiB and then 2
        // MiB.
        if (file.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done)) < 0)
            return false;
    }
    return true;
}

// Runs one legacy task to its end; true when it completed.
bool runLegacy(NDTaskManager &manager, const TaskParam &param)
{
    QEventLoop loop;
    const QString id = manager.newTask(param);
    qint32 end = -1;
    // Only the address of this variable matters: it is the key under which the observer is
    // registered and later removed.
    const int owner = 0;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("task_changed"), &owner, [&](const Notification &n) {
        const TaskStats stats = n.object.value<TaskStats>();
        // The notification is shared by all tasks of the manager, so the id is compared first. A
        // state of 4 or more ends the wait, but only 5 and 6 count as success further down; 4, for
        // example, ends the loop and is reported as a failure.
        if (stats.task_id == id && stats.task_state >= 4) {
            end = stats.task_state;
            loop.quit();
        }
    });
    if (!manager.startTask(id))
        return false;
    // The task may already have ended inside startTask(). The quit() sent then had no running loop
    // to stop, so entering the loop now would wait for a notification that has already passed.
    if (end < 0)
        loop.exec();
    NotificationCenter::defaultCenter().removeObserver(&owner);
    if (end != 5 && end != 6) {
        const TaskStats stats = manager.getTaskById(id)->getTaskInfo().taskStat;
        std::fprintf(stderr, "legacy task failed: %s %s\n", qPrintable(stats.server_error_code), qPrintable(stats.message));
    }
    // The task is removed whether it succeeded or not, but only after its error texts were read
    // from it above.
    manager.removeTask(id, false);
    return end == 5 || end == 6;
}

// Turns the engine's progress callbacks into a blocking wait: runEngineUpload() runs the loop, and
// the first Complete or Error state stops it. The last state seen is kept, so the caller can tell
// the two apart afterwards.
class Waiter : public DownloadTaskDelegate
{
public:
    void downloadTaskProgress(const NDTaskInfo &taskInfo) override
    {
        last = taskInfo;
        if (taskInfo.task_state() == NDTaskStateComplete || taskInfo.task_state() == NDTaskStateError)
            loop.quit();
    }
    NDTaskInfo last;
    QEventLoop loop;
};

bool runEngineUpload(const QString &source, const QString &remote, const NetworkParam &param)
{
    NDTaskInfo upload;
    upload.setDirection(NDTransferDirectionUpload);
    upload.setLocalPath(source);
    upload.setPath(remote);
    upload.setPath_type(QStringLiteral("self"));
    auto waiter = std::make_shared<Waiter>();
    const auto task = NDTransferTask::initDownloadTask(upload);
    task->setNetworkParam(param);
    task->setDownloadTaskDelegate(waiter);
    task->start1();
    waiter->loop.exec();
    return waiter->last.task_state() == NDTaskStateComplete;
}

// curl asks for every range of the file in turn, on the one connection it keeps.
bool curlRanges(const BenchServiceClient &client, const QString &remote, qint64 size, const QString &configPath)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString url = client.baseUrl + QStringLiteral("/v2/dl_router/databox") + remote
                        + QStringLiteral("?path_type=self&S=") + client.csrf;
    QTextStream out(&config);
    // One section for each block, with both ends of the range inclusive, hence the minus one. For
    // a 1 MiB file this gives eight sections, from 0-131071 to 917504-1048575. "next" starts a
    // fresh set of options, so the output, cookie and flags are written again in each section.
    for (qint64 offset = 0; offset < size; offset += DownloadBlock) {
        if (offset > 0)
            out << "next\n";
        out << "url = \"" << url << "\"\n";
        out << "range = " << offset << '-' << qMin(size, offset + DownloadBlock) - 1 << '\n';
        out << "output = \"/dev/null\"\n";
        out << "header = \"Cookie: X-NIMBRA-SESS-ID=" << client.sessionId << "\"\n";
        out << "silent\nfail\n";
    }
    out.flush();
    config.close();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-K"), configPath});
    // The -1 lifts QProcess's default limit of 30 seconds, which a large file could exceed. If
    // curl can't be started, waitForFinished() returns false and so does this function.
    return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

void row(const char *what, qint64 bytes, double seconds)
{
    std::printf("%-40s %10.2f s %10.1f MiB/s\n", what, seconds, bytes / double(MiB) / seconds);
}

// The verdict is passed in rather than worked out from the printed figures, so rounding to two
// decimals can't change it.
void goal(const char *name, double measured, const char *comparison, double target, bool met)
{
    std::printf("goal %s: %.2f (target %s %.2f) %s\n", name, measured, comparison, target, met ? "met" : "short");
}

} // namespace

int main(int argc, char **argv)
{
    // The child process takes this branch and returns before the test environment, the client and
    // the transfers are set up.
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService();
    }
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    // Every hash query logs its digest; the table would drown in them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 256) * MiB;

    BenchServiceClient client;
    if (!client.start())
        return 1;
    NDDatabase().createDatabase();
    const NetworkParam param(client.baseUrl, client.baseUrl, client.sessionId);
    NDTaskManager manager(param);

    // Two files of the same size and different bytes: the service keeps every
    // block it has seen, so a second upload of the same bytes would send none.
    QTemporaryDir dir;
    const QString engineSource = dir.filePath(QStringLiteral("engine.bin"));
    const QString legacySource = dir.filePath(QStringLiteral("legacy.bin"));
    if (!writeSample(engineSource, size, 88172645463325252ull) || !writeSample(legacySource, size, 2463534242ull))
        return 1;

    // Started after both samples are written, so the time to generate them is not counted.
    QElapsedTimer timer;
    timer.start();
    if (!runEngineUpload(engineSource, QStringLiteral("/engine.bin"), param))
        return 1;
    const double engineUpload = timer.nsecsElapsed() / 1e9;

    TaskParam up = TaskParam::initWithUploadTaskParam(false, legacySource, QStringLiteral("/legacy.bin"));
    up.dst_path_type = QStringLiteral("self");
    up.user_oper_type = 8;
    timer.restart();
    if (!runLegacy(manager, up))
        return 1;
    const double legacyUpload = timer.nsecsElapsed() / 1e9;

    // Both downloads fetch the file that the legacy upload has just stored, so that upload has to
    // come first.
    const QString target = dir.filePath(QStringLiteral("downloaded.bin"));
    TaskParam down = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/legacy.bin"), target);
    down.src_path_type = QStringLiteral("self");
    down.user_oper_type = 8;
    const double legacyDownload = bestSeconds([&] {
        // Each timed run starts without a target file, so no run can build on what the one before
        // left behind.
        QFile::remove(target);
        return runLegacy(manager, down);
    });
    // Compared outside the timing. The target is replaced in each run, so this checks the file
    // left by the last one.
    const bool intact = NDUtil::createFileHash(target) == NDUtil::createFileHash(legacySource);
    const QString curlConfig = dir.filePath(QStringLiteral("ranges.curl"));
    const double curlDownload = bestSeconds([&] { return curlRanges(client, QStringLiteral("/legacy.bin"), size, curlConfig); });
    // Closing the pipe ends the child's wait for input. This comes before the results are checked,
    // so the child is shut down after a failed transfer as well.
    client.process.closeWriteChannel();
    client.process.waitForFinished(30000);
    if (legacyDownload < 0 || curlDownload < 0 || !intact) {
        std::fprintf(stderr, "a transfer failed (download intact: %d)\n", intact);
        return 1;
    }

    std::printf("file: %lld MiB, downloads in %lld blocks of %lld KiB\n", size / MiB, size / DownloadBlock,
                DownloadBlock / 1024);
    row("upload (transfer engine)", size, engineUpload);
    row("upload (legacy engine)", size, legacyUpload);
    row("download (legacy engine, best of 3)", size, legacyDownload);
    row("download (curl, ranges in turn, best of 3)", size, curlDownload);
    // Both ratios put the legacy time in the denominator, so larger is better for the legacy
    // engine. With curl at 2.0 s and the legacy download at 1.6 s the ratio is 1.25 and the goal
    // is met. For uploads, 1.0 s against 1.8 s gives 0.56, which still passes the 0.5 target.
    goal("legacy-download-vs-curl-ranges", curlDownload / legacyDownload, ">=", 1.0, legacyDownload <= curlDownload);
    goal("legacy-upload-vs-engine-upload", engineUpload / legacyUpload, ">=", 0.5, legacyUpload * 0.5 <= engineUpload);
    return 0;
}
