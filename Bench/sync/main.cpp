// The initial sync of a folder of many small files, both ways, next to the
// engine's own folder upload and download of the same files, against the
// local service on the loopback interface. Prints seconds, files per second,
// the requests the service answered per file, the client's CPU time per file
// and the growth of the peak resident memory.
//
//     bench-sync [files] [--goals-only] [--rounds N]   (10000 files of 4 KiB, 3 rounds by default)
//
// A sync run is timed from the folder's start until it reports done with
// every file's row in step and the contents equal on both sides; the time
// the benchmark then takes to read the rows and compare the files is not
// counted, as no check is counted in the engine's runs. The goals
// are measured with the documented pauses (settle, scan, query, listing)
// turned off in both processes, in rounds of the four runs; each figure
// printed is the median of the rounds. One sync each way with the pauses
// is printed after them unless --goals-only is given.
//
// The service runs in a child process (this program started with
// "--service"), so the memory figure is the client's own. The sizes of the
// sync and transfer databases' write-ahead logs are looked at during the runs
// and printed at the end: the largest seen, and what is left.
//
// Only the core runs, so it is a console application: it needs no display.

#include "BenchFolders.h"
#include "BenchServiceClient.h"
#include "BenchTiming.h"
#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "NDDatabase.h"
#include "LocalServiceHarness.h"
#include "NDEngineAllocator.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SyncDiskController.h"
#include "SyncDiskNotifications.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 FileSize = 4096;
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("secret");
const QString Self = QStringLiteral("self");

// The same names and contents as the folder benchmark.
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

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// The child: answers the parent's lines until it closes the pipe.
//   count                 requests since the last count (the recorder is bounded)
//   mkdir FOLDER          an empty server folder
//   seed FOLDER N         the N files stored directly in FOLDER
//   verify FOLDER N       how many of the N files the server holds intact
//   pauses on|off         the documented pauses of the service
int runService()
{
    LocalServiceHarness service;
    service.addUser(User, Password,
                    QJsonObject{{QStringLiteral("user_name"), User}, {QStringLiteral("quota"), double(1024) * 1024 * MiB}});
    const LocalServiceHarness::SignIn session = service.signIn(User);
    std::printf("READY %s %s %s\n", qPrintable(service.baseUrl()), qPrintable(session.sessionId), qPrintable(session.csrf));
    std::fflush(stdout);
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList words = line.split(u' ');
        const QString command = words.value(0);
        const QString folder = words.value(1);
        const int files = words.value(2).toInt();
        if (command == QLatin1String("count")) {
            const qint64 count = service.requests().size();
            service.clearRequests();
            say("COUNT " + QByteArray::number(count));
        } else if (command == QLatin1String("mkdir")) {
            service.makeFolder(User, Self, folder);
            say("DONE");
        } else if (command == QLatin1String("seed")) {
            service.makeFolder(User, Self, folder);
            for (int i = 0; i < files; ++i)
                service.putFile(User, Self, folder + QLatin1Char('/') + fileName(i), fileContent(i));
            say("DONE");
        } else if (command == QLatin1String("verify")) {
            int intact = 0;
            for (int i = 0; i < files; ++i)
                intact += service.fileContent(User, Self, folder + QLatin1Char('/') + fileName(i)) == fileContent(i) ? 1 : 0;
            say("DONE " + QByteArray::number(intact));
        } else if (command == QLatin1String("pauses")) {
            Clock::setPausesSkipped(folder == QLatin1String("off"));
            say("DONE");
        }
    }
    return 0;
}

// Sends one command to the child and returns the words of its answer.
QList<QByteArray> ask(QProcess &service, const QString &command)
{
    service.write(command.toUtf8() + '\n');
    while (service.canReadLine() || service.waitForReadyRead(600000)) {
        if (!service.canReadLine())
            continue;
        const QList<QByteArray> words = service.readLine().trimmed().split(' ');
        if (words.first() == "COUNT" || words.first() == "DONE")
            return words;
    }
    return {};
}

