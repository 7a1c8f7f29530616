#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Puts written bytes and renames on the disk before the rows that record them
// are written, so that after a power loss no block flag stands over bytes
// that never arrived and no completed row over a missing or empty target.
//
// Flushes are grouped the way a database groups its commits: callers hand in
// "flush this file's data" or "flush this folder's entries" together with the
// work that may only run afterwards, and one worker takes everything handed
// in meanwhile. It starts the write-back of the group's files, flushes each
// folder of the group once and runs the work that waited for the folders,
// then waits for each file (on a journaling file system the first wait
// commits what the others need as well) and runs the work that waited for
// the files; each kind in the order it came. A folder of many small files
// thus shares a few flushes instead of paying one per file.
//
// Threads: one worker for the process, which has a few helpers share the
// files of a large group with it, each opening and waiting for its own. The
// work runs on the worker and must not block or take long: hand it on (a
// serial context's async) when it does more than queue. The work gets 0, or
// the errno of the failed flush.
class NDFlushGroup
{
public:
    using Then = std::function<void(int error)>;

    static NDFlushGroup &shared();

    void flushFileData(const QString &path, Then then);
    void flushFolder(const QString &path, Then then);
    // Flushes handed in whose work has not run yet.
    int backlog() const { return m_backlog; }

    // Stands in for the flush of one file or folder (its errno or 0), so a
    // test can see what was flushed when; an empty one restores the real
    // flush. Called on the worker.
    using StandIn = std::function<int(const QString &path, bool folder)>;
    static void setStandIn(StandIn standIn);

    NDFlushGroup(const NDFlushGroup &) = delete;
    NDFlushGroup &operator=(const NDFlushGroup &) = delete;

private:
    static constexpr size_t MaxGroup = 256;

    struct Entry
    {
        QByteArray path;
        bool folder = false;
        Then then;
    };

    NDFlushGroup();
    void add(Entry entry);
    void work();
    // Flushes a group's folders and runs their work, then its files' data.
    void flush(const std::vector<Entry> &folders, const std::vector<Entry> &files);
    // Each entry's errno, in the given order.
    static std::vector<int> flushWith(const StandIn &standIn, const std::vector<Entry> &group);
    // Runs each entry's work with its errno.
    void finish(const std::vector<Entry> &entries, const std::vector<int> &errors);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_pending;
    std::atomic<int> m_backlog{0};
};
