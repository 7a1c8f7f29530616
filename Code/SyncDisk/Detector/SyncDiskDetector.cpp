#include "SyncDiskDetector.h"

#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "FileEventStream.h"
#include "NBLog.h"
#include "NDUtilFile.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskRemovalGuard.h"
#include "SyncDiskTool.h"
#include "SyncFileStamp.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// New items of a scan are written to the table together, a group to a
// transaction. The first groups are small, so that the folder starts on its
// first new items while the walk goes on; each group is twice the last, up
// to a page.
constexpr qsizetype kFirstNewRowBatch = 64;
constexpr qsizetype kNewRowBatch = BoxSystemDatabase::kBatchPageSize;

SyncDiskDatabaseManager &store()
{
    return SyncDiskDatabaseManager::sharedManager();
}

struct WalkedItem
{
    QString path;
    bool isDir = false;
    SyncFileStamp stamp;
    qint64 mtimeSeconds = 0;
};

// Breadth-first over the folder, visible items only, never through a link to
// a folder. Answers false when a folder could not be listed: what it holds is
// unknown, and must not be taken for gone. `visit` answers false to stop.
bool walkFolder(const QString &root, const std::function<bool(const WalkedItem &)> &visit)
{
    std::deque<QString> folders{root};
    while (!folders.empty()) {
        const QString folder = folders.front();
        folders.pop_front();
        DIR *dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir) {
            if (errno == ENOENT && folder != root)
                continue;   // removed while the walk ran; its removal arrives as an event
            NBLogError(QStringLiteral("SyncDisk scan could not list %1: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        const int dirFd = ::dirfd(dir);
        bool ok = true;
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) {
                    NBLogError(QStringLiteral("SyncDisk scan could not read %1").arg(folder));
                    ok = false;
                }
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            bool isLink = entry->d_type == DT_LNK;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                isLink = S_ISLNK(info.st_mode);
            }
            const QString path = folder + u'/' + QFile::decodeName(entry->d_name);
            // One look at the item serves the ignore rule and the comparison.
            const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
            if (!attributes || NDUtil::isHiddenFile(path, attributes))
                continue;
            const bool isDir = attributes->type == NDUtil::FileAttributes::Directory;
            if (isDir && isLink)
                continue;
            if (!visit(WalkedItem{path, isDir, SyncFileStamp::of(*attributes),
                                  attributes->modificationDate.toSecsSinceEpoch()})) {
                ::closedir(dir);
                return true;
            }
            if (isDir)
                folders.push_back(path);
        }
        ::closedir(dir);
        if (!ok)
            return false;
    }
    return true;
}

// One thing a batch of events asks for. A batch is read whole before any of
// it is done, so that no removal of it is passed on before the batch as a
// whole is judged.
struct BatchStep
{
    enum Kind { Scan, Add, Rename, Remove };
    Kind kind = Add;
    QString path;
    QString oldPath;   // of a rename
    bool isDir = false;
};

// The row stamps of the paths a batch of events names, read together before
// the batch is handled: a sync of many files otherwise costs a trip to the
// database's thread per event. The batch's read answers the first question
// about each path only, since handling that event may write the row.
class BatchStamps
{
public:
    BatchStamps() = default;
    BatchStamps(const SyncDisk &disk, const QStringList &paths)
    {
        if (paths.isEmpty())
            return;
        if (std::optional<QHash<QString, SyncRowStamp>> rows = store().selectRowStamps(disk, paths)) {
            m_rows = std::move(*rows);
            m_unused = QSet<QString>(paths.cbegin(), paths.cend());
        }
    }

