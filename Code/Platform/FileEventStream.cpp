#include "FileEventStream.h"

#include "Clock.h"
#include "NBLog.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Opens and closes are counted only to tell a write in progress from a
// change of the modification time alone, which the kernel reports the same way.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
                                | IN_MODIFY | IN_OPEN | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF
                                | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isFolder(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

struct FileEventStream::State
{
    QString root;
    Handler handler;
    std::function<void()> watching;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};

    // Only the stream thread touches what follows.
    QHash<int, QString> folderOfWatch;
    QHash<QString, int> watchOfFolder;
    QSet<QString> unwatched;
    QHash<QString, int> openFiles;                   // path -> opens not yet closed
    QList<Event> batch;
    QHash<QString, qsizetype> lastPlainEvent;        // path -> index of its last merge-able event
    struct MoveOut { qsizetype index; QString path; bool isDir; };
    QHash<uint32_t, MoveOut> movesOut;               // first halves waiting for a second half
    bool scanQueued = false;
    quint64 nextId = 1;
    SteadyClock::time_point batchDeadline{};
    SteadyClock::time_point lastRead{};
    SteadyClock::time_point nextRescan{};

    ~State()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void run();
    // Whether any event was read.
    bool readEvents();
    void handle(const inotify_event &event);
    void append(const QString &path, quint32 flags);
    void queueScan();
    void watchTree(const QString &folder, bool reportContents);
    void forgetTree(const QString &folder);
    void moveTree(const QString &from, const QString &to);
    void retryUnwatched();
    void deliver();
};

void FileEventStream::State::append(const QString &path, quint32 flags)
{
    if (batch.isEmpty())
        batchDeadline = SteadyClock::now() + Clock::interval(kLatency);
    // A path changed several times in a batch is one event, as long as no
    // rename of it came between.
    if (!(flags & Renamed)) {
        const auto last = lastPlainEvent.constFind(path);
        if (last != lastPlainEvent.cend()) {
            batch[*last].flags |= flags;
            return;
        }
        lastPlainEvent.insert(path, batch.size());
    } else {
        lastPlainEvent.remove(path);
    }
    batch.append(Event{path, flags, 0});
}

void FileEventStream::State::queueScan()
{
    if (scanQueued)
        return;
    scanQueued = true;
    if (batch.isEmpty())
        batchDeadline = SteadyClock::now() + Clock::interval(kLatency);
    batch.append(Event{root, ScanNeeded, 0});
}

void FileEventStream::State::watchTree(const QString &folder, bool reportContents)
{
    const QByteArray name = QFile::encodeName(folder);
    const int watch = ::inotify_add_watch(inotifyFd, name.constData(), kWatchMask);
    if (watch < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        NBLogError(QStringLiteral("no watch for %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        unwatched.insert(folder);
        queueScan();
        return;
    }
    unwatched.remove(folder);
    const QString previous = folderOfWatch.value(watch);
    if (!previous.isEmpty() && previous != folder)
        watchOfFolder.remove(previous);
    folderOfWatch.insert(watch, folder);
    watchOfFolder.insert(folder, watch);

    // Listed after the watch exists: nothing created in between is missed,
    // and what both report is merged into one event.
    DIR *dir = ::opendir(name.constData());
    if (!dir)
        return;
    QStringList subfolders;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QString path = folder + u'/' + QFile::decodeName(entry->d_name);
        const bool childIsDir = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isFolder(path));
        if (reportContents)
            append(path, Created | (childIsDir ? quint32(IsDir) : 0u));
        if (childIsDir)
            subfolders << path;
    }
    ::closedir(dir);
    for (const QString &subfolder : subfolders)
        watchTree(subfolder, reportContents);
}

