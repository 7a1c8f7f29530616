/*
 * Changes real files and folders and checks the events, flags and batches that a FileEventStream
 * hands to its handler. For each test init() makes a fresh root, a Recorder and a stream, and
 * waits until the root is watched. A test then changes the tree, calls settle() and reads what was
 * recorded, often clearing it between two steps. Handler and test run on different threads, so the
 * Recorder guards its batches with a mutex. The handler points into the Recorder, which therefore
 * has to outlive the stream.
 */
#include "Clock.h"
#include "FileEventStream.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Flag = FileEventStream::Flag;

// The batches a stream delivered, as the handler saw them.
class Recorder
{
public:
    // While m_held is set the handler waits inside the callback and so blocks the thread that
    // delivers events. The wait gives up the mutex, so the test can still read batches and call
    // hold(false).
    FileEventStream::Handler handler()
    {
        return [this](const QList<FileEventStream::Event> &events) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_held; });
            m_batches.append(events);
        };
    }
    // Returns a copy, so a caller can walk through it while further batches arrive.
    QList<QList<FileEventStream::Event>> batches() const
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }
    // Takes no lock itself: batches() locks the same mutex, which is not recursive, so locking
    // here as well would deadlock.
    QList<FileEventStream::Event> events() const
    {
        QList<FileEventStream::Event> all;
        for (const auto &batch : batches())
            all += batch;
        return all;
    }
    // Flags of every event of the path, in order.
    QList<quint32> flagsOf(const QString &path) const
    {
        QList<quint32> flags;
        for (const auto &event : events()) {
            if (event.path == path)
                flags << event.flags;
        }
        return flags;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_batches.clear();
    }
    void hold(bool held)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        // Notifies after the lock is released, so the woken handler can take the mutex at once.
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    QList<QList<FileEventStream::Event>> m_batches;
};

// Creates, writes and closes the file in quick succession, so that these steps fall within one
// latency of the stream.
bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("data") == 4;
}

// Asks whether some event carries the flag, whatever other flags were merged into it.
bool hasFlag(const QList<quint32> &flags, quint32 flag)
{
    for (quint32 f : flags) {
        if (f & flag)
            return true;
    }
    return false;
}

} // namespace

// Real inotify in a temporary folder, with the latency shortened.
class TestFileEventStream : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    QString m_root;
    Recorder *m_recorder = nullptr;
    FileEventStream *m_stream = nullptr;

    QString at(const QString &relative) const { return m_root + u'/' + relative; }
    // Waits until the stream has been quiet for a few latencies.
    void settle()
    {
        // No count equals -1, so the first round can never return: two readings in a row have to
        // agree, even when both are 0.
        qsizetype seen = -1;
        for (int i = 0; i < 100; ++i) {
            // At scale 0.1 this is 3 * 100 = 300 ms a round, so 100 rounds limit the wait to about
            // 30 seconds.
            QTest::qWait(Clock::intervalMs(1000) * 3);
            const qsizetype now = m_recorder->events().size();
            if (now == seen)
                return;
            seen = now;
        }
    }

