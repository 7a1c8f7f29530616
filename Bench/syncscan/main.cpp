// Scans a sync folder of many files through the local detector and prints
// files per second and the growth of the peak resident memory per file, next
// to find listing the same tree with sizes and times in the same run:
//
//   first scan   the folder's table holds only the root row; every item is
//                recorded and its creation kept, as a stopped queue keeps it
//   rescan       every row in step: nothing is reported
//   touched      the rescan after 1,000 files got a new modification time:
//                exactly 1,000 creations
//
//     bench-syncscan [files] [folders]   (100000 files in 200 folders by default)
//
// The documented scan throttles (1 ms per row, item and removal) are switched
// off through Clock; the time they would have added is printed.

#include "BenchServiceClient.h"
#include "BenchTiming.h"
#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "NDUserInfo.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDetector.h"
#include "SyncDiskNotifications.h"
#include "TestEnvironment.h"

#include <malloc.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int TouchedFiles = 1000;

QString folderName(int folder)
{
    return QStringLiteral("d%1").arg(folder, 3, 10, QLatin1Char('0'));
}

QString fileName(int file)
{
    return QStringLiteral("f%1.txt").arg(file, 6, 10, QLatin1Char('0'));
}

bool writeTree(const QString &root, int files, int folders)
{
    for (int f = 0; f < folders; ++f) {
        if (!QDir().mkpath(root + u'/' + folderName(f)))
            return false;
    }
    for (int i = 0; i < files; ++i) {
        QFile file(root + u'/' + folderName(i % folders) + u'/' + fileName(i));
        if (!file.open(QIODevice::WriteOnly) || file.write("sync bench\n") != 11)
            return false;
    }
    return true;
}

// The peak resident size starts again from the present one.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}


double findSeconds(const QString &root)
{
    auto run = [&] {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%p %s %T@\\n")});
        return find.waitForFinished(600000) && find.exitCode() == 0;
    };
    run();   // warm-up
    return bestSeconds(run);
}

// The local notifications of one scan, kept as a stopped queue would keep them.
class Intake
{
public:
    Intake()
    {
        for (const QString &name : {SyncDiskNotice::createdItem(), SyncDiskNotice::createdDir(),
                                    SyncDiskNotice::removedItem(), SyncDiskNotice::removedDir(),
                                    SyncDiskNotice::renamedItem(), SyncDiskNotice::renamedDir()}) {
            NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification &n) {
                std::lock_guard lock(m_mutex);
                m_events.append(n.userInfo);
            });
        }
    }
    ~Intake() { NotificationCenter::defaultCenter().removeObserver(this); }
    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    mutable std::mutex m_mutex;
    QList<QVariantMap> m_events;
};

struct Phase
{
    double seconds = -1;
    qint64 peakGrowth = 0;
    qsizetype events = 0;
    double pausedSeconds = 0;
};

Phase scan(const std::shared_ptr<SyncDisk> &disk)
{
    Phase phase;
    QThread::msleep(200);
    // Memory an earlier phase freed goes back first: handed back in the
    // middle of this phase, it would hide this phase's own growth.
    ::malloc_trim(0);
    resetPeak();
    const qint64 before = residentBytes();
    Clock::resetPausedTotal();
    {
        Intake intake;
        SyncDiskDetector detector(disk);
        QElapsedTimer timer;
        timer.start();
        detector.detectorStart();
        while (detector.isScanning())
            QThread::usleep(500);
        phase.seconds = timer.nsecsElapsed() / 1e9;
        phase.events = intake.count();
        phase.peakGrowth = peakResidentBytes() - before;
        detector.detectorStop();
    }
    phase.pausedSeconds = Clock::pausedTotal().count() / 1e6;
    return phase;
}

// What the queue leaves once every item is uploaded: each row in step and
// matched with its remote item.
bool markAllInStep(const SyncDisk &disk)
{
    BoxSystemDatabase &db = BoxSystemDatabase::sharedBoxSystemDatabase();
    return db.executeData(NDSqlStatement(
        QStringLiteral("update \"%1\" set syncFileTaskType = 2, otherParam = json_set(otherParam, "
                       "'$.path', '/Bench' || substr(filePath, ?), '$.path_type', 'ent')")
            .arg(disk.diskId),
        {QVariant(qlonglong(disk.diskPath.size() + 1))}));
}

