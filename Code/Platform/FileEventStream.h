#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// Watches a folder and everything below it (inotify, one watch per folder)
// and delivers what happened in batches, each a latency after its first
// event, in the order it happened.
//
// Each event names one path with flags. Both halves of a rename inside the
// tree arrive in one batch with consecutive ids, the old path first; a move
// out of the tree is a lone first half, a move in a lone second half. A folder
// created or moved in is watched and then listed: its contents arrive as
// created. A folder moved inside the tree keeps its watches under its new
// path. When the kernel drops events or refuses a watch, a "scan needed"
// event for the root arrives instead, and again every kMissingWatchRescan
// while some folder stays unwatched.
//
// Threads: the stream reads and calls the handler on a thread of its own,
// never on the main thread. After stop() returns (or the destructor), the
// handler is not called again; both may be called from inside the handler.
class FileEventStream
{
public:
    enum Flag : quint32 {
        ScanNeeded = 0x1,
        Created = 0x100,
        Removed = 0x200,
        Renamed = 0x800,
        Modified = 0x1000,   // written and closed, or times changed
        IsDir = 0x20000,
    };

    struct Event
    {
        QString path;
        quint32 flags = 0;
        quint64 id = 0;
    };
    using Handler = std::function<void(const QList<Event> &)>;

    static constexpr std::chrono::milliseconds kLatency{1000};
    static constexpr std::chrono::milliseconds kReadPace{10};
    static constexpr std::chrono::milliseconds kMissingWatchRescan{60000};

    FileEventStream(const QString &root, Handler handler);
    ~FileEventStream();
    FileEventStream(const FileEventStream &) = delete;
    FileEventStream &operator=(const FileEventStream &) = delete;

    // False when the root is not a folder or the system offers no watch.
    // `watching`, when given, is called on the stream's thread once every
    // folder of the tree is watched: whatever changes after it began arrives
    // as an event, so a walk of the tree started from it misses nothing.
    bool start(std::function<void()> watching = {});
    void stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
