// Uploads and downloads a folder of many small files through the transfer
// managers against the local service on the loopback interface, and prints
// files per second, the requests the service answered per file and the growth
// of the peak resident memory, next to curl downloading the same files four
// at a time.
//
//     bench-folder [files]        (10000 by default, 4 KiB each)
//
// The service runs in a child process (this program started with
// "--service"), so the memory figure is the client's own.

#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"
#include "TestEnvironment.h"
#include "BenchServiceClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 FileSize = 4096;

int runService()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("bench"), QStringLiteral("secret"),
                    QJsonObject{{QStringLiteral("user_name"), QStringLiteral("bench")},
                                {QStringLiteral("quota"), double(1024) * 1024 * MiB}});
    const LocalServiceHarness::SignIn session = service.signIn(QStringLiteral("bench"));
    std::printf("READY %s %s %s\n", qPrintable(service.baseUrl()), qPrintable(session.sessionId),
                qPrintable(session.csrf));
    std::fflush(stdout);
    // Until the parent closes the pipe; "count" asks how many requests came
    // since the last count (the recorder keeps a bounded number of them).
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
        if (line == QLatin1String("count")) {
            const qint64 count = service.requests().size();
            service.clearRequests();
            std::printf("COUNT %lld\n", count);
            std::fflush(stdout);
        }
    }
    return 0;
}

// The number of requests the service has answered since the last count, or -1.
qint64 requestCount(QProcess &service)
{
    service.write("count\n");
    while (service.canReadLine() || service.waitForReadyRead(30000)) {
        if (!service.canReadLine())
            continue;
        const QByteArray line = service.readLine().trimmed();
        if (line.startsWith("COUNT "))
            return line.mid(6).toLongLong();
    }
    return -1;
}

QString fileName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