bool touchFiles(const QString &root, int files, int folders)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
    const int step = files / TouchedFiles;
    for (int n = 0; n < TouchedFiles; ++n) {
        const int i = n * step;
        const QString path = root + u'/' + folderName(i % folders) + u'/' + fileName(i);
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
            return false;
    }
    return true;
}

void row(const char *what, int files, const Phase &phase)
{
    std::printf("%-22s %8.2f s %10.0f files/s %8.0f B/file %8lld events %8.1f s paused\n", what, phase.seconds,
                files / phase.seconds, double(phase.peakGrowth) / files, qlonglong(phase.events),
                phase.pausedSeconds);
}

void goal(const char *name, double measured, const char *comparison, double target)
{
    const bool met = measured >= 0 && measured <= target;
    std::printf("goal %s: %.2f (target %s %.2f) %s\n", name, measured, comparison, target, met ? "met" : "short");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(TouchedFiles, atoi(argv[1])) : 100000;
    const int folders = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    TestEnvironment environment;
    NDUserInfo user;
    user.userName = QStringLiteral("bench");
    user.uid = QStringLiteral("9001");
    NDUserSession::shareUserSession()->setLoginUserinfo(user);
    Clock::setPausesSkipped(true);

    const QString root = environment.home() + QStringLiteral("/SyncBench");
    std::printf("writing %d files in %d folders...\n", files, folders);
    std::fflush(stdout);
    if (!writeTree(root, files, folders)) {
        std::printf("could not write the tree\n");
        return 1;
    }
    const double find = findSeconds(root);
    std::printf("%-22s %8.2f s %10.0f files/s\n", "find", find, files / find);

    auto disk = std::make_shared<SyncDisk>();
    disk->diskId = QStringLiteral("BENCHSCAN");
    disk->diskPath = root;
    disk->diskName = QStringLiteral("SyncBench");
    disk->isAutoSync = false;   // the scan alone, no event stream
    disk->romteEntry.path = QStringLiteral("/Bench");
    disk->romteEntry.path_type = QStringLiteral("ent");
    SyncDiskDatabaseManager::sharedManager().insertSyncDisk(*disk);

    const Phase first = scan(disk);
    row("first scan", files, first);
    if (!markAllInStep(*disk)) {
        std::printf("could not mark the rows in step\n");
        return 1;
    }
    // Marking every row in step leaves the database work behind it, whose
    // memory is handed back while the next scan runs and would hide that
    // scan's own growth: the rescan is measured the second time.
    scan(disk);
    const Phase rescan = scan(disk);
    row("rescan", files, rescan);
    if (!touchFiles(root, files, folders)) {
        std::printf("could not touch the files\n");
        return 1;
    }
    const Phase touched = scan(disk);
    row("rescan, 1000 touched", files, touched);

    const qsizetype items = files + folders;
    bool right = true;
    if (first.events != items) {
        std::printf("WRONG: the first scan posted %lld events, not %lld\n", qlonglong(first.events), qlonglong(items));
        right = false;
    }
    if (rescan.events != 0) {
        std::printf("WRONG: the rescan posted %lld events, not 0\n", qlonglong(rescan.events));
        right = false;
    }
    if (touched.events != TouchedFiles) {
        std::printf("WRONG: the rescan after touching posted %lld events, not %d\n", qlonglong(touched.events),
                    TouchedFiles);
        right = false;
    }
    std::printf("documented pauses, had they run: first scan %.0f s, rescan %.0f s\n", first.pausedSeconds,
                rescan.pausedSeconds);
    goal("rescan time / find", rescan.seconds / find, "<=", 5);
    goal("rescan bytes per file", double(rescan.peakGrowth) / files, "<=", 400);
    goal("first scan time / find", first.seconds / find, "<=", 12);
    goal("first scan bytes per file", double(first.peakGrowth) / files, "<=", 1024);
    return right ? 0 : 1;
}