    // The stamp of the path's row; nothing when it has none or it cannot be read.
    std::optional<SyncRowStamp> stampOf(const SyncDisk &disk, const QString &path)
    {
        if (m_unused.remove(path)) {
            const auto row = m_rows.constFind(path);
            return row == m_rows.cend() ? std::nullopt : std::optional<SyncRowStamp>(*row);
        }
        const std::optional<QHash<QString, SyncRowStamp>> rows = store().selectRowStamps(disk, {path});
        if (!rows)
            return std::nullopt;
        const auto row = rows->constFind(path);
        return row == rows->cend() ? std::nullopt : std::optional<SyncRowStamp>(*row);
    }

private:
    QHash<QString, SyncRowStamp> m_rows;
    QSet<QString> m_unused;
};

} // namespace

struct SyncDiskDetector::Core : std::enable_shared_from_this<Core>
{
    std::shared_ptr<SyncDisk> syncDisk;

    mutable std::mutex mutex;
    // Guarded by mutex.
    SyncDisk settings;                          // what the detector reads of the folder
    std::unique_ptr<FileEventStream> stream;
    QHash<QString, SyncScanRow> notYetMet;      // rows in step the last scan has not met on disk
    bool scanThreadRunning = false;
    bool scanAgain = false;
    std::function<void()> scanEnded;

    std::atomic<bool> running{false};
    std::atomic<bool> scanning{false};
    // The start's scan waits for the watches of the tree (see start).
    std::atomic<bool> awaitingWatches{false};
    // Bumped by every stop: a scan or batch of an earlier run ends quietly.
    std::atomic<quint64> generation{0};

    SyncDisk snapshot() const
    {
        std::lock_guard lock(mutex);
        return settings;
    }
    bool current(quint64 run) const { return running.load() && generation.load() == run; }

    void start();
    bool startStream(const SyncDisk &disk, quint64 run, bool scan);
    void stop();
    void requestScan();
    void runScan(quint64 run);
    bool rootAvailable();
    void goUnavailable(const QString &why);
    void handleBatch(const QList<FileEventStream::Event> &events, quint64 run);
    QList<BatchStep> stepsOf(const QList<FileEventStream::Event> &events, const SyncDisk &disk) const;
    bool mayTake(const QList<BatchStep> &steps, const SyncDisk &disk);
    void typeChanged(const QVariant &object);

    bool ignored(const QString &path, const SyncDisk &disk) const;
    void localFileAdd(const QString &path, const SyncDisk &disk, BatchStamps *stamps = nullptr);
    void localFileDelete(const QString &path, bool isDir, const SyncDisk &disk);
    void postRename(const QString &oldPath, const QString &newPath, bool isDir, const SyncDisk &disk,
                    BatchStamps &stamps);
    void post(const QString &name, QVariantMap info) const;
    void reportCreated(const QString &path, bool isDir) const;
};

void SyncDiskDetector::Core::post(const QString &name, QVariantMap info) const
{
    info.insert(QStringLiteral("syncDisk"), QVariant::fromValue(syncDisk));
    NotificationCenter::defaultCenter().post(name, info, info);
}

void SyncDiskDetector::Core::reportCreated(const QString &path, bool isDir) const
{
    post(isDir ? SyncDiskNotice::createdDir() : SyncDiskNotice::createdItem(), {{QStringLiteral("filePath"), path}});
}

bool SyncDiskDetector::Core::ignored(const QString &path, const SyncDisk &disk) const
{
    if (path == disk.diskPath || !path.startsWith(disk.diskPath + u'/'))
        return true;
    // A temporary file is a hidden one that is no folder: the hidden check
    // alone decides. Asking again cost every event a look at the file and a
    // second read of its type code.
    return SyncDiskFile::isFilteredFile(path, disk.filterType) || NDUtil::isHiddenFile(path);
}

bool SyncDiskDetector::Core::rootAvailable()
{
    const SyncDisk disk = snapshot();
    if (!NDUtil::fileIsDir(disk.diskPath)) {
        goUnavailable(QStringLiteral("the local root %1 is gone").arg(disk.diskPath));
        return false;
    }
    if (const std::optional<QString> why = SyncDiskRemovalGuard::unreadable(disk.diskPath)) {
        goUnavailable(*why);
        return false;
    }
    return true;
}