qint64 requestCount(QProcess &service)
{
    const QList<QByteArray> answer = ask(service, QStringLiteral("count"));
    return answer.size() == 2 ? answer.at(1).toLongLong() : 0;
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

int countIntact(const QString &root, int count)
{
    int intact = 0;
    for (int i = 0; i < count; ++i) {
        QFile file(root + QLatin1Char('/') + fileName(i));
        intact += file.open(QIODevice::ReadOnly) && file.readAll() == fileContent(i) ? 1 : 0;
    }
    return intact;
}

// Files of the folder whose rows say they are in step.
int rowsInStep(const SyncDisk &disk)
{
    BoxSystemDatabase &database = BoxSystemDatabase::sharedBoxSystemDatabase();
    int inStep = 0;
    for (const SyncDiskFile &row : database.querySyncDiskFiles(database.selectFilesSql(disk)).value_or(QList<SyncDiskFile>())) {
        if (row.syncFileTaskType == SyncFileTaskTypeInStep && row.filePath.endsWith(QStringLiteral(".bin")))
            ++inStep;
    }
    return inStep;
}

// The write-ahead log of a database file: its largest length seen.
struct LogWatch
{
    const char *name;
    QString database;
    qint64 largest = 0;

    qint64 now() const { return QFileInfo(database + QStringLiteral("-wal")).size(); }
    void look() { largest = std::max(largest, now()); }
};

std::vector<LogWatch> &logWatches()
{
    static std::vector<LogWatch> watches;
    return watches;
}

void lookAtLogs()
{
    for (LogWatch &watch : logWatches())
        watch.look();
}

struct Run
{
    double seconds = -1;   // -1: failed
    qint64 requests = 0;
    double cpu = 0;        // seconds of this process's CPU (user + system)
};

// How a run reports its end: whether it succeeded, and the moment its end
// held. What the benchmark does after that moment to confirm it (reading
// every row, comparing every file) is not the run's time.
using SteadyTime = std::chrono::steady_clock::time_point;

// A point of a run: the time and the CPU this process has used by then.
struct Moment
{
    SteadyTime time;
    double cpu = 0;
};

Moment now()
{
    return {std::chrono::steady_clock::now(), cpuSeconds(RUSAGE_SELF)};
}

using Finished = std::function<void(bool success, Moment endedAt)>;

// Runs the event loop with the service's requests counted as they come, from
// `begin` until `finished` is called or the limit passes.
Run measure(QProcess &service, const std::function<void(Finished)> &begin)
{
    // Every run starts with nothing of the last one waiting to be written
    // back: the kernel's write-back of thousands of files written just
    // before would otherwise land at a random moment of the run.
    ::sync();
    Run run;
    requestCount(service);
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] {
        run.requests += requestCount(service);
        lookAtLogs();
    });
    counter.start(250);
    QEventLoop loop;
    bool succeeded = false;
    QTimer::singleShot(std::chrono::minutes(30), &loop, &QEventLoop::quit);
    const Moment start = now();
    Moment end = start;
    begin([&](bool success, Moment endedAt) {
        succeeded = success;
        end = endedAt;
        loop.quit();
    });
    loop.exec();
    const double seconds = std::chrono::duration<double>(end.time - start.time).count();
    run.cpu = end.cpu - start.cpu;
    counter.stop();
    run.requests += requestCount(service);
    lookAtLogs();
    run.seconds = succeeded ? seconds : -1;
    return run;
}

// The engine's folder task, to its end.
Run engineFolder(QProcess &service, const NDTransferInfo &request)
{
    int owner = 0;
    QString id;
    const Run run = measure(service, [&](Finished finished) {
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("TASK_STATE_CHANGED"), &owner,
                                                        [&id, finished](const Notification &n) {
            const NDTaskInfo task = n.object.value<NDTaskInfo>();
            if (task.taskId() == id && (task.task_state() == NDTaskStateComplete || task.task_state() == NDTaskStateError))
                finished(task.task_state() == NDTaskStateComplete, now());
        });
        id = NDTransferManager::addFile(request);
    });
    NotificationCenter::defaultCenter().removeObserver(&owner);
    return run;
}

// A new two-way folder from its start until it is done with every file in
// step and `equal` holding.
Run syncFolder(QProcess &service, const QString &diskId, const QString &local, const QString &remote, int count,
               const std::function<bool()> &equal)
{
    SyncDisk disk;
    disk.diskId = diskId;
    disk.diskPath = local;
    disk.diskName = QDir(local).dirName();
    disk.createTime = QStringLiteral("2026-12-12 10:00:00");
    disk.romteEntry.path = remote;
    disk.romteEntry.path_type = Self;
    disk.romteEntry.isDir = QStringLiteral("1");
    disk.syncType = SyncDiskTypeBothWays;
    disk.isAutoSync = true;
    disk.workingState = SyncDiskStateWaiting;
    SyncDiskController &controller = SyncDiskController::sharedSyncDiskController();
    int owner = 0;
    // Rows are written off the main thread, so the last done notice may come
    // before the last row lands: a folder that stays done is looked at again
    // for a while, and one still not in step by then is reported as failed
    // rather than left waiting for the run's limit.
    QTimer recheck;
    recheck.setInterval(50);
    int looks = 0;
    constexpr int MaxLooks = 300;
    const Run run = measure(service, [&](Finished finished) {
        // The moment the end held, when it did: nothing changes the folder
        // while the check reads it.
        const auto ended = [&]() -> std::optional<Moment> {
            const Moment at = now();
            if (rowsInStep(disk) == count && equal())
                return at;
            return std::nullopt;
        };
        QObject::connect(&recheck, &QTimer::timeout, [&, ended, finished] {
            if (const std::optional<Moment> at = ended()) {
                recheck.stop();
                finished(true, *at);
            } else if (++looks >= MaxLooks) {
                recheck.stop();
                std::fprintf(stderr, "%s: done, but %d of %d rows in step\n", qPrintable(diskId), rowsInStep(disk), count);
                finished(false, now());
            }
        });
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::stateChanged(), &owner,
                                                        [&, ended, finished](const Notification &n) {
            const SyncDisk posted = n.object.value<SyncDisk>();
            if (posted.diskId != diskId)
                return;
            recheck.stop();
            looks = 0;
            if (posted.workingState == SyncDiskStateUnavailable) {
                finished(false, now());
                return;
            }
            if (posted.workingState != SyncDiskStateDone)
                return;
            // A folder may report done between batches: only the end counts.
            if (const std::optional<Moment> at = ended())
                finished(true, *at);
            else
                recheck.start();
        });
        controller.addSyncDisk(disk);
        controller.syncStart(disk);
    });
    recheck.stop();
    NotificationCenter::defaultCenter().removeObserver(&owner);
    controller.syncStop(disk);
    return run;
}

