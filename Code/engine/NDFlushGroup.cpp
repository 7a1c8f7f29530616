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

// One target per distinct file or folder, however many entries name it.
template<typename Entries>
QHash<QByteArray, Target> openTargets(const Entries &entries, bool folders)
{
    QHash<QByteArray, Target> targets;
    for (const auto &entry : entries) {
        if (targets.contains(entry.path))
            continue;
        Target target;
        target.fd = openForFlush(entry.path, folders);
        if (target.fd < 0)
            target.error = errno;
        else if (!folders)
            ::sync_file_range(target.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        targets.insert(entry.path, target);
    }
    return targets;
}

template<typename Entries>
std::vector<int> errorsOf(const Entries &entries, const QHash<QByteArray, Target> &targets)
{
    std::vector<int> errors;
    errors.reserve(entries.size());
    for (const auto &entry : entries)
        errors.push_back(targets.value(entry.path).error);
    return errors;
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
        std::vector<Entry> folders;
        std::vector<Entry> files;
        for (Entry &entry : group)
            (entry.folder ? folders : files).push_back(std::move(entry));
        if (standIn) {
            finish(folders, flushWith(standIn, folders));
            finish(files, flushWith(standIn, files));
        } else {
            flush(folders, files);
        }
    }
}

void NDFlushGroup::finish(const std::vector<Entry> &entries, const std::vector<int> &errors)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].then(errors[i]);
        --m_backlog;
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

void NDFlushGroup::flush(const std::vector<Entry> &folders, const std::vector<Entry> &files)
{
    // Every file's write-back starts before anything is waited for, so the
    // waits below find most of the data on its way already.
    QHash<QByteArray, Target> fileTargets = openTargets(files, false);
    QHash<QByteArray, Target> folderTargets = openTargets(folders, true);
    // Folders first, and their work at once: each stands for a rename whose
    // data is on the disk already, and the download it finishes need not wait
    // for the data of the files behind it. A folder's last download thus
    // ends a group sooner, and with it the wait of whatever waits for all.
    flushAll(folderTargets, true);
    finish(folders, errorsOf(folders, folderTargets));
    flushAll(fileTargets, false);
    finish(files, errorsOf(files, fileTargets));
}