void SyncDiskDetector::Core::goUnavailable(const QString &why)
{
    NBLogError(QStringLiteral("SyncDisk unavailable: %1").arg(why));
    stop();
    SyncDisk disk;
    {
        std::lock_guard lock(mutex);
        settings.workingState = SyncDiskStateUnavailable;
        syncDisk->workingState = SyncDiskStateUnavailable;
        disk = *syncDisk;
    }
    NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(disk));
}

void SyncDiskDetector::Core::start()
{
    const SyncDisk disk = snapshot();
    if (disk.isDownloadOnly() || !rootAvailable())
        return;
    running.store(true);
    const quint64 run = generation.load();
    bool scanNow = false;
    {
        std::lock_guard lock(mutex);
        const bool scan = notYetMet.isEmpty();
        // A new watch asks for the scan itself once it is in place.
        if (disk.isAutoSync && !stream)
            scanNow = !startStream(disk, run, scan) && scan;
        else
            scanNow = scan && !awaitingWatches.load();
    }
    if (scanNow)
        requestScan();
}

// With mutex held; false when the folder cannot be watched. The scan starts
// once every folder is watched: a file written after the walk passed its
// folder but before the watch was there would be met by neither, and would
// wait for the next start to be synced.
bool SyncDiskDetector::Core::startStream(const SyncDisk &disk, quint64 run, bool scan)
{
    std::weak_ptr<Core> weak = weak_from_this();
    stream = std::make_unique<FileEventStream>(disk.diskPath, [weak, run](const QList<FileEventStream::Event> &events) {
        if (const std::shared_ptr<Core> core = weak.lock())
            core->handleBatch(events, run);
    });
    // Counted as scanning meanwhile, so the folder is not done before its walk.
    awaitingWatches.store(scan);
    const auto watching = [weak, run] {
        const std::shared_ptr<Core> core = weak.lock();
        if (core && core->awaitingWatches.exchange(false) && core->current(run))
            core->requestScan();
    };
    if (stream->start(scan ? std::function<void()>(watching) : std::function<void()>()))
        return true;
    NBLogError(QStringLiteral("SyncDisk could not watch %1").arg(disk.diskPath));
    stream.reset();
    awaitingWatches.store(false);
    return false;
}

void SyncDiskDetector::Core::stop()
{
    std::unique_ptr<FileEventStream> oldStream;
    {
        std::lock_guard lock(mutex);
        ++generation;
        running.store(false);
        scanning.store(false);
        awaitingWatches.store(false);
        scanAgain = false;
        notYetMet.clear();
        oldStream = std::move(stream);
    }
    // Outside the lock: stopping waits for a batch in progress, which may lock it.
    oldStream.reset();
}

void SyncDiskDetector::Core::requestScan()
{
    if (!running.load() || !NDUtil::fileIsDir(snapshot().diskPath))
        return;
    std::lock_guard lock(mutex);
    scanning.store(true);
    if (scanThreadRunning) {
        // What the running scan has already passed is looked at again.
        scanAgain = true;
        return;
    }
    scanThreadRunning = true;
    const quint64 run = generation.load();
    std::thread([core = shared_from_this(), run] { core->runScan(run); }).detach();
}

