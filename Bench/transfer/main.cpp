// Moves one large file up and down through one transfer task against the
// local service on the loopback interface, next to curl downloading the same
// bytes, and prints throughput, their ratios and the peak resident memory.
//
//     bench-transfer [MiB] [upload]   (1024 by default; "upload" stops after
//                                      the first upload, for profiling it)
//
// The service runs in a child process (this program started with
// "--service"), so the memory figure is the client's own.

#include "Clock.h"
#include "EngineConfig.h"
#include "LocalService.h"
#include "NDEngineAllocator.h"
#include "ServiceContext.h"
#include "NDConfig.h"
#include "NDTransferTask.h"
#include "NDUserSession.h"
#include "NDUtilHash.h"
#include "TestEnvironment.h"
#include "BenchServiceClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// Times work on one pseudo-random file in a fixed order: hash it, upload it, upload it again under
// a second path, download it, then fetch it with curl. The later steps lean on the first upload,
// which fills the path that both downloads read. runTask() turns an asynchronous task into a
// blocking call by spinning a Waiter's event loop until the task completes or fails. Started as
// the service, the same program prints one line with its address and session, then lives until its
// input closes. A full run prints its figures after every step has succeeded.
constexpr qint64 MiB = 1024 * 1024;

// The service as a real deployment runs it: without the request log that the
// test harness keeps (it copies the start of every chunk it receives).
int runService()
{
    // Declared before the service, so the folder is removed after the service has been destroyed.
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
    // The quota is 1024 * 1024 * MiB = 2^40 bytes (1 TiB), far above the default 1 GiB file. It is
    // a double because JSON numbers are stored that way, and 2^40 is exact in one.
    AccountStore &accounts = service.context().accounts;
    const auto user = accounts.addUser(QStringLiteral("bench"), QStringLiteral("secret"),
                                       QJsonObject{{QStringLiteral("user_name"), QStringLiteral("bench")},
                                                   {QStringLiteral("quota"), double(1024) * 1024 * MiB}});
    if (!user.ok())
        return 1;
    const Session session = accounts.openSession(user.value().id);
    // One line carries what a client needs to act as this user: address, session id and CSRF
    // token, separated by spaces.
    std::printf("READY %s %s %s\n", qPrintable(service.baseUrl()), qPrintable(session.sid), qPrintable(session.csrf));
    // Output to a pipe is buffered in full, so without the flush the line would stay here while
    // this process blocks on its input below.
    std::fflush(stdout);
    QTextStream(stdin).readLine(); // until the parent closes the pipe
    return 0;
}

// Fills the file from a xorshift generator whose state runs on from chunk to chunk, so the chunks
// differ and the data does not compress well. The seed is fixed, which gives every run the same
// bytes.
bool writeSample(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(4 * MiB, Qt::Uninitialized);
    // Must not be zero, because xorshift started from zero yields nothing but zeros.
    quint64 state = 88172645463325252ull;
    for (qint64 done = 0; done < size; done += chunk.size()) {
        auto *words = reinterpret_cast<quint64 *>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The last write is cut to what is left: for 6 MiB the loop writes 4 MiB and then 2 MiB.
        if (file.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done)) < 0)
            return false;
    }
    return true;
}

class Waiter : public DownloadTaskDelegate
{
public:
    // Keeps the latest report and ends the wait on the two final states; other states just replace
    // the record. quit() affects a loop that is already running, so the final report has to arrive
    // after runTask() has entered exec().
    void downloadTaskProgress(const NDTaskInfo &taskInfo) override
    {
        last = taskInfo;
        if (taskInfo.task_state() == NDTaskStateComplete || taskInfo.task_state() == NDTaskStateError)
            loop.quit();
    }
    NDTaskInfo last;
    QEventLoop loop;
};

// Runs one task to its end; the seconds it took, or -1 when it failed.
double runTask(const NDTaskInfo &record, const NetworkParam &param)
{
    auto waiter = std::make_shared<Waiter>();
    QElapsedTimer timer;
    timer.start();
    // Creating and configuring the task lies inside the timed span, as does the delivery of its
    // last report.
    const auto task = NDTransferTask::initDownloadTask(record);
    task->setNetworkParam(param);
    task->setDownloadTaskDelegate(waiter);
    task->start1();
    waiter->loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (waiter->last.task_state() != NDTaskStateComplete) {
        std::fprintf(stderr, "task failed: %lld %s\n", waiter->last.error_Code(), qPrintable(waiter->last.message()));
        return -1;
    }
    return seconds;
}

// The size is a whole number of MiB, so the integer division loses nothing: 1024 MiB in 2 s prints
// 512.0 MiB/s.
void row(const char *what, qint64 bytes, double seconds)
{
    std::printf("%-34s %10.2f s %10.1f MiB/s\n", what, seconds, bytes / MiB / seconds);
}

// Prints the caller's verdict without checking it against the target. A goal that falls short does
// not change the exit status.
void goal(const char *name, double measured, const char *comparison, double target, bool met)
{
    std::printf("goal %s: %.2f (target %s %.2f) %s\n", name, measured, comparison, target, met ? "met" : "short");
}

} // namespace