private Q_SLOTS:
    // The scale applies to the whole process, so cleanupTestCase() sets it back to 1.0 for the
    // test classes that run later.
    void initTestCase() { Clock::setScale(0.1); }
    void cleanupTestCase() { Clock::setScale(1.0); }
    void init()
    {
        m_dir = new QTemporaryDir;
        // The root is a subfolder, which leaves room beside it for an unwatched folder on the same
        // file system.
        m_root = m_dir->filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(m_root));
        m_recorder = new Recorder;
        m_stream = new FileEventStream(m_root, m_recorder->handler());
        // The first watches are set on the stream's thread.
        auto watching = std::make_shared<std::atomic<bool>>(false);
        // The callback shares ownership of the flag, so it can still write to it if init() has
        // already returned after a timeout.
        QVERIFY(m_stream->start([watching] { *watching = true; }));
        QTRY_VERIFY(watching->load());
    }
    void cleanup()
    {
        // A test that failed while holding would leave the handler waiting, so it is released
        // before the stream is deleted.
        m_recorder->hold(false);
        delete m_stream;
        delete m_recorder;
        delete m_dir;
    }

    // What a walk started from the callback would miss arrives as an event:
    // by then the deepest folder is watched as well.
    void watchingIsCalledOnceTheTreeIsWatched()
    {
        const QString deep = at("one/two/three");
        QVERIFY(QDir().mkpath(deep));
        Recorder recorder;
        std::atomic<int> calls{0};
        // The fixture's stream started on an empty root; this one finds three levels of folders
        // already there. It is declared last and so destroyed first, before the recorder and the
        // counter it uses.
        FileEventStream stream(m_root, recorder.handler());
        QVERIFY(stream.start([&] {
            ++calls;
            writeFile(deep + QStringLiteral("/late.txt"));
        }));
        QTRY_VERIFY(hasFlag(recorder.flagsOf(deep + QStringLiteral("/late.txt")), Flag::Created));
        QCOMPARE(calls.load(), 1);
    }

    void createdFilesAndFolders()
    {
        QVERIFY(writeFile(at("a.txt")));
        QVERIFY(QDir().mkdir(at("d")));
        // These files follow the new folder at once, possibly before the stream has set a watch on
        // it.
        for (const char *name : {"d/1", "d/2", "d/3"})
            QVERIFY(writeFile(at(name)));
        settle();
        // Creation and writing are merged into one event that carries both flags.
        QCOMPARE(m_recorder->flagsOf(at("a.txt")), QList<quint32>{Flag::Created | Flag::Modified});
        const QList<quint32> folder = m_recorder->flagsOf(at("d"));
        QCOMPARE(folder.size(), 1);
        QVERIFY(folder.first() & Flag::Created);
        QVERIFY(folder.first() & Flag::IsDir);
        // Listed and reported by the new watch alike, each file is one event.
        for (const char *name : {"d/1", "d/2", "d/3"}) {
            const QList<quint32> flags = m_recorder->flagsOf(at(name));
            QCOMPARE(flags.size(), 1);
            QVERIFY(flags.first() & Flag::Created);
        }

        m_recorder->clear();
        QVERIFY(QFile::setPermissions(at("a.txt"), QFile::ReadOwner | QFile::WriteOwner));
        QFile file(at("d/2"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(QFile::remove(at("d/3")));
        // Only the modification time, set by path without opening the file.
        const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        // UTIME_OMIT leaves the access time alone, so the second entry is the only time that
        // changes. The event has to be Modified and nothing else.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(at("d/1")).constData(), times, 0), 0);
        settle();
        QVERIFY(hasFlag(m_recorder->flagsOf(at("d/2")), Flag::Modified));
        QCOMPARE(m_recorder->flagsOf(at("d/1")), QList<quint32>{Flag::Modified});
        QCOMPARE(m_recorder->flagsOf(at("d/3")), QList<quint32>{Flag::Removed});
    }

    void renameHalvesArriveTogether()
    {
        QVERIFY(writeFile(at("a.txt")));
        QVERIFY(QDir().mkpath(at("f/g")));
        settle();
        m_recorder->clear();

        QVERIFY(QFile::rename(at("a.txt"), at("b.txt")));
        QVERIFY(QDir().rename(at("f"), at("F")));
        settle();
        // Two renames within one latency give one batch of four events, the old path before the
        // new one each time.
        const auto batches = m_recorder->batches();
        QCOMPARE(batches.size(), 1);
        const auto &events = batches.first();
        QCOMPARE(events.size(), 4);
        QCOMPARE(events.at(0).path, at("a.txt"));
        QCOMPARE(events.at(1).path, at("b.txt"));
        QCOMPARE(events.at(2).path, at("f"));
        QCOMPARE(events.at(3).path, at("F"));
        for (int i = 0; i < 4; ++i)
            QVERIFY(events.at(i).flags & Flag::Renamed);
        QVERIFY(events.at(2).flags & Flag::IsDir);
        // The halves of a rename have consecutive ids, so they can be paired: if a.txt has id 7,
        // b.txt has 8.
        QCOMPARE(events.at(1).id, events.at(0).id + 1);
        QCOMPARE(events.at(3).id, events.at(2).id + 1);

        // The moved folder's watches follow it, to any depth.
        m_recorder->clear();
        QVERIFY(writeFile(at("F/g/new.txt")));
        settle();
        QVERIFY(hasFlag(m_recorder->flagsOf(at("F/g/new.txt")), Flag::Created));
        QVERIFY(m_recorder->flagsOf(at("f/g/new.txt")).isEmpty());
    }

    void movesOutAndIn()
    {
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        // Filled where the stream does not watch, so these files can only be found by listing the
        // folder once it has moved in.
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/in")));
        for (const char *name : {"/in/1", "/in/2", "/in/3"})
            QVERIFY(writeFile(outside + QLatin1String(name)));
        QVERIFY(QDir().mkpath(at("leaving")));
        settle();
        m_recorder->clear();

        QVERIFY(QDir().rename(at("leaving"), outside + QStringLiteral("/left")));
        QVERIFY(QDir().rename(outside + QStringLiteral("/in"), at("in")));
        settle();
        // A move across the border of the root shows only one half, so each folder has a single
        // Renamed event without a partner.
        QCOMPARE(m_recorder->flagsOf(at("leaving")), QList<quint32>{Flag::Renamed | Flag::IsDir});
        QCOMPARE(m_recorder->flagsOf(at("in")), QList<quint32>{Flag::Renamed | Flag::IsDir});
        // Only the folder itself was renamed; its contents are new to the stream and are reported
        // as Created.
        for (const char *name : {"in/1", "in/2", "in/3"})
            QCOMPARE(m_recorder->flagsOf(at(name)), QList<quint32>{Flag::Created});

        // A folder moved away is no longer watched.
        m_recorder->clear();
        QVERIFY(writeFile(outside + QStringLiteral("/left/x")));
        // A change that has to be seen: exactly one event, for this file, shows that the stream
        // still works and that the write in the folder moved away was ignored.
        QVERIFY(writeFile(at("in/4")));
        settle();
        const auto events = m_recorder->events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().path, at("in/4"));
    }

    void droppedEventsAskForAScan()
    {
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limit.open(QIODevice::ReadOnly));
        const int queued = limit.readAll().trimmed().toInt();
        QVERIFY(queued > 0);

        // While the handler is busy nobody reads, and the kernel's queue overflows.
        m_recorder->hold(true);
        QVERIFY(writeFile(at("first")));
        // Gives the batch for "first" time to reach the held handler, which then keeps the stream
        // from reading.
        QTest::qWait(Clock::intervalMs(1000) * 3);
        // Creating and writing a file queues at least two events. With a limit of 16384, for
        // example, 8292 files make at least 16584.
        for (int i = 0; i < queued / 2 + 100; ++i)
            QVERIFY(writeFile(at(QStringLiteral("f%1").arg(i))));
        m_recorder->hold(false);
        settle();
        // An overflow loses the single paths, so the request for a scan names the root.
        QVERIFY(hasFlag(m_recorder->flagsOf(m_root), Flag::ScanNeeded));
    }

    void removedRoot()
    {
        QVERIFY(writeFile(at("a")));
        settle();
        m_recorder->clear();
        // The watched root itself disappears while the stream is running; its removal is reported
        // as well as that of the file in it.
        QVERIFY(QDir(m_root).removeRecursively());
        settle();
        QVERIFY(hasFlag(m_recorder->flagsOf(m_root), Flag::Removed));
        QVERIFY(hasFlag(m_recorder->flagsOf(at("a")), Flag::Removed));
    }

    // The handler deletes the stream that is calling it, so the destructor runs within a delivery
    // and must not wait for that delivery to end.
    void stopFromTheHandler()
    {
        FileEventStream *stream = nullptr;
        std::atomic<int> calls{0};
        // The pointer is captured by reference because it gets its value only after the
        // constructor has taken the handler.
        stream = new FileEventStream(m_root, [&](const QList<FileEventStream::Event> &) {
            // Counted before the delete, which may take the handler and its captures with it.
            ++calls;
            delete stream;
        });
        std::atomic<bool> watching{false};
        QVERIFY(stream->start([&watching] { watching = true; }));
        QTRY_VERIFY(watching.load());
        QVERIFY(writeFile(at("x")));
        QTRY_COMPARE(calls.load(), 1);
        // A later change must not reach the handler of the deleted stream.
        QVERIFY(writeFile(at("y")));
        QTest::qWait(Clock::intervalMs(1000) * 3);
        QCOMPARE(calls.load(), 1);
    }
};

NIMBRA_TEST(TestFileEventStream)
#include "tst_FileEventStream.moc"