void SyncDiskDetector::Core::runScan(quint64 run)
{
    const SyncDisk disk = snapshot();
    QHash<QString, SyncScanRow> others;   // rows not in step: found, never reported as removed
    bool walked = false;
    bool complete = false;
    qint64 visible = 0;
    std::optional<SyncScanMarks> marks;
    if (std::optional<QHash<QString, SyncScanRow>> rows = store().selectScanRows(disk)) {
        // The rows in step stay in the hash read; the few others move out.
        QHash<QString, SyncScanRow> inStep = std::move(*rows);
        rows.reset();
        inStep.remove(disk.diskPath);
        for (auto it = inStep.begin(); it != inStep.end();) {
            Clock::pause(kRowPause);
            if (it->inStep) {
                ++it;
                continue;
            }
            others.insert(it.key(), it.value());
            it = inStep.erase(it);
        }
        {
            std::lock_guard lock(mutex);
            if (current(run))
                notYetMet = std::move(inStep);
        }
        // Reading the entries takes as long as the walk: both run at once.
        std::future<std::optional<SyncScanMarks>> pendingMarks =
            std::async(std::launch::async, [disk] { return store().selectScanMarks(disk); });

        QStringList newPaths;
        QList<bool> newIsDir;
        qsizetype newBatch = kFirstNewRowBatch;
        auto flushNew = [&] {
            if (newPaths.isEmpty())
                return;
            BoxSystemDatabase::sharedBoxSystemDatabase().insertSyncFile(newPaths, disk);
            for (qsizetype i = 0; i < newPaths.size() && current(run); ++i)
                reportCreated(newPaths.at(i), newIsDir.at(i));
            newPaths.clear();
            newIsDir.clear();
            newBatch = std::min(newBatch * 2, kNewRowBatch);
        };
        QList<QPair<QString, QString>> upgrades;
        auto flushUpgrades = [&] {
            if (!upgrades.isEmpty())
                store().storeMissingStamps(disk, upgrades);
            upgrades.clear();
        };
        walked = true;
        complete = walkFolder(disk.diskPath, [&](const WalkedItem &item) {
            if (!current(run))
                return false;
            Clock::pause(kItemPause);
            ++visible;
            std::optional<SyncScanRow> row;
            {
                std::lock_guard lock(mutex);
                const auto found = notYetMet.find(item.path);
                if (found != notYetMet.end()) {
                    row = *found;
                    notYetMet.erase(found);
                }
            }
            if (SyncDiskFile::isFilteredFile(item.path, disk.filterType))
                return true;
            if (!row) {
                const auto other = others.constFind(item.path);
                if (other != others.cend())
                    row = *other;
            }
            if (!row) {
                newPaths << item.path;
                newIsDir << item.isDir;
                if (newPaths.size() >= newBatch)
                    flushNew();
                return true;
            }
            const SyncStampMatch match = row->stored.match(item.stamp, item.mtimeSeconds);
            if (row->inStep && match == SyncStampMatch::Same)
                return true;
            if (row->inStep && match == SyncStampMatch::SameToTheSecond) {
                // A row written before stamps were stored: stamped now, in groups.
                upgrades.append({item.path, item.stamp.text()});
                if (upgrades.size() >= kNewRowBatch)
                    flushUpgrades();
                return true;
            }
            flushNew();
            if (match == SyncStampMatch::Same)
                reportCreated(item.path, item.isDir);
            else
                localFileAdd(item.path, disk);
            return true;
        });
        flushNew();
        flushUpgrades();
        marks = pendingMarks.get();
    } else {
        NBLogError(QStringLiteral("SyncDisk scan could not read the rows of %1").arg(disk.diskPath));
    }

    if (walked && current(run)) {
        qsizetype left = 0;
        {
            std::lock_guard lock(mutex);
            left = notYetMet.size();
        }
        if (!complete || !marks) {
            goUnavailable(QStringLiteral("%1 could not be read whole; nothing is removed").arg(disk.diskPath));
        } else if (visible == 0 && left > 0) {
            goUnavailable(QStringLiteral("%1 is empty while %2 items are in step below it; nothing is removed")
                              .arg(disk.diskPath)
                              .arg(left));
        } else {
            // A row in step that was never matched with the server stands for
            // a new item: written again and reported created, never removed.
            for (const QString &path : std::as_const(marks->neverMatched)) {
                if (!current(run))
                    break;
                {
                    std::lock_guard lock(mutex);
                    notYetMet.remove(path);
                }
                if (SyncDiskFile::isFilteredFile(path, disk.filterType))
                    continue;
                store().deleteSyncDiskFile(disk, path, false);
                if (NDUtil::existFileWithFilePath(path))
                    localFileAdd(path, disk);
            }
            QList<QPair<QString, bool>> gone;
            {
                std::lock_guard lock(mutex);
                for (auto it = notYetMet.cbegin(); it != notYetMet.cend(); ++it)
                    gone.append({it.key(), marks->folders.contains(it.key())});
            }
            for (const auto &[path, isDir] : std::as_const(gone)) {
                if (!current(run))
                    break;
                localFileDelete(path, isDir, disk);
                Clock::pause(kRemovalPause);
            }
        }
    }

    bool again = false;
    std::function<void()> ended;
    {
        std::lock_guard lock(mutex);
        scanThreadRunning = false;
        // A scan asked for while this one ran, even by a later start, runs now.
        again = scanAgain && running.load();
        scanAgain = false;
        if (generation.load() == run || again)
            scanning.store(again);
        ended = scanEnded;
    }
    if (again) {
        requestScan();
        return;
    }
    if (ended)
        ended();
}