bool writeFolder(const QString &root, int count)
{
    QDir().mkpath(root);
    QByteArray content(FileSize, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        for (qsizetype b = 0; b < content.size(); ++b)
            content[b] = char((i * 131 + b * 7) & 0xff);
        QFile file(root + QLatin1Char('/') + fileName(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

int countIntact(const QString &root, const QString &copy, int count)
{
    int intact = 0;
    for (int i = 0; i < count; ++i) {
        QFile a(root + QLatin1Char('/') + fileName(i));
        QFile b(copy + QLatin1Char('/') + fileName(i));
        if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll())
            ++intact;
    }
    return intact;
}

// Runs one folder task through its manager; the seconds it took, or -1.
// The service's requests are counted into `requests` as they come.
double runFolder(const NDTransferInfo &request, QProcess &service, qint64 &requests)
{
    requests = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { requests += requestCount(service); });
    counter.start(250);
    QEventLoop loop;
    QString id;
    qint32 state = -1;
    int owner = 0;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("TASK_STATE_CHANGED"), &owner,
                                                    [&](const Notification &n) {
        const NDTaskInfo task = n.object.value<NDTaskInfo>();
        if (task.taskId() != id)
            return;
        state = task.task_state();
        if (state == NDTaskStateComplete || state == NDTaskStateError)
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    id = NDTransferManager::addFile(request);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    NotificationCenter::defaultCenter().removeObserver(&owner);
    counter.stop();
    requests += requestCount(service);
    return state == NDTaskStateComplete ? seconds : -1;
}

void row(const char *what, int files, double seconds)
{
    std::printf("%-30s %10.2f s %10.0f files/s\n", what, seconds, files / seconds);
}

void goal(const char *name, double measured, const char *comparison, double target, bool met)
{
    std::printf("goal %s: %.2f (target %s %.2f) %s\n", name, measured, comparison, target, met ? "met" : "short");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService();
    }
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    BenchServiceClient client;
    if (!client.start())
        return 1;
    QProcess &service = client.process;
    const QString &baseUrl = client.baseUrl;
    const QString &sessionId = client.sessionId;
    const QString &csrf = client.csrf;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    if (!writeFolder(source, count))
        return 1;
    {
        QEventLoop loop;
        int owner = 0;
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("LOADTASK"), &owner,
                                                        [&](const Notification &) { loop.quit(); });
        NDTransferManager::setNetworkParam(NetworkParam(baseUrl, baseUrl, sessionId));
        loop.exec();
        NotificationCenter::defaultCenter().removeObserver(&owner);
    }
    const qint64 baseline = peakResidentBytes();
    requestCount(service);
    qint64 uploadRequests = 0;
    qint64 downloadRequests = 0;

    NDTransferInfo upload;
    upload.setDirection(NDTransferDirectionUpload);
    upload.setIsDir(true);
    upload.setLocalPath(source);
    upload.setPath(QStringLiteral("/benchfolder"));
    upload.setPath_type(QStringLiteral("self"));
    const double uploadSeconds = runFolder(upload, service, uploadRequests);

    NDTransferInfo download;
    download.setDirection(NDTransferDirectionDownload);
    download.setIsDir(true);
    download.setPath(QStringLiteral("/benchfolder"));
    download.setPath_type(QStringLiteral("self"));
    download.setDownloadPath(dir.filePath(QStringLiteral("copy")));
    const double downloadSeconds = runFolder(download, service, downloadRequests);
    const qint64 growth = peakResidentBytes() - baseline;
    const int intact = countIntact(source, download.downloadPath(), count);

    // curl fetches the same files from the same service, four at a time.
    const QString curlTarget = dir.filePath(QStringLiteral("curl"));
    QDir().mkpath(curlTarget);
    const QString curlConfig = dir.filePath(QStringLiteral("curl.cfg"));
    {
        QFile cfg(curlConfig);
        cfg.open(QIODevice::WriteOnly);
        QTextStream out(&cfg);
        out << "header = \"Cookie: X-NIMBRA-SESS-ID=" << sessionId << "\"\n";
        for (int i = 0; i < count; ++i) {
            out << "url = \"" << baseUrl << "/v2/dl_router/databox/benchfolder/" << fileName(i)
                << "?path_type=self&S=" << csrf << "\"\n";
            out << "output = \"" << curlTarget << '/' << fileName(i) << "\"\n";
        }
    }
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--parallel"),
                                        QStringLiteral("--parallel-max"), QStringLiteral("4"), QStringLiteral("-K"),
                                        curlConfig});
    const bool curlDone = curl.waitForFinished(-1) && curl.exitCode() == 0;
    const double curlSeconds = timer.nsecsElapsed() / 1e9;
    const int curlIntact = countIntact(source, curlTarget, count);

    service.closeWriteChannel();
    service.waitForFinished(10000);

    if (uploadSeconds < 0 || downloadSeconds < 0 || intact != count || !curlDone || curlIntact != count) {
        std::fprintf(stderr, "a transfer failed (upload %.2f, download %.2f, intact %d/%d, curl %d %d/%d)\n",
                     uploadSeconds, downloadSeconds, intact, count, curlDone, curlIntact, count);
        return 1;
    }
    std::printf("%d files of %lld bytes\n", count, FileSize);
    row("upload (folder task)", count, uploadSeconds);
    row("download (folder task)", count, downloadSeconds);
    row("download (curl, 4 at a time)", count, curlSeconds);
    std::printf("%-30s %10.2f\n", "requests per file (upload)", double(uploadRequests) / count);
    std::printf("%-30s %10.2f (curl: 1)\n", "requests per file (download)", double(downloadRequests) / count);
    std::printf("%-30s %10.1f MiB (%.1f KiB per file)\n", "peak memory growth", double(growth) / MiB,
                double(growth) / 1024 / count);
    goal("download-time-vs-curl", downloadSeconds / curlSeconds, "<=", 2.0, downloadSeconds <= 2 * curlSeconds);
    goal("upload-time-vs-curl", uploadSeconds / curlSeconds, "<=", 2.0, uploadSeconds <= 2 * curlSeconds);
    goal("memory-growth-MiB", double(growth) / MiB, "<", 100.0, growth < 100 * MiB);
    return 0;
}
