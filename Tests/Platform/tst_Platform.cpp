/*
 * Tests the platform layer: notifications, queues, blocking waits, settings, trash, the scaled
 * clock and reachability. The concurrent tests use promises, condition variables and atomics to
 * bring threads to a known point instead of relying on timing alone. A std::thread is joined
 * before its results are compared, because a failing check returns from the test and destroying a
 * joinable thread ends the program. UserDefaults, Reachability and the Clock scale are shared by
 * the whole process, so what a test leaves in them is there for the next one.
 */
#include "Clock.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "OperationQueue.h"
#include "Reachability.h"
#include "SerialQueue.h"
#include "SyncWait.h"
#include "TestRegistry.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

using namespace std::chrono_literals;

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notificationsDeliverOnThePostingThread()
    {
        NotificationCenter center;
        // Only the address matters: it is the key under which the observers are added and later
        // removed.
        int owner = 0;
        std::thread::id seenOn;
        QVariantMap seenInfo;
        center.addObserver("Ping", &owner, [&](const Notification &n) {
            seenOn = std::this_thread::get_id();
            seenInfo = n.userInfo;
        });
        center.addObserver("Other", &owner, [&](const Notification &) { QFAIL("wrong name delivered"); });

        std::thread poster([&] { center.post("Ping", {}, {{"k", 1}}); });
        // Read before join(), after which the thread object no longer has the id.
        const auto posterId = poster.get_id();
        poster.join();
        QCOMPARE(seenOn, posterId);
        QCOMPARE(seenInfo.value("k").toInt(), 1);

        center.removeObserver(&owner);
        seenInfo.clear();
        center.post("Ping");
        QVERIFY(seenInfo.isEmpty());
    }

    // Observers of one name hear it in the order they were added, whoever
    // owns them; removing one name of an owner keeps its others.
    void observersHearInOrderAndLeaveByOwnerAndName()
    {
        NotificationCenter center;
        int a = 0, b = 0, c = 0;
        QStringList heard;
        // Builds a handler that records who heard which name, so one list shows both order and
        // origin.
        const auto note = [&heard](const QString &who) {
            return [&heard, who](const Notification &n) { heard << who + ':' + n.name; };
        };
        center.addObserver("N", &a, note("a"));
        center.addObserver("N", &b, note("b"));
        center.addObserver("M", &a, note("a"));
        center.addObserver("N", &c, note("c"));
        // The same owner observes the same name a second time; both handlers stay and each is
        // called.
        center.addObserver("N", &a, note("a2"));
        center.post("N");
        QCOMPARE(heard, QStringList({"a:N", "b:N", "c:N", "a2:N"}));

        heard.clear();
        // Takes away both handlers that this owner has for "N" and keeps the one for "M".
        center.removeObserver(&a, "N");
        center.removeObserver(&b);
        center.post("N");
        center.post("M");
        center.post("absent");
        // Only c is left for "N", then a hears "M"; posting a name nobody observes does nothing.
        QCOMPARE(heard, QStringList({"c:N", "a:M"}));

        // An owner may observe again after leaving.
        heard.clear();
        // An owner that comes back joins at the end, so it is heard after c.
        center.addObserver("N", &b, note("b"));
        center.post("N");
        QCOMPARE(heard, QStringList({"c:N", "b:N"}));
    }

    // The first handler removes itself and the second one while the delivery is under way. The
    // second must be skipped even in that running delivery, and removing an observer from within
    // its own handler must not wait for itself.
    void removingDuringDeliveryIsSafe()
    {
        NotificationCenter center;
        int first = 0, second = 0;
        int secondCalls = 0;
        center.addObserver("N", &first, [&](const Notification &) {
            center.removeObserver(&first);
            center.removeObserver(&second);
        });
        center.addObserver("N", &second, [&](const Notification &) { ++secondCalls; });
        center.post("N");
        center.post("N");
        QCOMPARE(secondCalls, 0);
    }

    // An owner removing its observers in its destructor, on another thread
    // than a delivery already inside its handler, must not be freed under
    // that handler.
    void removalWaitsForADeliveryOnAnotherThread()
    {
        struct Owner
        {
            std::atomic<bool> alive{true};
            ~Owner() { alive = false; }
        };
        NotificationCenter center;
        auto owner = std::make_unique<Owner>();
        Owner *raw = owner.get();
        // One promise tells the test that the handler is running, the other lets the handler
        // finish.
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> ownerAliveAtEnd{false};
        center.addObserver("N", raw, [&, raw](const Notification &) {
            entered.set_value();
            released.wait();
            ownerAliveAtEnd = raw->alive.load();
        });

        std::thread poster([&] { center.post("N"); });
        // From here on the delivery is certainly inside the handler, so the removal started below
        // has to meet it.
        entered.get_future().wait();
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
            center.removeObserver(raw);
            owner.reset();
            destroyed = true;
        });
        // Long enough for a removal that does not wait to have destroyed the
        // owner; the outcome below does not depend on it.
        QTest::qWait(200);
        // Read before the handler is released; afterwards the owner is rightly destroyed and the
        // flag says nothing.
        const bool destroyedWhileDelivering = destroyed;
        release.set_value();
        poster.join();
        destroyer.join();
        QVERIFY(!destroyedWhileDelivering);
        QVERIFY(ownerAliveAtEnd);
    }

    void postOnMainThreadHopsToTheMainThread()
    {
        NotificationCenter center;
        int owner = 0;
        std::atomic<bool> onMain{false};
        std::atomic<int> calls{0};
        center.addObserver("Main", &owner, [&](const Notification &) {
            onMain = isMainThread();
            ++calls;
        });
        // The posting thread has ended before the handler runs. The call waits for the main
        // thread, whose events QTRY_COMPARE processes while it polls.
        std::thread([&] { center.postOnMainThread("Main"); }).join();
        QTRY_COMPARE(calls.load(), 1);
        QVERIFY(onMain);
    }

    void serialQueueKeepsOrderWithoutOverlap()
    {
        constexpr int threads = 8, perThread = 1000;
        // Declared outside the inner block, because jobs still write here while the destructor
        // drains the queue.
        std::vector<std::vector<int>> seen(threads);
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        {
            SerialQueue queue("test");
            std::vector<std::thread> producers;
            for (int t = 0; t < threads; ++t) {
                producers.emplace_back([&, t] {
                    for (int i = 0; i < perThread; ++i) {
                        queue.async([&, t, i] {
                            // fetch_add returns the earlier value, so anything but 0 means that
                            // another job was inside at the same time.
                            if (inside.fetch_add(1) != 0)
                                overlapped = true;
                            // Needs no lock as long as jobs do not overlap, which is what this
                            // test demands of the queue.
                            seen[t].push_back(i);
                            inside.fetch_sub(1);
                        });
                    }
                });
            }
            for (auto &p : producers)
                p.join();
            int nested = 0;
            // The inner sync() is called from a job of the same queue. It has to run in place;
            // waiting for its turn would block forever.
            queue.sync([&] { queue.sync([&] { nested = 1; }); });
            QCOMPARE(nested, 1);
        } // the destructor drains the queue
        QVERIFY(!overlapped);
        for (const auto &list : seen) {
            QCOMPARE(int(list.size()), perThread);
            // Order is checked per producer, since the order between the eight threads is open.
            QVERIFY(std::is_sorted(list.begin(), list.end()));
        }
    }

    // Each job records its start and then waits for its own flag, so the test decides which job
    // ends and when. The wait gives up the mutex, which lets jobs overlap and peak show how many
    // run at once.
    void operationQueueBoundsConcurrencyAndKeepsFifo()
    {
        OperationQueue queue(4);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> started;
        // std::vector<bool> packs its elements into shared words, so even different elements may
        // be touched only under the mutex.
        std::vector<bool> released(12, false);
        int running = 0, peak = 0;
        for (int i = 0; i < 12; ++i) {
            queue.add([&, i] {
                std::unique_lock lock(mutex);
                started.push_back(i);
                peak = std::max(peak, ++running);
                changed.notify_all();
                changed.wait(lock, [&] { return bool(released[i]); });
                --running;
            });
        }
        // Gives up after five seconds and returns false, so a queue that stalls fails the test at
        // this point.
        auto waitForStarts = [&](std::size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 5s, [&] { return started.size() >= count; });
        };
        auto release = [&](int i) {
            std::lock_guard lock(mutex);
            released[i] = true;
            changed.notify_all();
        };

        QVERIFY(waitForStarts(4));
        std::this_thread::sleep_for(20ms); // a fifth start would show up now
        {
            std::lock_guard lock(mutex);
            QCOMPARE(started.size(), std::size_t(4));
            std::vector<int> firstFour = started;
            // The first four jobs start on different threads and may record themselves in any
            // order.
            std::sort(firstFour.begin(), firstFour.end());
            QCOMPARE(firstFour, (std::vector<int>{0, 1, 2, 3}));
        }
        // Frees a single place, which job 4, the next in line, has to take.
        release(2);
        QVERIFY(waitForStarts(5));
        {
            std::lock_guard lock(mutex);
            QCOMPARE(started.back(), 4);
        }
        for (int i = 0; i < 12; ++i)
            release(i);
        // The jobs use local variables of this test, so all of them have to be done before it
        // returns. The results can then be read without the lock.
        queue.waitUntilAllFinished();
        QCOMPARE(started.size(), std::size_t(12));
        QVERIFY(peak <= 4);
    }

    void operationQueueCancelsWaitingWork()
    {
        // With one place, the job at the gate keeps the two after it waiting, so the cancel below
        // meets work that has not started.
        OperationQueue queue(1);
        std::promise<void> release;
        auto gate = release.get_future().share();
        std::atomic<int> ran{0};
        queue.add([gate] { gate.wait(); });
        const auto waiting = queue.add([&] { ++ran; });
        queue.add([&] { ++ran; });
        QVERIFY(queue.cancel(waiting));
        // A second cancel of the same job finds nothing left to cancel and says so.
        QVERIFY(!queue.cancel(waiting));
        release.set_value();
        queue.waitUntilAllFinished();
        // Of the two counting jobs only the one that was not cancelled has run.
        QCOMPARE(ran.load(), 1);
    }

    void syncWaitAnswersOrTimesOut()
    {
        // Main thread: the answer comes from a timer, so the nested loop must run.
        auto value = SyncWait::wait<int>(5s, [](std::function<void(int)> answer) {
            QTimer::singleShot(10, [answer] { answer(42); });
        });
        QCOMPARE(value.value_or(-1), 42);

        QElapsedTimer elapsed;
        elapsed.start();
        // The answer function is never called, so the wait ends at its limit and gives no value.
        auto nothing = SyncWait::wait<int>(50ms, [](std::function<void(int)>) {});
        QVERIFY(!nothing.has_value());
        // A wide bound for slow machines; it only has to show that the wait ends.
        QVERIFY(elapsed.elapsed() < 5000);

        // A plain worker: the answer arrives from the main thread.
        std::optional<QString> fromWorker;
        bool workerTimedOut = true;
        // The worker's results are read only after it is done.
        std::atomic<bool> workerDone{false};
        std::thread worker([&] {
            fromWorker = SyncWait::wait<QString>(5s, [](std::function<void(QString)> answer) {
                runOnMain([answer] { answer(QStringLiteral("ok")); });
            });
            workerTimedOut = !SyncWait::wait<int>(20ms, [](std::function<void(int)>) {}).has_value();
            workerDone = true;
        });
        // The worker's answer is sent through the main thread, so events have to be processed
        // here. Joining at once would leave the answer undelivered until the worker's wait ran
        // out.
        while (!workerDone) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        worker.join();
        QCOMPARE(fromWorker.value_or(QString()), QStringLiteral("ok"));
        QVERIFY(workerTimedOut);
    }

    void userDefaultsLiveUnderHome()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // Stored as text, and boolValue() has to read "1" as true; once removed, the key reads as
        // false.
        defaults.setValue("ProxyIsOn", "1");
        defaults.setValue("ProxyPort", 8080);
        defaults.synchronize();
        QVERIFY(UserDefaults::filePath().startsWith(QDir::homePath()));
        QVERIFY(QFile::exists(UserDefaults::filePath()));
        QVERIFY(defaults.boolValue("ProxyIsOn"));
        QCOMPARE(defaults.value("ProxyPort").toInt(), 8080);
        defaults.remove("ProxyIsOn");
        QVERIFY(!defaults.contains("ProxyIsOn"));
        QVERIFY(!defaults.boolValue("ProxyIsOn"));
    }

    // The settings hold the proxy password: owner-only from their creation,
    // in an owner-only folder.
    void userDefaultsAreOwnerOnly()
    {
        const QFileInfo file(UserDefaults::filePath());
        // With the folder gone, setValue() has to create both folder and file anew, so the
        // permissions checked are those given at creation.
        QDir(file.path()).removeRecursively();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setValue("ProxyPassword", "pw");
        // The file is there before synchronize() is called, so its permissions matter from this
        // moment.
        QVERIFY(QFile::exists(file.filePath()));
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        // Qt reports the current user's rights in separate User bits beside the Owner bits. They
        // are masked out; a group or other bit that remains makes the comparison fail.
        QCOMPARE(QFile::permissions(file.filePath()) & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser), ownerOnly);
        defaults.synchronize();
        // Checked again because saving may replace the file, and the new one has to be as closed
        // as the first.
        QCOMPARE(QFile::permissions(file.filePath()) & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser), ownerOnly);
        QCOMPARE(QFile::permissions(file.path()) & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        defaults.remove("ProxyPassword");
        defaults.synchronize();
    }

    // A fresh home has no trash folder yet; the item still lands in the
    // user's trash, never beside the process's current folder.
    void trashingLandsInTheUsersTrash()
    {
        const QString trash = QDir::homePath() + QStringLiteral("/.local/share/Trash");
        // Also rules out a clash with an earlier item, so the folder keeps its own name below
        // files.
        QDir(trash).removeRecursively();
        const QString folder = QDir::homePath() + QStringLiteral("/trashed-folder");
        // The inner folder shows that the whole tree is moved, not just the top folder.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(Workspace::moveToTrash(folder));
        QVERIFY(!QFile::exists(folder));
        QVERIFY(QFileInfo(trash + QStringLiteral("/files/trashed-folder/inner")).isDir());
        QVERIFY(!QFile::exists(QDir::currentPath() + QStringLiteral("/files/trashed-folder")));
    }

    void clockScalesEveryInterval()
    {
        Clock::setScale(0.01);
        QCOMPARE(Clock::interval(30s), 300ms);
        // 10 * 0.01 is 0.1 ms, yet the answer is 1: a short interval does not shrink to zero.
        QCOMPARE(Clock::intervalMs(10), 1);
        Clock::setScale(1.0);
        QCOMPARE(Clock::intervalMs(60000), 60000);
    }

    void everyReachabilitySubscriberHearsEveryChange()
    {
        Reachability &reachability = Reachability::shared();
        Reachability::Status current = Reachability::ReachableViaWiFi;
        reachability.setBackend([&] { return current; });
        // Sets WiFi as the known state before anyone subscribes, so it does not appear in the
        // lists below.
        reachability.refresh();

        QList<int> first, second;
        const int a = reachability.subscribe([&](Reachability::Status s) { first << s; });
        const int b = reachability.subscribe([&](Reachability::Status s) { second << s; });
        current = Reachability::NotReachable;
        reachability.refresh();
        reachability.refresh(); // no change, no call
        current = Reachability::ReachableViaWWAN;
        reachability.refresh();
        reachability.unsubscribe(a);
        reachability.unsubscribe(b);
        // The backend refers to the local variable current and must not stay in the shared
        // instance after the test.
        reachability.setBackend({});

        // NotReachable is 0 and ReachableViaWWAN is 1; the repeated refresh in between adds
        // nothing.
        QCOMPARE(first, (QList<int>{0, 1}));
        QCOMPARE(second, first);
    }
};

NIMBRA_TEST(TestPlatform)
#include "tst_Platform.moc"