void FileEventStream::State::forgetTree(const QString &folder)
{
    const QString below = folder + u'/';
    for (auto it = watchOfFolder.begin(); it != watchOfFolder.end();) {
        if (it.key() == folder || it.key().startsWith(below)) {
            ::inotify_rm_watch(inotifyFd, it.value());
            folderOfWatch.remove(it.value());
            it = watchOfFolder.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = unwatched.begin(); it != unwatched.end();)
        it = (*it == folder || it->startsWith(below)) ? unwatched.erase(it) : std::next(it);
}

void FileEventStream::State::moveTree(const QString &from, const QString &to)
{
    const QString below = from + u'/';
    QHash<QString, int> moved;
    for (auto it = watchOfFolder.begin(); it != watchOfFolder.end();) {
        if (it.key() == from || it.key().startsWith(below)) {
            moved.insert(to + it.key().mid(from.size()), it.value());
            it = watchOfFolder.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
        watchOfFolder.insert(it.key(), it.value());
        folderOfWatch.insert(it.value(), it.key());
    }
}

void FileEventStream::State::handle(const inotify_event &event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        NBLogError(QStringLiteral("file events of %1 were dropped; a scan follows").arg(root));
        queueScan();
        return;
    }
    const auto folder = folderOfWatch.constFind(event.wd);
    if (folder == folderOfWatch.cend())
        return;
    const QString folderPath = *folder;
    if (event.mask & IN_IGNORED) {
        watchOfFolder.remove(folderPath);
        folderOfWatch.remove(event.wd);
        return;
    }
    if (event.len == 0 || event.name[0] == '\0') {
        // Events of a folder about itself also reach its parent; only the
        // root has no parent to tell.
        if (folderPath == root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)))
            append(root, Removed | IsDir);
        return;
    }
    const QString path = folderPath + u'/' + QFile::decodeName(event.name);
    const quint32 dirFlag = (event.mask & IN_ISDIR) ? quint32(IsDir) : 0u;

    if (!dirFlag && (event.mask & IN_OPEN)) {
        ++openFiles[path];
        return;
    }
    if (!dirFlag && (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))) {
        const auto open = openFiles.find(path);
        if (open != openFiles.end() && --*open <= 0)
            openFiles.erase(open);
    }
    if (event.mask & IN_MODIFY) {
        // A write reports itself when the file is closed; a change of the
        // modification time alone comes without an open.
        if (!dirFlag && !openFiles.contains(path))
            append(path, Modified);
        return;
    }
    if (event.mask & IN_CLOSE_NOWRITE)
        return;

    if (event.mask & IN_CREATE) {
        append(path, Created | dirFlag);
        if (dirFlag)
            watchTree(path, true);
    } else if (event.mask & IN_DELETE) {
        openFiles.remove(path);
        append(path, Removed | dirFlag);
    } else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
        append(path, Modified | dirFlag);
    } else if (event.mask & IN_MOVED_FROM) {
        openFiles.remove(path);
        append(path, Renamed | dirFlag);
        movesOut.insert(event.cookie, MoveOut{batch.size() - 1, path, dirFlag != 0});
    } else if (event.mask & IN_MOVED_TO) {
        const auto out = movesOut.find(event.cookie);
        if (out == movesOut.end()) {
            append(path, Renamed | dirFlag);
            if (dirFlag)
                watchTree(path, true);
            return;
        }
        // The second half goes right after the first, so their ids follow.
        const MoveOut first = *out;
        movesOut.erase(out);
        batch.insert(first.index + 1, Event{path, Renamed | dirFlag, 0});
        for (auto it = lastPlainEvent.begin(); it != lastPlainEvent.end(); ++it) {
            if (*it > first.index)
                ++*it;
        }
        for (auto it = movesOut.begin(); it != movesOut.end(); ++it) {
            if (it->index > first.index)
                ++it->index;
        }
        lastPlainEvent.remove(path);
        if (dirFlag)
            moveTree(first.path, path);
    }
}

bool FileEventStream::State::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
        if (length <= 0)
            return any;
        any = true;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            handle(*event);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

