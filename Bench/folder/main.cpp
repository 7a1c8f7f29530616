// Uploads and downloads a folder of many small files through the transfer
// managers against the local service on the loopback interface, and prints
// files per second, the requests the service answered per file and the growth
// of the peak resident memory, next to curl downloading the same files four
// at a time.
//
//     bench-folder [files] [upload|download]   (10000 files of 4 KiB by default)
//
// With "upload" or "download" one direction runs alone (for profiling); for
// "download" the service stores the folder directly instead of receiving it.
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

QString fileName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

QByteArray fileContent(int i)
{
    QByteArray content(FileSize, Qt::Uninitialized);
    for (qsizetype b = 0; b < content.size(); ++b)
        content[b] = char((i * 131 + b * 7) & 0xff);
    return content;
}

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
        } else if (line.startsWith(QLatin1String("seed "))) {
            // The folder that the upload would leave, stored directly.
            const int files = line.mid(5).toInt();
            for (int i = 0; i < files; ++i) {
                service.putFile(QStringLiteral("bench"), QStringLiteral("self"),
                                QStringLiteral("/benchfolder/") + fileName(i), fileContent(i));
            }
            std::printf("SEEDED\n");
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

bool writeFolder(const QString &root, int count)
{
    QDir().mkpath(root);
    for (int i = 0; i < count; ++i) {
        const QByteArray content = fileContent(i);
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

// Asks the service to store the folder the upload would leave.
bool seedService(QProcess &service, int count)
{
    service.write(QByteArray("seed ") + QByteArray::number(count) + '\n');
    while (service.canReadLine() || service.waitForReadyRead(600000)) {
        if (service.canReadLine() && service.readLine().trimmed() == "SEEDED")
            return true;
    }
    return false;
}

// The seconds curl needs to fetch the folder's files four at a time, or -1.
double curlDownload(const QString &dir, const BenchServiceClient &client, const QString &source, int count)
{
    const QString target = dir + QStringLiteral("/curl");
    QDir().mkpath(target);
    const QString config = dir + QStringLiteral("/curl.cfg");
    {
        QFile cfg(config);
        if (!cfg.open(QIODevice::WriteOnly))
            return -1;
        QTextStream out(&cfg);
        out << "header = \"Cookie: X-NIMBRA-SESS-ID=" << client.sessionId << "\"\n";
        for (int i = 0; i < count; ++i) {
            out << "url = \"" << client.baseUrl << "/v2/dl_router/databox/benchfolder/" << fileName(i)
                << "?path_type=self&S=" << client.csrf << "\"\n";
            out << "output = \"" << target << '/' << fileName(i) << "\"\n";
        }
    }
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--parallel"),
                                        QStringLiteral("--parallel-max"), QStringLiteral("4"), QStringLiteral("-K"),
                                        config});
    const bool done = curl.waitForFinished(-1) && curl.exitCode() == 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!done || countIntact(source, target, count) != count)
        return -1;
    return seconds;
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
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool doUpload = only != "download";
    const bool doDownload = only != "upload";

    BenchServiceClient client;
    if (!client.start())
        return 1;
    QProcess &service = client.process;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    if (!writeFolder(source, count))
        return 1;
    {
        QEventLoop loop;
        int owner = 0;
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("LOADTASK"), &owner,
                                                        [&](const Notification &) { loop.quit(); });
        NDTransferManager::setNetworkParam(NetworkParam(client.baseUrl, client.baseUrl, client.sessionId));
        loop.exec();
        NotificationCenter::defaultCenter().removeObserver(&owner);
    }
    if (!doUpload && !seedService(service, count))
        return 1;
    const qint64 baseline = peakResidentBytes();
    requestCount(service);
    qint64 uploadRequests = 0;
    qint64 downloadRequests = 0;

    double uploadSeconds = 0;
    if (doUpload) {
        NDTransferInfo upload;
        upload.setDirection(NDTransferDirectionUpload);
        upload.setIsDir(true);
        upload.setLocalPath(source);
        upload.setPath(QStringLiteral("/benchfolder"));
        upload.setPath_type(QStringLiteral("self"));
        uploadSeconds = runFolder(upload, service, uploadRequests);
    }
    double downloadSeconds = 0;
    int intact = count;
    if (doDownload) {
        NDTransferInfo download;
        download.setDirection(NDTransferDirectionDownload);
        download.setIsDir(true);
        download.setPath(QStringLiteral("/benchfolder"));
        download.setPath_type(QStringLiteral("self"));
        download.setDownloadPath(dir.filePath(QStringLiteral("copy")));
        downloadSeconds = runFolder(download, service, downloadRequests);
        intact = countIntact(source, download.downloadPath(), count);
    }
    const qint64 growth = peakResidentBytes() - baseline;
    // curl fetches the same files from the same service, four at a time.
    const double curlSeconds = curlDownload(dir.path(), client, source, count);

    service.closeWriteChannel();
    service.waitForFinished(10000);

    if (uploadSeconds < 0 || downloadSeconds < 0 || intact != count || curlSeconds < 0) {
        std::fprintf(stderr, "a transfer failed (upload %.2f, download %.2f, intact %d/%d, curl %.2f)\n",
                     uploadSeconds, downloadSeconds, intact, count, curlSeconds);
        return 1;
    }
    std::printf("%d files of %lld bytes\n", count, FileSize);
    if (doUpload)
        row("upload (folder task)", count, uploadSeconds);
    if (doDownload)
        row("download (folder task)", count, downloadSeconds);
    row("download (curl, 4 at a time)", count, curlSeconds);
    if (doUpload)
        std::printf("%-30s %10.2f\n", "requests per file (upload)", double(uploadRequests) / count);
    if (doDownload)
        std::printf("%-30s %10.2f (curl: 1)\n", "requests per file (download)", double(downloadRequests) / count);
    std::printf("%-30s %10.1f MiB (%.1f KiB per file)\n", "peak memory growth", double(growth) / MiB,
                double(growth) / 1024 / count);
    if (doDownload)
        goal("download-time-vs-curl", downloadSeconds / curlSeconds, "<=", 2.0, downloadSeconds <= 2 * curlSeconds);
    if (doUpload)
        goal("upload-time-vs-curl", uploadSeconds / curlSeconds, "<=", 2.0, uploadSeconds <= 2 * curlSeconds);
    if (doUpload && doDownload)
        goal("memory-growth-MiB", double(growth) / MiB, "<", 100.0, growth < 100 * MiB);
    return 0;
}