void row(const char *what, int files, const Run &run)
{
    std::printf("%-34s %9.2f s %9.0f files/s %7.2f requests/file %6.0f CPU us/file\n", what, run.seconds,
                files / run.seconds, double(run.requests) / files, run.cpu * 1e6 / files);
}

// The middle value; of an even count, the upper of the two in the middle.
double medianOf(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void goal(const QByteArray &name, double measured, const char *comparison, double target, bool met)
{
    std::printf("goal %s: %.2f (target %s %.2f) %s\n", name.constData(), measured, comparison, target,
                met ? "met" : "short");
}

bool signIn()
{
    QEventLoop loop;
    bool signedIn = false;
    int owner = 0;
    bool loaded = false;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("LOADTASK"), &owner, [&](const Notification &) {
        loaded = true;
        if (signedIn)
            loop.quit();
    });
    NDUserSession::shareUserSession()->loginWithUsername(User, Password, false, false, [&](const bool &ok) {
        signedIn = ok;
        if (!ok || loaded)
            loop.quit();
    });
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    loop.exec();
    NotificationCenter::defaultCenter().removeObserver(&owner);
    return signedIn && loaded;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService();
    }
    // The allocator as the application's main sets it up.
    NDEngineAllocator::setUp();
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 && QByteArray(argv[1]).toInt() > 0 ? QByteArray(argv[1]).toInt() : 10000;
    const bool goalsOnly = app.arguments().contains(QStringLiteral("--goals-only"));
    const qsizetype roundsAt = app.arguments().indexOf(QStringLiteral("--rounds"));
    const int rounds = std::max(1, roundsAt > 0 ? app.arguments().value(roundsAt + 1).toInt() : 3);

    NDDatabase().createDatabase();
    logWatches() = {{"sync database", BoxSystemDatabase::sharedBoxSystemDatabase().dbPath()},
                    {"transfer database", NDUtil::getDBFilePath()}};
    BenchServiceClient client;
    if (!client.start() || !signIn()) {
        std::fprintf(stderr, "no signed-in session\n");
        return 1;
    }
    QProcess &service = client.process;
    QTemporaryDir dir;
    // The service stores its blocks on the same disk: the seed before the
    // sync down replaces thousands of them, and a folder made among those
    // would make every downloaded file slow to create.
    spreadFoldersBelow(dir.path());
    const QString source = spreadFolder(dir, QStringLiteral("source"));
    if (!writeFolder(source, count))
        return 1;
    const qint64 baseline = peakResidentBytes();

    // The engine's folder transfers and the syncs run in rounds, one after
    // the other within each round, so that the machine being slower or
    // faster for a while moves a sync and the engine run it is set against
    // alike. A goal is the median of its rounds' ratios.
    struct Round
    {
        Run engineUp;
        Run engineDown;
        Run syncUp;
        Run syncDown;
    };
    const auto engineRuns = [&](int round, Round &runs) {
        const QString remote = QStringLiteral("/benchfolder%1").arg(round);
        NDTransferInfo upload;
        upload.setDirection(NDTransferDirectionUpload);
        upload.setIsDir(true);
        upload.setLocalPath(source);
        upload.setPath(remote);
        upload.setPath_type(Self);
        runs.engineUp = engineFolder(service, upload);
        NDTransferInfo download;
        download.setDirection(NDTransferDirectionDownload);
        download.setIsDir(true);
        download.setPath(remote);
        download.setPath_type(Self);
        download.setDownloadPath(spreadFolder(dir, QStringLiteral("engine-copy%1").arg(round)));
        runs.engineDown = engineFolder(service, download);
        if (countIntact(download.downloadPath(), count) != count)
            runs.engineDown.seconds = -1;
    };

    int round = 0;
    const auto syncBoth = [&](bool pausesSkipped, Round &runs) {
        ++round;
        Clock::setPausesSkipped(pausesSkipped);
        ask(service, QStringLiteral("pauses %1").arg(pausesSkipped ? "off" : "on"));
        const QString up = QStringLiteral("/syncup%1").arg(round);
        ask(service, QStringLiteral("mkdir %1").arg(up));
        const QString upLocal = spreadFolder(dir, QStringLiteral("syncup%1").arg(round));
        writeFolder(upLocal, count);
        runs.syncUp = syncFolder(service, QStringLiteral("BENCH-UP-%1").arg(round), upLocal, up, count, [&] {
            const QList<QByteArray> answer = ask(service, QStringLiteral("verify %1 %2").arg(up).arg(count));
            return answer.size() == 2 && answer.at(1).toInt() == count;
        });
        const QString down = QStringLiteral("/syncdown%1").arg(round);
        ask(service, QStringLiteral("seed %1 %2").arg(down).arg(count));
        const QString downLocal = spreadFolder(dir, QStringLiteral("syncdown%1").arg(round));
        QDir().mkpath(downLocal);
        runs.syncDown = syncFolder(service, QStringLiteral("BENCH-DOWN-%1").arg(round), downLocal, down, count,
                                   [&] { return countIntact(downLocal, count) == count; });
    };
    QList<Round> fast(rounds);
    qint64 growth = 0;
    for (int r = 0; r < rounds; ++r) {
        engineRuns(r, fast[r]);
        syncBoth(true, fast[r]);
        if (r == 0)
            growth = peakResidentBytes() - baseline;
    }
    Round paced;
    if (!goalsOnly)
        syncBoth(false, paced);
    service.closeWriteChannel();
    service.waitForFinished(10000);

    // Each figure printed is the median of the rounds.
    const auto median = [&](Run Round::*kind) {
        QList<Run> runs;
        for (const Round &r : std::as_const(fast))
            runs.append(r.*kind);
        if (std::any_of(runs.cbegin(), runs.cend(), [](const Run &run) { return run.seconds < 0; }))
            return Run{};
        const auto middle = [&](auto field) {
            std::vector<double> values;
            for (const Run &run : std::as_const(runs))
                values.push_back(double(run.*field));
            return medianOf(std::move(values));
        };
        return Run{middle(&Run::seconds), qint64(middle(&Run::requests)), middle(&Run::cpu)};
    };
    std::printf("%d files of %lld bytes, median of %d rounds\n", count, FileSize, rounds);
    row("engine folder upload", count, median(&Round::engineUp));
    row("engine folder download", count, median(&Round::engineDown));
    row("sync up (pauses off)", count, median(&Round::syncUp));
    row("sync down (pauses off)", count, median(&Round::syncDown));
    if (!goalsOnly) {
        row("sync up (documented pauses)", count, paced.syncUp);
        row("sync down (documented pauses)", count, paced.syncDown);
    }
    std::printf("%-34s %9.1f MiB (%.1f KiB per file)\n", "peak memory growth", double(growth) / MiB,
                double(growth) / 1024 / count);
    for (const LogWatch &watch : logWatches()) {
        std::printf("%-34s %9.1f MiB file, log %.1f MiB at most, %.1f MiB at the end\n", watch.name,
                    double(QFileInfo(watch.database).size()) / MiB, double(watch.largest) / MiB,
                    double(watch.now()) / MiB);
    }
    bool failed = false;
    const auto ratioGoal = [&](const QByteArray &name, Run Round::*sync, Run Round::*engine) {
        std::vector<double> ratios;
        QByteArray each;
        for (const Round &r : std::as_const(fast)) {
            if ((r.*sync).seconds < 0 || (r.*engine).seconds < 0) {
                failed = true;
                goal(name, -1, "<=", 1.3, false);
                return;
            }
            ratios.push_back((r.*sync).seconds / (r.*engine).seconds);
            each += ' ' + QByteArray::number(ratios.back(), 'f', 2);
        }
        std::printf("%-34s%s\n", (name + " by round").constData(), each.constData());
        const double ratio = medianOf(std::move(ratios));
        goal(name, ratio, "<=", 1.3, ratio <= 1.3);
    };
    ratioGoal("sync-up-vs-engine-upload", &Round::syncUp, &Round::engineUp);
    ratioGoal("sync-down-vs-engine-download", &Round::syncDown, &Round::engineDown);
    return failed ? 1 : 0;
}
