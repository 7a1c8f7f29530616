#include "NDFlushGroup.h"

#include "OperationQueue.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

namespace {

// Opens read-only: fdatasync and fsync need no write access, and a folder
// cannot be opened for writing at all.
int openForFlush(const QByteArray &path, bool folder)
{
    for (;;) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

int flushDescriptor(int fd, bool folder)
{
    for (;;) {
        const int result = folder ? ::fsync(fd) : ::fdatasync(fd);
        if (result == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

struct Target
{
    int fd = -1;
    int error = 0;
};

// Files waited for at once, and the files that give one more waiting thread
// enough to do.
constexpr size_t ParallelFlushes = 4;
constexpr size_t FilesPerWaiter = 8;

// The threads that wait with the worker; made once, when first wanted.
OperationQueue &flushHelpers()
{
    static OperationQueue *helpers = new OperationQueue(int(ParallelFlushes) - 1);
    return *helpers;
}

// Waits for the flush of each target that opened, and closes it. Each wait
// ends with the disk's own acknowledgement, and a disk answers several
// flushes in flight sooner than the same flushes one after the other: a group
// is waited for by one thread per few files, up to a handful. A sync folder's
// next change set waits for the last files of the one before, and a group
// waited for one by one would make that wait as long as the group.
void flushAll(QHash<QByteArray, Target> &opened, bool folders)
{
    std::vector<Target *> targets;
    targets.reserve(size_t(opened.size()));
    for (Target &target : opened) {
        if (target.fd >= 0)
            targets.push_back(&target);
    }
    std::atomic<size_t> next{0};
    const auto drain = [&targets, &next, folders] {
        for (size_t i = next++; i < targets.size(); i = next++) {
            Target &target = *targets[i];
            target.error = flushDescriptor(target.fd, folders);
            // Some file systems report a failed write-back only at close.
            if (::close(target.fd) != 0 && target.error == 0 && errno != EINTR)
                target.error = errno;
        }
    };
    std::vector<std::future<void>> helpers;
    const size_t waiters = std::clamp<size_t>(targets.size() / FilesPerWaiter, 1, ParallelFlushes);
    for (size_t h = 1; h < waiters; ++h) {
        auto done = std::make_shared<std::promise<void>>();
        helpers.push_back(done->get_future());
        flushHelpers().add([&drain, done] {
            drain();
            done->set_value();
        });
    }
    drain();
    for (std::future<void> &helper : helpers)
        helper.wait();
}

std::mutex standInMutex;
NDFlushGroup::StandIn standInFlush;

} // namespace

void NDFlushGroup::setStandIn(StandIn standIn)
{
    std::lock_guard lock(standInMutex);
    standInFlush = std::move(standIn);
}

NDFlushGroup &NDFlushGroup::shared()
{
    // Never destroyed: work handed in late at exit must not meet a joined
    // worker or a destroyed queue.
    static NDFlushGroup *group = new NDFlushGroup();
    return *group;
}

NDFlushGroup::NDFlushGroup()
{
    std::thread([this] { work(); }).detach();
}

void NDFlushGroup::flushFileData(const QString &path, Then then)
{
    add({QFile::encodeName(path), false, std::move(then)});
}

void NDFlushGroup::flushFolder(const QString &path, Then then)
{
    add({QFile::encodeName(path), true, std::move(then)});
}

void NDFlushGroup::add(Entry entry)
{
    ++m_backlog;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(entry));
    }
    m_wake.notify_one();
}

void NDFlushGroup::work()
{
    for (;;) {
        std::vector<Entry> group;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_pending.empty(); });
            // A group holds a descriptor per file while it flushes: a bounded
            // group keeps that far below the process's descriptor limit.
            if (m_pending.size() <= MaxGroup) {
                group.swap(m_pending);
            } else {
                const auto end = m_pending.begin() + MaxGroup;
                group.assign(std::make_move_iterator(m_pending.begin()), std::make_move_iterator(end));
                m_pending.erase(m_pending.begin(), end);
            }
        }
        StandIn standIn;
        {
            std::lock_guard lock(standInMutex);
            standIn = standInFlush;
        }
        const std::vector<int> errors = standIn ? flushWith(standIn, group) : flush(group);
        for (size_t i = 0; i < group.size(); ++i) {
            group[i].then(errors[i]);
            --m_backlog;
        }
    }
}

std::vector<int> NDFlushGroup::flushWith(const StandIn &standIn, const std::vector<Entry> &group)
{
    std::vector<int> errors;
    errors.reserve(group.size());
    for (const Entry &entry : group)
        errors.push_back(standIn(QFile::decodeName(entry.path), entry.folder));
    return errors;
}

std::vector<int> NDFlushGroup::flush(const std::vector<Entry> &group)
{
    // One flush per distinct file or folder, however many entries name it.
    QHash<QByteArray, Target> files;
    QHash<QByteArray, Target> folders;
    for (const Entry &entry : group) {
        QHash<QByteArray, Target> &targets = entry.folder ? folders : files;
        if (targets.contains(entry.path))
            continue;
        Target target;
        target.fd = openForFlush(entry.path, entry.folder);
        if (target.fd < 0)
            target.error = errno;
        else if (!entry.folder)
            // Starts the write-back of every file before waiting for any, so
            // the waits below find most of their data on its way already.
            ::sync_file_range(target.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        targets.insert(entry.path, target);
    }
    // Folders first: each stands for a rename whose data is on the disk
    // already, and the download it finishes waits for nothing else.
    flushAll(folders, true);
    flushAll(files, false);
    std::vector<int> errors;
    errors.reserve(group.size());
    for (const Entry &entry : group)
        errors.push_back((entry.folder ? folders : files).value(entry.path).error);
    return errors;
}