void FileEventStream::State::retryUnwatched()
{
    const QSet<QString> missing = unwatched;
    unwatched.clear();
    for (const QString &folder : missing) {
        if (isFolder(folder))
            watchTree(folder, false);
    }
    // What happened in those folders while nobody watched is only found by a scan.
    queueScan();
}

void FileEventStream::State::deliver()
{
    // Halves of a rename still in the kernel's queue join this batch.
    readEvents();
    // A folder moved out of the tree is no longer ours to watch.
    for (const MoveOut &out : std::as_const(movesOut)) {
        if (out.isDir)
            forgetTree(out.path);
    }
    movesOut.clear();
    lastPlainEvent.clear();
    scanQueued = false;
    QList<Event> events;
    events.swap(batch);
    for (Event &event : events)
        event.id = nextId++;
    if (!stopping.load())
        handler(events);
}

void FileEventStream::State::run()
{
    watchTree(root, false);
    if (watching)
        watching();
    nextRescan = SteadyClock::now() + Clock::interval(kMissingWatchRescan);
    while (!stopping.load()) {
        const auto now = SteadyClock::now();
        SteadyClock::time_point wakeAt = SteadyClock::time_point::max();
        // While a batch gathers, or right after a read, the kernel's queue is
        // read at a pace instead of at each event it gets: a folder written
        // to busily would wake this thread for every few events, and so would
        // the opens and closes of files only read, which the sync's own
        // uploads make several of per file and which never join a batch.
        const SteadyClock::time_point nextRead = lastRead + Clock::interval(FileEventStream::kReadPace);
        const bool gathering = !batch.isEmpty();
        const bool paced = gathering || now < nextRead;
        if (gathering)
            wakeAt = std::min(batchDeadline, nextRead);
        else if (paced)
            wakeAt = nextRead;
        if (!unwatched.isEmpty())
            wakeAt = std::min(wakeAt, nextRescan);
        int timeout = -1;
        if (wakeAt != SteadyClock::time_point::max()) {
            // Rounded up: a wait cut short would spin until the moment came.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
            timeout = int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
        }
        // poll passes over a negative descriptor.
        pollfd fds[2] = {{paced ? -1 : inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (stopping.load())
            break;
        const auto after = SteadyClock::now();
        if ((ready > 0 && (fds[0].revents & POLLIN)) || (paced && after >= nextRead)) {
            // A read that found nothing starts no pace: an idle folder waits
            // for its next event.
            if (readEvents() || !batch.isEmpty())
                lastRead = after;
        }
        if (!unwatched.isEmpty() && after >= nextRescan) {
            nextRescan = after + Clock::interval(kMissingWatchRescan);
            retryUnwatched();
        } else if (unwatched.isEmpty()) {
            nextRescan = after + Clock::interval(kMissingWatchRescan);
        }
        if (!batch.isEmpty() && SteadyClock::now() >= batchDeadline)
            deliver();
    }
}

FileEventStream::FileEventStream(const QString &root, Handler handler)
    : m_state(std::make_shared<State>())
{
    QString folder = root;
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    m_state->root = folder;
    m_state->handler = std::move(handler);
}

FileEventStream::~FileEventStream()
{
    stop();
}

bool FileEventStream::start(std::function<void()> watching)
{
    State &state = *m_state;
    if (state.thread.joinable() || !isFolder(state.root) || !state.handler)
        return false;
    state.watching = std::move(watching);
    state.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state.inotifyFd < 0 || state.wakeFd < 0) {
        NBLogError(QStringLiteral("no file events for %1: %2").arg(state.root, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    state.stopping.store(false);
    // The thread keeps the state alive: a handler may drop the stream.
    state.thread = std::thread([keep = m_state] { keep->run(); });
    return true;
}

void FileEventStream::stop()
{
    State &state = *m_state;
    state.stopping.store(true);
    if (state.wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state.wakeFd, &one, sizeof one);
    }
    if (!state.thread.joinable())
        return;
    if (state.thread.get_id() == std::this_thread::get_id())
        state.thread.detach();
    else
        state.thread.join();
}
