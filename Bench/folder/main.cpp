// Uploads and downloads a folder of many small files through the transfer
// managers against the local service on the loopback interface, each next to
// a reference that sends exactly the engine's requests with curl: four lanes,
// each one curl process over one kept-alive connection, the requests of its
// quarter of the files chained one after the other. For every direction it
// prints the seconds, files per second, the requests the service answered per
// file, the client's CPU time per file next to curl's, and the growth of the
// peak resident memory.
//
//     bench-folder [files] [upload|held|download]   (10000 files of 4 KiB by default)
//
// Directions: "upload" sends content the service does not hold (hash query,
// chunk, commit per file), "held" content it holds already (hash query and
// commit), "download" fetches the folder (metadata, then the block). With a
// direction named, that one runs alone (for profiling).
//
// The service runs in a child process (this program started with
// "--service"), so the memory and CPU figures are the client's own.

#include "BenchFolders.h"
#include "BenchTiming.h"
#include "BenchServiceClient.h"
#include "EngineConfig.h"
#include "LocalServiceHarness.h"
#include "NDEngineAllocator.h"
#include "NDNewSeverApi.h"
#include "NDTaskHelper.h"
#include "NDTransferManager.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 FileSize = 4096;
constexpr int Lanes = 4;

QString fileName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

// Every file of every set has content of its own: a repeated block would be
// held by the service after its first upload, and its later uploads would
// skip the chunk.
QByteArray fileContent(int i, int set = 0)
{
    QByteArray content(FileSize, Qt::Uninitialized);
    for (qsizetype b = 0; b < content.size(); ++b)
        content[b] = char((i * 131 + b * 7) & 0xff);
    const QByteArray mark = QByteArray::number(set) + ':' + QByteArray::number(i) + ';';
    content.replace(0, mark.size(), mark);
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

bool writeFolder(const QString &root, int count, int set)
{
    QDir().mkpath(root);
    for (int i = 0; i < count; ++i) {
        const QByteArray content = fileContent(i, set);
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


// Starts the peak resident memory afresh at the present size, so that an
// engine run's peak leaves out what the benchmark itself held before it
// (the reference's thousands of prepared requests).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// What one run of a direction cost.
struct Run
{
    double seconds = -1;
    qint64 requests = 0;
    double cpu = 0;             // seconds, the client's own or curl's
    qint64 peakGrowth = 0;      // bytes over the resident size at its start (the engine's runs)
    qint64 peak = 0;            // the peak resident bytes during the run
    bool ok() const { return seconds >= 0; }
};

// Runs one folder task through its manager. The service's requests are
// counted as they come (its recorder keeps a bounded number).
Run runFolder(const NDTransferInfo &request, QProcess &service)
{
    Run run;
    // What the benchmark itself let go of since (the reference's listings and
    // config files) goes back to the system first: only what the engine
    // holds counts.
    malloc_trim(0);
    resetPeak();
    const qint64 before = residentBytes();
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { run.requests += requestCount(service); });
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
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    id = NDTransferManager::addFile(request);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    NotificationCenter::defaultCenter().removeObserver(&owner);
    counter.stop();
    run.requests += requestCount(service);
    run.peak = peakResidentBytes();
    run.peakGrowth = run.peak - before;
    run.seconds = state == NDTaskStateComplete ? seconds : -1;
    return run;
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

// ---------------------------------------------------------------------------
// The curl reference

// A config-file value in double quotes.
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = value;
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

// One request of the reference: the engine's request as its builder made it;
// the body comes from bodyFile when given (a chunk: the file itself), the
// answer goes to output (or nowhere).
struct ReferenceCall
{
    NDURLRequest request;
    QString bodyFile;
    QString output;
};

// The request as curl sends it: the engine's method, address, headers and
// body, none of curl's own headers the engine does not send.
void writeCall(QTextStream &out, const ReferenceCall &call)
{
    const NDURLRequest &r = call.request;
    out << "url = " << quoted(r.url().toEncoded()) << '\n';
    if (r.method != "GET" && r.method != "POST")
        out << "request = " << quoted(r.method) << '\n';
    QList<QByteArray> lowerNames;
    for (const auto &[name, value] : r.headers()) {
        lowerNames << name.toLower();
        out << "header = " << quoted(name + ": " + value) << '\n';
    }
    for (const char *absent : {"user-agent", "accept", "expect"}) {
        if (!lowerNames.contains(absent))
            out << "header = " << quoted(QByteArray(absent) + ':') << '\n';
    }
    if (!call.bodyFile.isEmpty())
        out << "data-binary = " << quoted('@' + call.bodyFile.toUtf8()) << '\n';
    else if (r.method == "POST")
        out << "data-binary = " << quoted(r.body) << '\n';
    out << "output = " << quoted(call.output.isEmpty() ? QByteArray("/dev/null") : call.output.toUtf8()) << '\n';
}

// The calls of file i of a reference, in their order; none when they cannot
// be made. Made as the lanes' config files are written, so that the
// benchmark never holds thousands of prepared requests (its own memory would
// count in the engine's next run).
using FileCalls = std::function<QList<ReferenceCall>(int file)>;

// Runs the calls of each file in four lanes, each lane one curl process
// holding one connection: the files are cut into quarters, a file's calls
// stay in their order. The seconds it took, or -1 when a call failed.
Run runReference(const QString &dir, const QString &name, int files, const FileCalls &callsOf, QProcess &service)
{
    Run run;
    QList<QString> configs;
    const int perLane = (files + Lanes - 1) / Lanes;
    for (int lane = 0; lane < Lanes && lane * perLane < files; ++lane) {
        const QString config = QStringLiteral("%1/%2-%3.cfg").arg(dir, name).arg(lane);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return run;
        QTextStream out(&file);
        bool first = true;
        for (int f = lane * perLane; f < qMin(files, (lane + 1) * perLane); ++f) {
            const QList<ReferenceCall> calls = callsOf(f);
            if (calls.isEmpty())
                return run;
            for (const ReferenceCall &call : calls) {
                if (!first)
                    out << "next\n";
                first = false;
                out << "silent\nfail\n";
                writeCall(out, call);
            }
        }
        configs << config;
    }
    requestCount(service);
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QList<QProcess *> lanes;
    for (const QString &config : std::as_const(configs)) {
        auto *curl = new QProcess;
        curl->start(QStringLiteral("curl"), {QStringLiteral("-K"), config});
        lanes << curl;
    }
    // Counted as they come, as for the engine (the service's recorder keeps a bounded number).
    for (QProcess *curl : std::as_const(lanes)) {
        while (curl->state() != QProcess::NotRunning && !curl->waitForFinished(250))
            run.requests += requestCount(service);
    }
    bool ok = true;
    for (QProcess *curl : std::as_const(lanes)) {
        ok = curl->exitStatus() == QProcess::NormalExit && curl->exitCode() == 0 && ok;
        if (curl->exitCode() != 0)
            std::fprintf(stderr, "curl (%s) ended with %d\n", qPrintable(name), curl->exitCode());
        delete curl;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    run.requests += requestCount(service);
    run.seconds = ok ? seconds : -1;
    return run;
}

std::shared_ptr<NDNewSeverApi> apiOf(const NetworkParam &param)
{
    return NDNewSeverApi::initWithServer(param.server, param.fileServer, param.sessionId);
}

// The files of a remote folder as the folder walk makes its children of them.
QList<NDTaskInfo> remoteFiles(const NetworkParam &param, const QString &remote)
{
    QList<NDTaskInfo> files;
    apiOf(param)->metaDataChildPages(QStringLiteral("self"), remote, NDScalar(), NDScalar(), NDScalar(),
                                     [&](const Entry &page) {
        for (const Entry &entry : page.entryArray) {
            if (entry.isDir.toBool())
                continue;
            NDTaskInfo child;
            child.setPath(entry.path.toText());
            child.setPath_type(entry.path_type.isEmpty() ? QStringLiteral("self") : entry.path_type.toText());
            child.setPrefix_neid(entry.prefix_neid.toText());
            child.setNeid(entry.neid.toText());
            child.setFrom(entry.from.toText());
            child.setRev(entry.rev.toText());
            files << child;
        }
        return true;
    });
    return files;
}

// Per file the engine's metadata request, then its block request, the answer
// written to the file's target.
FileCalls downloadCalls(const NetworkParam &param, const QList<NDTaskInfo> &files, const QString &target)
{
    const qint64 blockSize = EngineConfig::enginConfig().downloadBlockSize();
    return [api = apiOf(param), param, files, target, blockSize](int i) {
        const NDTaskInfo &child = files.at(i);
        const QString name = child.path().section(QLatin1Char('/'), -1);
        return QList<ReferenceCall>{
            {NDTaskHelper::metadataRequest(child, param, true), {}, {}},
            {api->getdownloadFileRequest(child.path(), child.rev(), child.from(), child.path_type(),
                                         child.prefix_neid(), child.neid(), 0, blockSize, false),
             {}, target + QLatin1Char('/') + name}};
    };
}

// Per file the engine's hash query, the chunk when the content is new (with
// an upload id the service handed out beforehand: the service checks only
// that it is the user's), and the commit.
FileCalls uploadCalls(const NetworkParam &param, const QString &source, const QString &remote, const QString &uploadId)
{
    return [api = apiOf(param), param, source, remote, uploadId](int i) -> QList<ReferenceCall> {
        const QString local = source + QLatin1Char('/') + fileName(i);
        QFile file(local);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray content = file.readAll();
        const QString digest = NDUtil::sha256(content);
        QList<ReferenceCall> calls;
        calls << ReferenceCall{api->getQueryHashRequest({digest}, param.fileServer, false), {}, {}};
        if (!uploadId.isEmpty()) {
            const std::optional<NDURLRequest> chunk =
                api->getUploadDataRequest(uploadId, digest, content, param.fileServer);
            if (!chunk)
                return {};
            // Sent from the file itself.
            calls << ReferenceCall{*chunk, local, {}};
        }
        calls << ReferenceCall{api->getCommitReuest(remote + QLatin1Char('/') + fileName(i), QStringLiteral("self"),
                                                    NDScalar(), NDScalar(), content.size(), true, NDScalar(), {digest},
                                                    param.fileServer, false),
                               {}, {}};
        return calls;
    };
}

// An upload id for the chunks of the reference: the answer to a hash query
// for content nobody holds.
QString openUpload(const NetworkParam &param, const QString &dir)
{
    const QString config = dir + QStringLiteral("/open.cfg");
    const QString answer = dir + QStringLiteral("/open.json");
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QTextStream out(&file);
        const QString digest = NDUtil::sha256(QByteArrayLiteral("an upload id for the reference"));
        writeCall(out, ReferenceCall{apiOf(param)->getQueryHashRequest({digest}, param.fileServer, false), {}, answer});
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-K"), config});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        return {};
    QFile file(answer);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("upload_id")).toString();
}

// ---------------------------------------------------------------------------
// Output

void rows(const char *direction, int files, const Run &engine, const Run &reference)
{
    std::printf("%-16s %10s %10s %10s %12s %12s\n", direction, "s", "files/s", "req/file", "CPU us/file",
                "peak MiB");
    const auto line = [files](const char *who, const Run &run, bool memory) {
        std::printf("  %-14s %10.2f %10.0f %10.2f %12.0f", who, run.seconds, files / run.seconds,
                    double(run.requests) / files, run.cpu * 1e6 / files);
        if (memory)
            std::printf(" %12.1f\n", double(run.peakGrowth) / MiB);
        else
            std::printf(" %12s\n", "-");
    };
    line("engine", engine, true);
    line("curl reference", reference, false);
}

void goal(const char *name, double measured, const char *comparison, double target, bool met)
{
    std::printf("goal %s: %.2f (target %s %.2f) %s\n", name, measured, comparison, target, met ? "met" : "short");
}

void ratioGoal(const char *name, const Run &engine, const Run &reference, double target)
{
    const double ratio = engine.seconds / reference.seconds;
    goal(name, ratio, "<=", target, ratio <= target);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService();
    }
    // The allocator as the application's main sets it up: the engine's time
    // and memory are the application's.
    NDEngineAllocator::setUp();
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool doUpload = only.isEmpty() || only == "upload";
    const bool doHeld = only.isEmpty() || only == "held";
    const bool doDownload = only.isEmpty() || only == "download";

    BenchServiceClient client;
    if (!client.start())
        return 1;
    QProcess &service = client.process;
    const NetworkParam param(client.baseUrl, client.baseUrl, client.sessionId);

    QTemporaryDir dir;
    spreadFoldersBelow(dir.path());
    const QString source = spreadFolder(dir, QStringLiteral("source"));
    const QString referenceSource = spreadFolder(dir, QStringLiteral("reference-source"));
    if (!writeFolder(source, count, 0) || (doUpload && !writeFolder(referenceSource, count, 1)))
        return 1;
    {
        QEventLoop loop;
        int owner = 0;
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("LOADTASK"), &owner,
                                                        [&](const Notification &) { loop.quit(); });
        NDTransferManager::setNetworkParam(param);
        loop.exec();
        NotificationCenter::defaultCenter().removeObserver(&owner);
    }
    // Without the upload the service stores the folder itself; the held
    // upload and the download start from it.
    if (!doUpload && !seedService(service, count))
        return 1;
    const qint64 baseline = residentBytes();
    requestCount(service);

    const auto folderRequest = [](qint32 direction, const QString &local, const QString &remote) {
        NDTransferInfo request;
        request.setDirection(direction);
        request.setIsDir(true);
        request.setPath(remote);
        request.setPath_type(QStringLiteral("self"));
        if (direction == NDTransferDirectionUpload)
            request.setLocalPath(local);
        else
            request.setDownloadPath(local);
        return request;
    };
    QStringList failures;
    Run upload, uploadReference, held, heldReference, download, downloadReference;
    if (doUpload) {
        upload = runFolder(folderRequest(NDTransferDirectionUpload, source, QStringLiteral("/benchfolder")), service);
        const QString uploadId = openUpload(param, dir.path());
        if (uploadId.isEmpty())
            failures << QStringLiteral("the upload reference got no upload id");
        else
            uploadReference = runReference(dir.path(), QStringLiteral("upload"), count,
                                           uploadCalls(param, referenceSource, QStringLiteral("/benchreference"),
                                                       uploadId),
                                           service);
        if (uploadReference.ok() && remoteFiles(param, QStringLiteral("/benchreference")).size() != count)
            failures << QStringLiteral("the upload reference did not store every file");
    }
    if (doDownload) {
        // Both targets are made now, alike.
        const QString copy = spreadFolder(dir, QStringLiteral("copy"));
        const QString referenceCopy = spreadFolder(dir, QStringLiteral("reference-copy"));
        const QString warmCopy = spreadFolder(dir, QStringLiteral("warm-copy"));
        QDir().mkpath(copy);
        QDir().mkpath(referenceCopy);
        QDir().mkpath(warmCopy);
        {
            // The service has stored the folder but never served it: its
            // first pass grows its memory and reads the stored contents back
            // in. That pass is the reference's, untimed, so whichever side is
            // timed first does not pay for it. Its listing is let go before
            // the engine runs, whose peak memory it would count.
            const QList<NDTaskInfo> files = remoteFiles(param, QStringLiteral("/benchfolder"));
            if (files.size() != count
                || !runReference(dir.path(), QStringLiteral("warm-up"), count, downloadCalls(param, files, warmCopy),
                                 service)
                        .ok())
                failures << QStringLiteral("the download warm-up failed");
        }
        download = runFolder(folderRequest(NDTransferDirectionDownload, copy, QStringLiteral("/benchfolder")), service);
        if (download.ok() && countIntact(source, copy, count) != count)
            failures << QStringLiteral("the downloaded folder is not intact");
        const QList<NDTaskInfo> files = remoteFiles(param, QStringLiteral("/benchfolder"));
        if (files.size() != count)
            failures << QStringLiteral("the folder to download lists %1 files").arg(files.size());
        else
            downloadReference = runReference(dir.path(), QStringLiteral("download"), count,
                                             downloadCalls(param, files, referenceCopy), service);
        if (downloadReference.ok() && countIntact(source, referenceCopy, count) != count)
            failures << QStringLiteral("the download reference's copy is not intact");
    }
    if (doHeld) {
        // The same content again, to folders of its own: every block is held.
        held = runFolder(folderRequest(NDTransferDirectionUpload, source, QStringLiteral("/benchheld")), service);
        heldReference = runReference(dir.path(), QStringLiteral("held"), count,
                                     uploadCalls(param, source, QStringLiteral("/benchheldreference"), QString()),
                                     service);
        if (heldReference.ok() && remoteFiles(param, QStringLiteral("/benchheldreference")).size() != count)
            failures << QStringLiteral("the held upload reference did not store every file");
    }
    // The folder's upload and download, as the memory goal has always
    // counted them (the manager keeps each folder's finished children); the
    // held upload comes after them and shows its own growth in its row.
    const qint64 growth = qMax(upload.peak, download.peak) - baseline;

    service.closeWriteChannel();
    service.waitForFinished(10000);

    const auto check = [&](bool run, const Run &r, const char *what) {
        if (run && !r.ok())
            failures << QString::fromLatin1(what) + QStringLiteral(" failed");
    };
    check(doUpload, upload, "the folder upload");
    check(doUpload, uploadReference, "the upload reference");
    check(doHeld, held, "the held folder upload");
    check(doHeld, heldReference, "the held upload reference");
    check(doDownload, download, "the folder download");
    check(doDownload, downloadReference, "the download reference");
    if (!failures.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failures.join(QLatin1String("; "))));
        return 1;
    }
    std::printf("%d files of %lld bytes; references: curl in %d lanes, one connection each\n", count, FileSize, Lanes);
    if (doUpload)
        rows("upload new", count, upload, uploadReference);
    if (doHeld)
        rows("upload held", count, held, heldReference);
    if (doDownload)
        rows("download", count, download, downloadReference);
    if (doUpload && doDownload)
        std::printf("%-30s %10.1f MiB (%.1f KiB per file)\n", "peak memory growth, upload and download",
                    double(growth) / MiB, double(growth) / 1024 / count);
    if (doDownload)
        ratioGoal("download-time-vs-reference", download, downloadReference, 1.2);
    if (doUpload)
        ratioGoal("upload-new-time-vs-reference", upload, uploadReference, 1.5);
    if (doHeld)
        ratioGoal("upload-held-time-vs-reference", held, heldReference, 1.5);
    if (doUpload && doDownload)
        goal("memory-growth-MiB", double(growth) / MiB, "<", 100.0, growth < 100 * MiB);
    return 0;
}