int main(int argc, char **argv)
{
    // Handled first, so the child returns without setting up the engine's allocator or the test
    // environment.
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService();
    }
    // The allocator as the application's main sets it up.
    NDEngineAllocator::setUp();
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    // The argument is in MiB: 256 becomes 268435456 bytes.
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * MiB;

    BenchServiceClient client;
    if (!client.start())
        return 1;
    QProcess &service = client.process;
    const QString &baseUrl = client.baseUrl;
    const QString &sessionId = client.sessionId;
    const QString &csrf = client.csrf;
    const NetworkParam param(baseUrl, baseUrl, sessionId);

    const qint64 baseline = peakResidentBytes();
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    if (!writeSample(source, size))
        return 1;
    const EngineConfig &engine = EngineConfig::enginConfig();
    // Upper estimate of the block data held at once, used for the memory goal. With 4 blocks of 4
    // MiB it would be 16 MiB, and the goal 64 + 16 = 80 MiB.
    const qint64 inFlight = engine.maxBlockCount() * qMax(engine.uploadBlockSize(), engine.downloadBlockSize());

    QElapsedTimer timer;
    timer.start();
    // Serves twice: its time is the yardstick for the second upload, and its value is what the
    // downloaded file must hash to.
    const QString localHash = NDUtil::createFileHash(source).value_or(QString());
    const double hashSeconds = timer.nsecsElapsed() / 1e9;

    NDTaskInfo upload;
    upload.setDirection(NDTransferDirectionUpload);
    upload.setLocalPath(source);
    upload.setPath(QStringLiteral("/bench.bin"));
    upload.setPath_type(QStringLiteral("self"));
    const double uploadSeconds = runTask(upload, param);
    if (argc > 2 && QByteArray(argv[2]) == "upload") {
        row("upload (every block sent)", size, uploadSeconds);
        std::printf("%-34s %10.1f MiB\n", "peak resident memory", peakResidentBytes() / double(MiB));
        // Closing the pipe ends the child's readLine(), which lets it leave normally and remove
        // its data folder.
        service.closeWriteChannel();
        service.waitForFinished(30000);
        return uploadSeconds < 0 ? 1 : 0;
    }
    // Same content under a new path, so the time shows what an upload costs when the blocks need
    // not be sent.
    upload.setPath(QStringLiteral("/bench-again.bin"));
    const double instantSeconds = runTask(upload, param);

    NDTaskInfo download;
    download.setDirection(NDTransferDirectionDownload);
    download.setPath(QStringLiteral("/bench.bin"));
    download.setPath_type(QStringLiteral("self"));
    download.setDownloadPath(dir.filePath(QStringLiteral("downloaded.bin")));
    download.setFileSize(size);
    const double downloadSeconds = runTask(download, param);
    const bool intact = NDUtil::createFileHash(download.downloadPath()).value_or(QString()) == localHash;
    QFile::remove(download.downloadPath());
    // Read before the curl step, so nothing done after this point can raise the figure.
    const qint64 peak = peakResidentBytes();

    // curl fetches the same bytes from the same service into the same folder.
    QProcess curl;
    const QString curlTarget = dir.filePath(QStringLiteral("curl.bin"));
    // The clock starts before the process does, so curl's startup counts towards its time.
    timer.restart();
    // -f makes curl exit with an error on an HTTP failure instead of saving the error page as if
    // it were the file.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), curlTarget,
                                        QStringLiteral("-H"), QStringLiteral("Cookie: X-NIMBRA-SESS-ID=") + sessionId,
                                        baseUrl + QStringLiteral("/v2/dl_router/databox/bench.bin?path_type=self&S=") + csrf});
    const bool curlDone = curl.waitForFinished(-1) && curl.exitCode() == 0;
    const double curlSeconds = timer.nsecsElapsed() / 1e9;
    // Compares the size alone, unlike the task's download, which is checked by its hash.
    const bool curlIntact = QFileInfo(curlTarget).size() == size;
    QFile::remove(curlTarget);
    service.closeWriteChannel();
    service.waitForFinished(30000);

    // Returning here keeps the -1 of a failed task out of the rates and ratios below.
    if (uploadSeconds < 0 || instantSeconds < 0 || downloadSeconds < 0 || !intact || !curlDone || !curlIntact) {
        std::fprintf(stderr, "a transfer failed (download intact: %d, curl: %d/%d)\n", intact, curlDone, curlIntact);
        return 1;
    }

    std::printf("file: %lld MiB, %d blocks of %lld MiB at once\n", size / MiB, engine.maxBlockCount(),
                engine.downloadBlockSize() / MiB);
    row("content hash alone", size, hashSeconds);
    row("upload (every block sent)", size, uploadSeconds);
    row("upload again (every block held)", size, instantSeconds);
    row("download (task)", size, downloadSeconds);
    row("download (curl)", size, curlSeconds);
    std::printf("%-34s %10.1f MiB\n", "resident memory before transfers", baseline / double(MiB));
    std::printf("%-34s %10.1f MiB\n", "peak resident memory", peak / double(MiB));

    const double down = size / downloadSeconds;
    const double curlRate = size / curlSeconds;
    const double up = size / uploadSeconds;
    // Rates are compared as a fraction: 900 MiB/s against curl's 1000 gives 0.90, which meets
    // 0.80.
    goal("download-vs-curl", down / curlRate, ">=", 0.8, down >= 0.8 * curlRate);
    goal("upload-vs-download", up / down, ">=", 0.6, up >= 0.6 * down);
    goal("instant-upload-vs-hash", instantSeconds / hashSeconds, "<=", 1.2, instantSeconds <= 1.2 * hashSeconds);
    goal("peak-memory-MiB", peak / double(MiB), "<", (64 * MiB + inFlight) / double(MiB), peak < 64 * MiB + inFlight);
    return 0;
}
