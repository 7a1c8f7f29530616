#include "NDFlushGroup.h"

#include "NDGuarded.h"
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
#include <utility>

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

// The most threads that flush one group, and the files that give one more of
// them enough to do.
constexpr size_t ParallelFlushes = 4;
constexpr size_t FilesPerWaiter = 8;

// The threads that flush with the worker; made once, when first wanted.
OperationQueue &flushHelpers()
{
    static OperationQueue *helpers = new OperationQueue(int(ParallelFlushes) - 1);
    return *helpers;
}

// The paths a group names, each once however many entries name it, and the
// errno of each path's flush.
struct Targets
{
    std::vector<QByteArray> paths;
    std::vector<int> errors;
    QHash<QByteArray, size_t> indexOf;

    template<typename Entries>
    explicit Targets(const Entries &entries)
    {
        for (const auto &entry : entries) {
            if (indexOf.contains(entry.path))
                continue;
            indexOf.insert(entry.path, paths.size());
            paths.push_back(entry.path);
        }
        errors.assign(paths.size(), 0);
    }

    // Each entry's errno, in the entries' order.
    template<typename Entries>
    std::vector<int> errorsOf(const Entries &entries) const
    {
        std::vector<int> result;
        result.reserve(entries.size());
        for (const auto &entry : entries)
            result.push_back(errors[indexOf.value(entry.path)]);
        return result;
    }
};

// The targets from begin to end, flushed by one thread: every file of the
// share is opened, and its write-back started, before any is waited for, so
// the waits find most of the data on its way already.
class Share
{
public:
    Share(Targets &targets, bool folders, size_t begin, size_t end)
        : m_targets(targets), m_folders(folders), m_begin(begin), m_fds(end - begin, -1)
    {
    }

    ~Share()
    {
        for (const int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;

    void start()
    {
        for (size_t i = 0; i < m_fds.size(); ++i) {
            const int fd = openForFlush(m_targets.paths[m_begin + i], m_folders);
            if (fd < 0) {
                m_targets.errors[m_begin + i] = errno;
                continue;
            }
            if (!m_folders)
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_fds[i] = fd;
        }
    }

    void wait()
    {
        for (size_t i = 0; i < m_fds.size(); ++i) {
            const int fd = std::exchange(m_fds[i], -1);
            if (fd < 0)
                continue;
            int &error = m_targets.errors[m_begin + i];
            error = flushDescriptor(fd, m_folders);
            // Some file systems report a failed write-back only at close.
            if (::close(fd) != 0 && error == 0 && errno != EINTR)
                error = errno;
        }
    }

private:
    Targets &m_targets;
    bool m_folders;
    size_t m_begin;
    std::vector<int> m_fds;
};

// Flushes the targets in shares, one per few files up to a handful: each
// wait ends with the disk's own acknowledgement, and a disk answers several
// flushes in flight sooner than the same flushes one after the other. The
// shares past the first go to the helpers at once; the caller starts the
// first, runs meanwhile(), then waits for its share and the others. A sync
// folder's next change set waits for the last files of the one before, which
// a group flushed by one thread would make as long as the group; and while
// one thread opened every file of a large group, a folder of small files
// arriving piled up behind it until the transfers had to wait.
template<typename Meanwhile>
void flushInShares(Targets &targets, bool folders, Meanwhile meanwhile)
{
    const size_t count = targets.paths.size();
    const size_t shares = std::clamp<size_t>(count / FilesPerWaiter, 1, ParallelFlushes);
    const auto shareEnd = [count, shares](size_t share) { return count * (share + 1) / shares; };
    std::vector<std::future<void>> helpers;
    for (size_t share = 1; share < shares; ++share) {
        auto done = std::make_shared<std::promise<void>>();
        helpers.push_back(done->get_future());
        flushHelpers().add([&targets, folders, begin = shareEnd(share - 1), end = shareEnd(share), done] {
            Share own(targets, folders, begin, end);
            own.start();
            own.wait();
            done->set_value();
        });
    }
    Share own(targets, folders, 0, shareEnd(0));
    own.start();
    meanwhile();
    own.wait();
    for (std::future<void> &helper : helpers)
        helper.wait();
}

NDGuarded<NDFlushGroup::StandIn> standInFlush;

} // namespace

void NDFlushGroup::setStandIn(StandIn standIn)
{
    standInFlush.set(std::move(standIn));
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
        const StandIn standIn = standInFlush.get();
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
    // Folders first, and their work at once: each stands for a rename whose
    // data is on the disk already, and the download it finishes need not wait
    // for the data of the files behind it. A folder's last download thus
    // ends a group sooner, and with it the wait of whatever waits for all.
    Targets folderTargets(folders);
    Targets fileTargets(files);
    const auto flushFolders = [this, &folders, &folderTargets] {
        flushInShares(folderTargets, true, [] {});
        finish(folders, folderTargets.errorsOf(folders));
    };
    // A few folders are flushed by the worker while the helpers start on the
    // files; many take the helpers first.
    if (folderTargets.paths.size() >= 2 * FilesPerWaiter) {
        flushFolders();
        flushInShares(fileTargets, false, [] {});
    } else {
        flushInShares(fileTargets, false, flushFolders);
    }
    finish(files, fileTargets.errorsOf(files));
}
