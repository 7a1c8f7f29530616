/*
 * Checks that the thread-safe array and dictionary keep their contents right under concurrent use
 * and do not deadlock. Some tests drive one collection from many threads or compare two
 * collections in both orders at once; the others use a single thread to pin down equality,
 * copying, enumeration, bad indexes and loading from a property-list file. Work that might hang
 * goes through finishAll, which needs jobs that own what they touch, because its threads can
 * outlive the test.
 */
#include "NBThreadSafeMutableArray.h"
#include "NBThreadSafeMutableDictionary.h"
#include "NDArrayHelper.h"
#include "NDDictionaryHelper.h"
#include "TestRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Runs the jobs on threads of their own and waits up to a minute for all of
// them. A hang (a deadlock) fails the test instead of blocking the run.
bool finishAll(const std::vector<std::function<void()>> &jobs)
{
    // The counter is shared with the threads rather than kept on the stack: after a timeout this
    // function returns while stuck threads may still come back and increment it.
    auto done = std::make_shared<std::atomic<int>>(0);
    for (const auto &job : jobs) {
        // Detached, because joining a deadlocked thread would block the run. The lambda copies the
        // job, so whatever the job captured by value stays alive as long as the thread does.
        std::thread([job, done] {
            job();
            ++*done;
        }).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (*done < int(jobs.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *done == int(jobs.size());
}

} // namespace

class TestNBThreadSafeCollections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void concurrentAppendsLoseNothing()
    {
        NBThreadSafeMutableArray<int> array;
        std::vector<std::thread> threads;
        // Each thread appends its own range, so the 160000 values are all different: thread 3 adds
        // 30000 to 39999, for example. A value found twice can then come only from a fault in the
        // array.
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&array, t] {
                for (int i = 0; i < 10000; ++i)
                    array.addObject(t * 10000 + i);
            });
        }
        // The threads hold the array by reference, so they must all have ended before it is read
        // or goes out of scope.
        for (auto &thread : threads)
            thread.join();

        QCOMPARE(array.count(), 160000);
        // Sorting brings equal values side by side, which is what adjacent_find looks for. The
        // right count together with no duplicates shows that no append was lost or overwritten.
        QList<int> all = array.allObjects();
        std::sort(all.begin(), all.end());
        QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
    }

    void comparingInOppositeOrderFinishes()
    {
        // Shared, so that threads left behind by a failure touch nothing freed.
        auto a = std::make_shared<NBThreadSafeMutableArray<int>>(QList<int>{1, 2, 3});
        auto b = std::make_shared<NBThreadSafeMutableArray<int>>(QList<int>{1, 2, 3});
        auto x = std::make_shared<NBThreadSafeMutableDictionary<>>(QVariantMap{{"k", 1}});
        auto y = std::make_shared<NBThreadSafeMutableDictionary<>>(QVariantMap{{"k", 1}});
        auto equal = std::make_shared<std::atomic<int>>(0);
        // Generic, so that one lambda serves arrays and dictionaries alike. The returned job holds
        // shared pointers by value, which is what lets finishAll abandon it.
        auto compare = [equal](auto left, auto right) {
            return [equal, left, right] {
                for (int i = 0; i < 20000; ++i)
                    *equal += *left == *right ? 1 : 0;
            };
        };
        // Each pair is compared as left == right and right == left at the same time. If the
        // comparison locked its left side and then its right, two threads could each hold the lock
        // the other waits for. Four jobs of 20000 equal comparisons add up to 80000.
        QVERIFY(finishAll({compare(a, b), compare(b, a), compare(x, y), compare(y, x)}));
        QCOMPARE(equal->load(), 80000);
    }

    void equalityAndCopies()
    {
        NBThreadSafeMutableArray<QString> array{"a", "b"};
        // The same object stands on both sides here, so a comparison that locked a non-recursive
        // mutex once per side would block itself.
        QVERIFY(array == array);
        QVERIFY(array == NBThreadSafeMutableArray<QString>({"a", "b"}));
        QVERIFY(!(array == NBThreadSafeMutableArray<QString>({"b", "a"})));

        NBThreadSafeMutableArray<QString> copy = array.copy();
        copy.addObject("c");
        QCOMPARE(array.count(), 2);
        QCOMPARE(copy.count(), 3);

        NBThreadSafeMutableDictionary<> dictionary{{"k", 1}};
        NBThreadSafeMutableDictionary<> dictionaryCopy = dictionary.mutableCopy();
        QVERIFY(dictionary == dictionaryCopy);
        // The value comes first and the key second. Replacing 1 by 2 in the copy must leave the
        // original at 1.
        dictionaryCopy.setObject(2, "k");
        QVERIFY(!(dictionary == dictionaryCopy));
        QCOMPARE(dictionary.objectForKey("k"), QVariant(1));
    }

    // Blocks run over a copy without the lock held, so a block that uses the
    // same collection neither deadlocks nor sees its own changes.
    void enumerationRunsOverACopy()
    {
        NBThreadSafeMutableArray<int> array{1, 2, 3};
        QList<int> seen;
        array.enumerateObjectsUsingBlock([&](const int &value, qsizetype, bool *) {
            seen.append(value);
            array.addObject(value * 10);
        });
        QCOMPARE(seen, QList<int>({1, 2, 3}));
        QCOMPARE(array.allObjects(), QList<int>({1, 2, 3, 10, 20, 30}));
        // The list is now 1, 2, 3, 10, 20, 30, so values above 2 sit at indexes 2 to 5. The block
        // calls back into the array, which would hang if the lock were held around it.
        QCOMPARE(array.indexesOfObjectsPassingTest([&](const int &value, qsizetype) {
            return value > 2 && array.containsObject(value);
        }), QList<qsizetype>({2, 3, 4, 5}));

        NBThreadSafeMutableDictionary<> dictionary{{"a", 1}, {"b", 2}};
        // Setting stop ends the walk after the first key, so one removal takes place and "b" is
        // left.
        dictionary.enumerateKeysAndObjectsUsingBlock([&](const QString &key, const QVariant &, bool *stop) {
            dictionary.removeObjectForKey(key);
            *stop = true;
        });
        QCOMPARE(dictionary.allKeys(), QList<QString>({"b"}));
    }

    void indexFaultsAreValues()
    {
        NBThreadSafeMutableArray<QString> array{"a", "b"};
        QCOMPARE(array.objectAtIndex(2), std::nullopt);
        QCOMPARE(array.objectAtIndex(-1), std::nullopt);
        QVERIFY(!array.removeObjectAtIndex(2));
        // With two elements the end position is 2, so 3 would leave a gap and is refused.
        QVERIFY(!array.insertObject("z", 3));
        QVERIFY(!array.replaceObjectAtIndex(5, "z"));
        // The range is a start and a length, cut to what exists: 1 and 10 give just index 1.
        QCOMPARE(array.subarrayWithRange(1, 10), QList<QString>({"b"}));
        // Start -1 with length 2 covers -1 and 0; the part before the list is dropped and "a" at
        // index 0 is removed.
        array.removeObjectsInRange(-1, 2);
        QCOMPARE(array.allObjects(), QList<QString>({"b"}));
    }

    void readsAListFromAFile()
    {
        QTemporaryDir dir;
        const QString listPath = dir.filePath("list.plist");
        const QString dictionaryPath = dir.filePath("dictionary.plist");
        QFile listFile(listPath);
        QVERIFY(listFile.open(QIODevice::WriteOnly));
        listFile.write(nd_plistData(QVariantList{"a", 1}).value());
        // Closing flushes the buffered bytes, so the reads by path below find the complete file.
        listFile.close();
        QFile dictionaryFile(dictionaryPath);
        QVERIFY(dictionaryFile.open(QIODevice::WriteOnly));
        dictionaryFile.write(nd_plistData(QVariantMap{{"a", 1}}).value());
        dictionaryFile.close();

        const auto array = NBThreadSafeMutableArray<>::initWithContentsOfFile(listPath);
        QVERIFY(array);
        QCOMPARE(array->allObjects(), QVariantList({"a", 1}));
        QVERIFY(NBThreadSafeMutableArray<>::initWithContentsOfURL(QUrl::fromLocalFile(listPath)));
        // A readable property list whose top level is a dictionary gives no value, just as a
        // missing file does.
        QVERIFY(!NBThreadSafeMutableArray<>::initWithContentsOfFile(dictionaryPath));
        QVERIFY(!NBThreadSafeMutableArray<>::initWithContentsOfFile(dir.filePath("missing.plist")));
    }
};

// The test class is declared in a .cpp file, so the moc output included below must come after it.
NIMBRA_TEST(TestNBThreadSafeCollections)
#include "tst_NBThreadSafeCollections.moc"