void SyncDiskDetector::Core::handleBatch(const QList<FileEventStream::Event> &events, quint64 run)
{
    if (!current(run))
        return;
    const SyncDisk disk = snapshot();
    // Whatever stands at the root's path after the root itself was removed,
    // moved away or unmounted is not what the folder synced.
    for (const FileEventStream::Event &event : events) {
        if (event.path == disk.diskPath && (event.flags & (FileEventStream::Removed | FileEventStream::Renamed))) {
            goUnavailable(QStringLiteral("the local root %1 went away").arg(disk.diskPath));
            return;
        }
    }
    if (!rootAvailable() || disk.isDownloadOnly())
        return;
    const QList<BatchStep> steps = stepsOf(events, disk);
    if (!mayTake(steps, disk))
        return;
    // A removal slower than one batch window (rm -rf of a tree) reaches us
    // in pieces, and its first piece alone leaves the disk looking fine.
    // Removals are judged again once the disk had one more window to show
    // where the removal ends. Not a throttle: never skipped.
    const bool removes = std::any_of(steps.cbegin(), steps.cend(),
                                     [](const BatchStep &step) { return step.kind == BatchStep::Remove; });
    if (removes && disk.isBilateralSync()) {
        std::this_thread::sleep_for(Clock::interval(FileEventStream::kLatency));
        if (!current(run) || !mayTake(steps, disk))
            return;
    }
    QStringList named;
    for (const BatchStep &step : steps) {
        if (step.kind == BatchStep::Add || step.kind == BatchStep::Rename)
            named.append(step.path);
    }
    BatchStamps stamps(disk, named);
    for (const BatchStep &step : steps) {
        if (!current(run))
            return;
        switch (step.kind) {
        case BatchStep::Scan:
            requestScan();
            break;
        case BatchStep::Add:
            localFileAdd(step.path, disk, &stamps);
            break;
        case BatchStep::Rename:
            postRename(step.oldPath, step.path, step.isDir, disk, stamps);
            break;
        case BatchStep::Remove:
            localFileDelete(step.path, step.isDir, disk);
            break;
        }
    }
}

QList<BatchStep> SyncDiskDetector::Core::stepsOf(const QList<FileEventStream::Event> &events, const SyncDisk &disk) const
{
    QList<BatchStep> steps;
    QHash<QString, bool> movedAway;
    QString previousRenamed;
    quint64 previousRenamedId = 0;
    for (const FileEventStream::Event &event : events) {
        if (event.flags & FileEventStream::ScanNeeded) {
            steps.append(BatchStep{BatchStep::Scan, {}, {}, false});
            continue;
        }
        const QString &path = event.path;
        if (ignored(path, disk))
            continue;
        const bool isDir = event.flags & FileEventStream::IsDir;
        if ((event.flags & (FileEventStream::Created | FileEventStream::Modified)) && NDUtil::existFileWithFilePath(path)) {
            steps.append(BatchStep{BatchStep::Add, path, {}, isDir});
        } else if (event.flags & FileEventStream::Renamed) {
            if (!previousRenamed.isEmpty() && event.id == previousRenamedId + 1) {
                movedAway.remove(previousRenamed);
                steps.append(BatchStep{BatchStep::Rename, path, previousRenamed, isDir});
            } else if (NDUtil::existFileWithFilePath(path)) {
                steps.append(BatchStep{BatchStep::Add, path, {}, isDir});
            } else {
                movedAway.insert(path, isDir);
            }
            previousRenamed = path;
            previousRenamedId = event.id;
        } else if (event.flags & FileEventStream::Removed) {
            steps.append(BatchStep{BatchStep::Remove, path, {}, isDir});
        }
    }
    for (auto it = movedAway.cbegin(); it != movedAway.cend(); ++it)
        steps.append(BatchStep{BatchStep::Remove, it.key(), {}, it.value()});
    return steps;
}

// A folder that cannot be read, or removals that what is left on disk does
// not bear out, put the folder out of service before anything of the batch
// is passed on.
bool SyncDiskDetector::Core::mayTake(const QList<BatchStep> &steps, const SyncDisk &disk)
{
    QStringList removed;
    for (const BatchStep &step : steps) {
        if (step.kind == BatchStep::Add && step.isDir) {
            if (const std::optional<QString> why = SyncDiskRemovalGuard::unreadable(step.path)) {
                goUnavailable(*why);
                return false;
            }
        } else if (step.kind == BatchStep::Remove && disk.isBilateralSync() && !NDUtil::existFileWithFilePath(step.path)) {
            removed.append(step.path);
        }
    }
    if (removed.isEmpty())
        return true;
    if (const std::optional<QString> why = SyncDiskRemovalGuard::refusal(disk, removed)) {
        goUnavailable(*why + QStringLiteral("; nothing is removed"));
        return false;
    }
    return true;
}

void SyncDiskDetector::Core::localFileAdd(const QString &path, const SyncDisk &disk, BatchStamps *stamps)
{
    if (disk.isDownloadOnly())
        return;
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
    if (!attributes)
        return;
    const bool isDir = attributes->type == NDUtil::FileAttributes::Directory;
    // A temporary file (NDUtil::isTmpFile), judged from the look just taken.
    if (!isDir && NDUtil::isHiddenFile(path, attributes))
        return;
    // Most events are of files the sync has just written, whose rows agree
    // already: their stamps decide them without reading the whole row.
    const std::optional<SyncRowStamp> stamp = stamps ? stamps->stampOf(disk, path) : BatchStamps().stampOf(disk, path);
    if (stamp && stamp->stored.match(*attributes) == SyncStampMatch::Same) {
        if (!stamp->inStep)
            reportCreated(path, isDir);
        return;
    }
    bool inStep = false;
    store().changeSyncDiskFile(
        disk, path, [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
            if (!row)
                return SyncDiskDatabaseManager::FileWrite{SyncDiskTool::newLocalRow(path, *attributes)};
            switch (SyncStoredStamp::ofRow(*row).match(*attributes)) {
            case SyncStampMatch::Same:
                inStep = row->syncFileTaskType == SyncFileTaskTypeInStep;
                return std::nullopt;
            case SyncStampMatch::SameToTheSecond:
                // Written before stamps were stored, and agreeing as far as
                // it can tell: from now on the whole stamp is compared.
                inStep = row->syncFileTaskType == SyncFileTaskTypeInStep;
                row->localStamp = SyncFileStamp::of(*attributes).text();
                return SyncDiskDatabaseManager::FileWrite{*row};
            case SyncStampMatch::Different:
                break;
            }
            row->localMTime = SyncDiskTool::localMTimeText(attributes->modificationDate);
            // A folder has no bytes to lose; a file is in step again only
            // once its bytes are known to be the server's.
            row->localStamp = isDir ? SyncFileStamp::of(*attributes).text()
                                    : QString::fromLatin1(SyncFileStamp::kUnconfirmed);
            return SyncDiskDatabaseManager::FileWrite{*row};
        });
    if (inStep)
        return;
    reportCreated(path, isDir);
}

void SyncDiskDetector::Core::localFileDelete(const QString &path, bool isDir, const SyncDisk &disk)
{
    if (!disk.isBilateralSync()) {
        store().deleteSyncDiskFile(disk, path, false);
        if (isDir)
            store().deleteSyncDiskFilesByParentPath(path, disk);
        return;
    }
    if (!SyncDiskTool::fileExistInDB(path, disk))
        return;
    NBLogInfo(QStringLiteral("SyncDisk Local Delete->file path:%1").arg(path));
    post(isDir ? SyncDiskNotice::removedDir() : SyncDiskNotice::removedItem(), {{QStringLiteral("filePath"), path}});
}

void SyncDiskDetector::Core::postRename(const QString &oldPath, const QString &newPath, bool isDir,
                                        const SyncDisk &disk, BatchStamps &stamps)
{
    if (disk.isUploadOnly()) {
        localFileAdd(newPath, disk, &stamps);
        return;
    }
    if (!SyncDiskTool::fileExistInDB(oldPath, disk)) {
        // Nothing known under the old name: the item is new to the folder.
        if (NDUtil::existFileWithFilePath(newPath))
            localFileAdd(newPath, disk, &stamps);
        return;
    }
    NBLogInfo(QStringLiteral("SyncDisk Local Rename->old name:%1 === new name:%2").arg(oldPath, newPath));
    post(isDir ? SyncDiskNotice::renamedDir() : SyncDiskNotice::renamedItem(),
         {{QStringLiteral("oldName"), oldPath}, {QStringLiteral("newName"), newPath},
          {QStringLiteral("filePath"), newPath}});
}

void SyncDiskDetector::Core::typeChanged(const QVariant &object)
{
    const QVariant value = object.toMap().value(QStringLiteral("syncDisk"));
    const std::optional<SyncDisk> carried = SyncDiskNotice::syncDiskOf(value);
    if (!carried)
        return;
    const SyncDisk &changed = *carried;
    std::lock_guard lock(mutex);
    if (changed.diskId != settings.diskId)
        return;
    settings.filterType = changed.filterType;
    settings.isAutoSync = changed.isAutoSync;
    settings.syncType = changed.syncType;
    if (syncDisk.get() != value.value<std::shared_ptr<SyncDisk>>().get()) {
        syncDisk->filterType = changed.filterType;
        syncDisk->isAutoSync = changed.isAutoSync;
        syncDisk->syncType = changed.syncType;
    }
}

SyncDiskDetector::SyncDiskDetector(std::shared_ptr<SyncDisk> syncDisk)
    : d(std::make_shared<Core>())
{
    d->syncDisk = syncDisk ? std::move(syncDisk) : std::make_shared<SyncDisk>();
    d->settings = *d->syncDisk;
    std::weak_ptr<Core> weak = d;
    NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::typeChanged(), d.get(),
                                                    [weak](const Notification &notification) {
                                                        if (const auto core = weak.lock())
                                                            core->typeChanged(notification.object);
                                                    });
}

SyncDiskDetector::~SyncDiskDetector()
{
    NotificationCenter::defaultCenter().removeObserver(d.get());
    d->stop();
}

void SyncDiskDetector::detectorStart()
{
    d->start();
}

void SyncDiskDetector::detectorStop()
{
    d->stop();
}

void SyncDiskDetector::ScanningLocalFile()
{
    d->requestScan();
}

bool SyncDiskDetector::isScanning() const
{
    return d->scanning.load() || d->awaitingWatches.load();
}

void SyncDiskDetector::setScanEnded(std::function<void()> ended)
{
    std::lock_guard lock(d->mutex);
    d->scanEnded = std::move(ended);
}
