/*
 * Runs the API object's listing, search, change feed and tree-changing operations over real
 * requests, then checks both the parsed answer and what the service recorded or stored. One
 * service, one API object and one user are built up front and shared by the whole run. The remote
 * tree is not emptied between tests, so each test works under folder names of its own. Calls with
 * a callback go through await, which serves events until the answer is there; the blocking forms
 * are called directly or from a worker thread.
 */
#include "ApiTestSupport.h"

#include "Clock.h"
#include "TestRegistry.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <thread>

using ApiTest::await;

// Listing, search, the change feed and the operations that change the
// remote tree, against the local service; the recorder checks the wire form.
class TestFileOperations : public QObject
{
    Q_OBJECT

private:
    // Declared before m_api, so it is destroyed after it: members go in reverse order, and the
    // service outlives this object's hold on the API.
    std::unique_ptr<LocalServiceHarness> m_service;
    std::shared_ptr<NDNewSeverApi> m_api;
    const QString m_user = QStringLiteral("filer");

    // Gives the newest recorded request for the path, or a default-made one when there is none,
    // because last() on an empty list is not allowed. The path may be shorter than the one on the
    // wire: "/v2/metadata/databox" also finds "/v2/metadata/databox/a%20b".
    RecordedRequest last(const QString &path) const
    {
        const QList<RecordedRequest> requests = m_service->requests(path);
        return requests.isEmpty() ? RecordedRequest() : requests.last();
    }

    // The batch operations send their arguments as JSON text in the single form item "json". Text
    // that does not parse gives an empty map.
    static QVariantMap batchJson(const RecordedRequest &request)
    {
        return QJsonDocument::fromJson(request.formItem(QStringLiteral("json")).toUtf8()).object().toVariantMap();
    }

    // Asks the service's own record, not an API answer, so the value does not depend on the code
    // under test. It is returned as text.
    QString neidOf(const QString &path) const
    {
        return QString::number(m_service->entry(m_user, QStringLiteral("self"), path).value("neid").toInteger());
    }

private Q_SLOTS:
    // The order matters: the service must run before its address can be written to the
    // configuration, and both must be in place before the sign-in that yields the API object. Qt
    // Test skips the test functions when a check fails here.
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        m_api = ApiTest::signedInApi(*m_service, m_user);
    }

    // Runs before each test function. Exact request counts, such as the three polls of the delete
    // job, rely on the recorder starting empty, and a fault with uses left over must not hit the
    // next test.
    void init()
    {
        m_service->clearRequests();
        m_service->clearFaults();
    }

    // Runs after each test function, also when a failed check has returned early from it, so a
    // shortened clock, a tiny page size or a low job threshold cannot leak into the next one.
    void cleanup()
    {
        Clock::setScale(1.0);
        m_service->setJobThreshold(20);
        m_service->setDeltaPageSize(500);
    }

    void createListAndSearch()
    {
        m_service->makeFolder(m_user, QStringLiteral("self"), QStringLiteral("/a"));
        // The answer type is named because it cannot be deduced from a generic lambda. The folder
        // name ends in two spaces and a newline, and both the returned path and the request's URL
        // must come out as "/a/New".
        const auto created = await<EntryResponse>([&](auto done) {
            m_api->newFolderWithPathType(QStringLiteral("self"), QStringLiteral("/a/New  \n"), NDScalar(), NDScalar(), done);
        });
        QVERIFY(created && created->succeeded());
        QCOMPARE(created->entry.path.toText(), QStringLiteral("/a/New"));
        const RecordedRequest create = last(QStringLiteral("/v2/fileops/create_folder/databox"));
        QCOMPARE(create.path, QByteArray("/v2/fileops/create_folder/databox/a/New"));
        QCOMPARE(create.formItem(QStringLiteral("prefix_neid")), QStringLiteral(""));
        QCOMPARE(create.formItem(QStringLiteral("from")), QStringLiteral(""));

        // The space in the name is there to test escaping: it has to travel as "%20" in the URL
        // path and in the query alike.
        m_service->makeFolder(m_user, QStringLiteral("self"), QStringLiteral("/a b"));
        m_service->putFile(m_user, QStringLiteral("self"), QStringLiteral("/a b/note one.txt"), "1");
        m_service->putFile(m_user, QStringLiteral("self"), QStringLiteral("/a b/other.txt"), "2");
        const auto listed = await<EntryResponse>([&](auto done) {
            m_api->metaDatawithPathType(QStringLiteral("self"), QStringLiteral("/a b"), false, QString(), NDScalar(0),
                                        QString(), NDScalar(), false, true, 1000, QString(), QStringLiteral("asc"),
                                        QStringLiteral("name"), done);
        });
        QVERIFY(listed && listed->succeeded());
        QCOMPARE(listed->entry.entryArray.size(), 2);
        const RecordedRequest list = last(QStringLiteral("/v2/metadata/databox"));
        QCOMPARE(list.path, QByteArray("/v2/metadata/databox/a%20b"));
        // Checked on the raw query, since a decoded item would no longer show how the space and
        // the slash were written.
        QVERIFY(list.query.contains("path=/a%20b"));
        QCOMPARE(list.queryItem(QStringLiteral("from")), QStringLiteral("0"));
        QCOMPARE(list.queryItem(QStringLiteral("content_type")), QStringLiteral(""));
        QCOMPARE(list.queryItem(QStringLiteral("limit")), QStringLiteral("1000"));
        // isNull is stricter than comparing with "": Qt holds a null and an empty string equal, so
        // only isNull tells an item left out from one that is present but empty.
        QVERIFY(list.queryItem(QStringLiteral("neid")).isNull());
        QVERIFY(list.queryItem(QStringLiteral("offset")).isNull());

        // The hits are the children ("content") of the answer.
        const auto found = await<EntryResponse>([&](auto done) {
            m_api->searchWithPathType(QStringLiteral("self"), QStringLiteral("/a b"), QString(), NDScalar(), QString(),
                                      QStringLiteral("note"), done);
        });
        QVERIFY(found && found->succeeded());
        // Of the two files put into "/a b", only "note one.txt" has the searched word in its name.
        QCOMPARE(found->entry.entryArray.size(), 1);
        QCOMPARE(found->entry.entryArray.first().path.toText(), QStringLiteral("/a b/note one.txt"));
        const RecordedRequest search = last(QStringLiteral("/v2/search/databox"));
        // The call names no order, so "name" is filled in by the API object.
        QCOMPARE(search.queryItem(QStringLiteral("orderby")), QStringLiteral("name"));
        QCOMPARE(search.queryItem(QStringLiteral("query")), QStringLiteral("note"));
    }

    // A whole page of the browser's listing, names near the longest a name
    // may be and far from ASCII, is taken whole, with room to spare many
    // times over for deeper paths and longer records.
    void fullListingPageFitsItsBound()
    {
        const QString self = QStringLiteral("self");
        const QString folder = QStringLiteral("/page");
        m_service->makeFolder(m_user, self, folder);
        // U+6587 takes three bytes in UTF-8, so the 70 characters make 210 bytes. With the 17
        // characters after them, up to three digits and ".txt", a name reaches 234 bytes, and its
        // quotes and backslash must also be escaped in JSON.
        const QString longName = QString(70, QChar(0x6587)) + QStringLiteral(" \"quoted\" \\ name ");
        for (int i = 0; i < 1000; ++i)
            m_service->putFile(m_user, self, folder + u'/' + longName + QString::number(i) + QStringLiteral(".txt"),
                               "x");

        // The limit of 1000 equals the number of files made, so the whole folder has to arrive in
        // one answer.
        const auto listed = await<EntryResponse>([&](auto done) {
            m_api->metaDatawithPathType(self, folder, false, QString(), NDScalar(), QString(), NDScalar(), false, true,
                                        1000, QString(), QStringLiteral("asc"), QStringLiteral("name"), done);
        });
        QVERIFY(listed && listed->succeeded());
        QCOMPARE(listed->entry.entryArray.size(), 1000);
        // Turned back to UTF-8 because the bound is in bytes, while the size of a QString counts
        // UTF-16 units.
        const qint64 pageBytes = listed->response.toUtf8().size();
        qInfo("a page of 1000 entries: %lld bytes", pageBytes);
        // The margin is a factor of 16: a page of 500,000 bytes, for example, would need a limit
        // above 8,000,000.
        QVERIFY(pageBytes * 16 < NDHttpClient::ListingAnswerLimit);
    }

    // The steps build on each other and cannot be reordered. one.txt moves from "/m" to "/dst" and
    // is copied back, two.txt becomes three.txt, and then both files in "/m" are deleted, which
    // must leave that folder empty but still there to be listed.
    void moveCopyAndBatchDelete()
    {
        const QString self = QStringLiteral("self");
        m_service->makeFolder(m_user, self, QStringLiteral("/dst"));
        m_service->putFile(m_user, self, QStringLiteral("/m/one.txt"), "one");
        m_service->putFile(m_user, self, QStringLiteral("/m/two.txt"), "two");

        const auto moved = await<BatchResponse>([&](auto done) {
            m_api->batchMoveWithUrlsPathType({self}, {QStringLiteral("/m/one.txt")}, {}, {}, {}, self,
                                             QStringLiteral("/dst"), NDScalar(), NDScalar(), NDScalar(), true, done);
        });
        QVERIFY(moved && moved->succeeded());
        QVERIFY(moved->errorInfos.isEmpty());
        QVERIFY(!m_service->entry(m_user, self, QStringLiteral("/dst/one.txt")).isEmpty());
        const RecordedRequest move = last(QStringLiteral("/v2/fileops/batch_move"));
        // The order of the keys is checked on the text itself, because a QVariantMap sorts its
        // keys and would lose the order they were sent in.
        const QString moveText = move.formItem(QStringLiteral("json"));
        QVERIFY(moveText.indexOf("\"from\"") < moveText.indexOf("\"to\"")
                && moveText.indexOf("\"to\"") < moveText.indexOf("\"ignore_share\""));
        const QVariantMap moveJson = batchJson(move);
        QCOMPARE(moveJson.value("ignore_share").toString(), QStringLiteral("true"));
        const QVariantMap item = moveJson.value("from").toList().first().toMap();
        QCOMPARE(item.value("root").toString(), QStringLiteral("databox"));
        // No neid was passed for the item, and the key is then left out of it rather than sent
        // empty.
        QVERIFY(!item.contains("neid"));
        QCOMPARE(moveJson.value("to").toMap().value("path").toString(), QStringLiteral("/dst"));

        // The revision comes from the service's record of the moved file and must reappear in the
        // matching item of "from", not at the top level of the JSON.
        const QString rev = m_service->entry(m_user, self, QStringLiteral("/dst/one.txt")).value("rev").toString();
        const auto copied = await<BatchResponse>([&](auto done) {
            m_api->batchCopyWithSrcPathType({self}, {QStringLiteral("/dst/one.txt")}, {}, {}, {rev}, self,
                                            QStringLiteral("/m"), NDScalar(), NDScalar(), done);
        });
        QVERIFY(copied && copied->succeeded());
        QVERIFY(!m_service->entry(m_user, self, QStringLiteral("/m/one.txt")).isEmpty());
        const QVariantMap copyJson = batchJson(last(QStringLiteral("/v2/fileops/batch_copy")));
        QCOMPARE(copyJson.value("from").toList().first().toMap().value("rev").toString(), rev);
        // The copy call takes no such flag, so the key must not turn up here as it does for move
        // and delete.
        QVERIFY(!copyJson.contains("ignore_share"));

        // A rename is a move within the same folder. The target is the full new path, whereas the
        // batch move above was given only the target folder.
        const auto renamed = await<EntryResponse>([&](auto done) {
            m_api->moveWithSrcPathType(self, QStringLiteral("/m/two.txt"), NDScalar(), NDScalar(),
                                       NDScalar(neidOf(QStringLiteral("/m/two.txt"))), self, QStringLiteral("/m/three.txt"),
                                       NDScalar(), NDScalar(), NDScalar(), true, done);
        });
        QVERIFY(renamed && renamed->succeeded());
        QCOMPARE(renamed->entry.path.toText(), QStringLiteral("/m/three.txt"));
        QCOMPARE(renamed->entry.path_type.toText(), self);
        const RecordedRequest rename = last(QStringLiteral("/v2/fileops/move"));
        QCOMPARE(rename.formItem(QStringLiteral("ignore_share")), QStringLiteral("true"));
        QCOMPARE(rename.formItem(QStringLiteral("to_neid")), QStringLiteral(""));

        // The path types and the paths are lists that run side by side, one type for each path.
        const auto deleted = await<BatchResponse>([&](auto done) {
            m_api->batchDeletePathType({self, self}, {QStringLiteral("/m/one.txt"), QStringLiteral("/m/three.txt")}, {},
                                       {}, {}, true, done);
        });
        QVERIFY(deleted && deleted->succeeded());
        QVERIFY(deleted->errorInfos.isEmpty());
        const QVariantMap deleteJson = batchJson(last(QStringLiteral("/v2/fileops/batch_delete")));
        QCOMPARE(deleteJson.value("pathes").toList().size(), 2);
        QCOMPARE(deleteJson.value("ignore_share").toString(), QStringLiteral("true"));
        // This is the shorter overload, without the text argument that stands between the two
        // scalars in the listings above.
        const auto listing = await<EntryResponse>([&](auto done) {
            m_api->metaDatawithPathType(self, QStringLiteral("/m"), false, QString(), NDScalar(), NDScalar(), false, true,
                                        1000, QString(), QString(), QString(), done);
        });
        QVERIFY(listing && listing->succeeded());
        QVERIFY(listing->entry.entryArray.isEmpty());

        // A failed item arrives in errorInfos of an otherwise successful answer.
        const BatchResponse missing = m_api->batchDeletePathType({self}, {QStringLiteral("/m/none")}, {}, {}, {}, false);
        // Without a callback the operation blocks and returns its answer. succeeded() speaks of
        // the request as a whole, so a caller must look at errorInfos too before taking the items
        // as done.
        QVERIFY(missing.succeeded());
        QCOMPARE(missing.errorInfos.size(), 1);
        // A false flag is not sent as "false": the key is left out.
        QVERIFY(!batchJson(last(QStringLiteral("/v2/fileops/batch_delete"))).contains("ignore_share"));
    }

    void deleteJobPolledUntilFinished()
    {
        const QString self = QStringLiteral("self");
        QVariantList paths;
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/job/f%1.txt").arg(i);
            m_service->putFile(m_user, self, path, "x");
            paths << path;
        }
        // Three paths against a threshold of 2 make the service answer with a job to be polled
        // instead of a finished deletion.
        m_service->setJobThreshold(2);
        // The list of path types is empty although there are three paths, so this also covers
        // paths sent without a type of their own.
        const auto started = await<BatchResponse>([&](auto done) {
            m_api->batchDeletePathType({}, paths, {}, {}, {}, false, done);
        });
        QVERIFY(started && started->succeeded());
        // The job's fields are read from the raw answer text, the task id being what the poll
        // needs.
        const QVariantMap job = ApiTest::jsonOf(started->response);
        QCOMPARE(job.value("task_type").toInt(), 2);

        // Two unfinished answers first: the poll goes on until "is_finish".
        Fault unfinished;
        unfinished.body = R"({"state":200,"is_finish":false,"progress":0,"total":3})";
        // The first two polls get this body and the third reaches the service's real handler,
        // which gives the three requests counted below.
        unfinished.times = 2;
        m_service->addFault(QStringLiteral("/v2/async/query"), unfinished);
        // Shortens the poll interval to keep the test quick; cleanup puts the scale back.
        Clock::setScale(0.2);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto finished = await<EntryResponse>([&](auto done) {
            m_api->waitForJob(NDScalar(job.value("task_id").toString()), done);
        });
        QVERIFY(finished && finished->succeeded());
        // succeeded() is about the request and isJobFinished about the job: the unfinished answers
        // are good answers too, so both are checked.
        QVERIFY(NDNewSeverApi::isJobFinished(*finished));
        const QList<RecordedRequest> polls = m_service->requests(QStringLiteral("/v2/async/query"));
        QCOMPARE(polls.size(), 3);
        QCOMPARE(polls.first().queryItem(QStringLiteral("task_id")), job.value("task_id").toString());
        // The bound goes through Clock::intervalMs and so follows the scale set above. Three polls
        // have only two gaps between them, so three whole intervals mean that the waiting is not
        // limited to those gaps.
        QVERIFY(elapsed.elapsed() >= 3 * Clock::intervalMs(500));
        QVERIFY(m_service->entry(m_user, self, QStringLiteral("/job/f2.txt")).isEmpty());
    }

    void synchronousCreateFolderFromWorker()
    {
        // The delay holds the worker's call open for 300 ms, long enough for the main thread's
        // timer to show whether events are still served meanwhile.
        Fault slow;
        slow.delayMs = 300;
        slow.times = 1;
        m_service->addFault(QStringLiteral("/v2/fileops/create_folder"), slow);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);

        // Two levels: the outer optional tells whether the call has returned, the inner one
        // whether it produced an entry.
        std::optional<std::optional<Entry>> made;
        std::thread worker([&] {
            made = m_api->newFolderSynWithPathType(QStringLiteral("self"), QStringLiteral("/sync"), NDScalar(), NDScalar());
        });
        // This wait serves events, which is what lets the timer tick while the worker is blocked.
        QTRY_VERIFY_WITH_TIMEOUT(made.has_value(), 10000);
        worker.join();
        QVERIFY(made->has_value());
        QCOMPARE((*made)->path.toText(), QStringLiteral("/sync"));
        // A 10 ms timer could fire about 30 times within the 300 ms delay. Asking for more than
        // three leaves room for a slow machine, yet still fails if the main thread was held up.
        QVERIFY(ticks > 3);

        // Anything but status 200 gives no entry.
        Fault refused;
        refused.status = 403;
        refused.body = R"({"message":"not allowed"})";
        refused.times = 1;
        m_service->addFault(QStringLiteral("/v2/fileops/create_folder"), refused);
        QVERIFY(!m_api->newFolderSynWithPathType(QStringLiteral("self"), QStringLiteral("/no"), NDScalar(), NDScalar()));
    }

    void changeFeedPagesThenStops()
    {
        const QString self = QStringLiteral("self");
        m_service->makeFolder(m_user, self, QStringLiteral("/feed"));
        for (int i = 0; i < 4; ++i)
            m_service->putFile(m_user, self, QStringLiteral("/feed/c%1.txt").arg(i), "c");
        // Four files plus the folder's own creation are five changes. At two a page that makes
        // pages of 2, 2 and 1, so two answers announce more.
        m_service->setDeltaPageSize(2);

        // An empty cursor starts the feed from its beginning; each later call passes the cursor of
        // the answer before it.
        const auto page = [&](const QString &cursor) {
            return await<DeltaResponse>([&](auto done) {
                m_api->deltaWithCursor(cursor, NDScalar(), NDScalar(), NDScalar(), self, QStringLiteral("/feed"), done);
            });
        };
        QString cursor;
        QStringList seen;
        int pagesWithMore = 0;
        for (;;) {
            const auto answer = page(cursor);
            QVERIFY(answer && answer->succeeded());
            QCOMPARE(answer->status_code, QStringLiteral("200"));
            for (const Entries &change : answer->entrys.entriesArray)
                seen << change.path.toText();
            // The cursor is opaque to the client and has to go back to the service unchanged.
            QCOMPARE(last(QStringLiteral("/v2/delta/databox")).formItem(QStringLiteral("cursor")), cursor);
            cursor = answer->cursor.toText();
            if (!answer->hasMore.toBool())
                break;
            // Ends the loop if the feed never stops announcing more: the tenth such page fails the
            // test.
            QVERIFY(++pagesWithMore < 10);
        }
        QVERIFY(pagesWithMore >= 2);
        for (int i = 0; i < 4; ++i)
            QVERIFY(seen.contains(QStringLiteral("/feed/c%1.txt").arg(i)));
        // Asking again with the last cursor is how a client looks for later changes. As nothing
        // has changed since, the answer is a success with no entries, not an error.
        const auto quiet = page(cursor);
        QVERIFY(quiet && quiet->succeeded());
        QVERIFY(quiet->entrys.entriesArray.isEmpty());
        QVERIFY(!quiet->hasMore.toBool());

        // A file is no feed root (403); a missing folder is 404.
        const auto onFile = await<DeltaResponse>([&](auto done) {
            m_api->deltaWithCursor(QString(), NDScalar(), NDScalar(), NDScalar(), self, QStringLiteral("/feed/c0.txt"), done);
        });
        QVERIFY(onFile && onFile->errorInfo);
        QCOMPARE(onFile->status_code, QStringLiteral("403"));
        // A failed answer brings no cursor, so a caller must keep the one it already had.
        QVERIFY(onFile->cursor.isAbsent());
        const auto missing = await<DeltaResponse>([&](auto done) {
            m_api->deltaWithCursor(QString(), NDScalar(), NDScalar(), NDScalar(), self, QStringLiteral("/gone"), done);
        });
        QVERIFY(missing && missing->errorInfo);
        QCOMPARE(missing->status_code, QStringLiteral("404"));
    }

    // The feed read on a worker as the sync folders read it: every page in
    // order, the next one asked for before the last one is handed on, and
    // nothing asked past the end or past a stop.
    void changeFeedReadAheadOnAWorker()
    {
        const QString self = QStringLiteral("self");
        m_service->makeFolder(m_user, self, QStringLiteral("/ahead"));
        for (int i = 0; i < 4; ++i)   // with the folder's own creation: five changes, three pages
            m_service->putFile(m_user, self, QStringLiteral("/ahead/a%1.txt").arg(i), "a");
        m_service->setDeltaPageSize(2);
        // Looks at the service's record afresh at each call, so the count can be watched while a
        // reading is under way.
        const auto feedRequests = [&] { return m_service->requests(QStringLiteral("/v2/delta/databox")); };
        struct Reading
        {
            QList<int> sizes;            // entries of each page handed on
            QList<bool> more;
            int requestsAtFirstPage = 0; // feed requests the service had when the first page was handed on
        };
        // Runs one whole reading on a pool thread while this thread serves events. pagesWanted is
        // the number of pages after which the callback asks to stop; aheadExpected says whether a
        // second request should already be out when the first page is handed on.
        const auto read = [&](int pagesWanted, bool aheadExpected) {
            m_service->clearRequests();
            // Shared with the worker: a reading that outlives a failed wait writes nothing freed.
            auto reading = std::make_shared<Reading>();
            auto ended = std::make_shared<std::atomic<bool>>(false);
            QThreadPool::globalInstance()->start([this, self, feedRequests, reading, ended, pagesWanted, aheadExpected] {
                m_api->deltaPagesAndWait(QString(), NDScalar(), NDScalar(), NDScalar(), self, QStringLiteral("/ahead"),
                                         [&](const DeltaResponse &page, bool more) {
                                             if (reading->sizes.isEmpty()) {
                                                 // When reading ahead is expected, the first page is
                                                 // held for up to five seconds until the second
                                                 // request shows up. A limit of 0 has expired at
                                                 // once, so the count is taken as it stands.
                                                 QDeadlineTimer limit(aheadExpected ? 5000 : 0);
                                                 while (feedRequests().size() < 2 && !limit.hasExpired())
                                                     QThread::msleep(1);
                                                 reading->requestsAtFirstPage = int(feedRequests().size());
                                             }
                                             reading->sizes << int(page.entrys.entriesArray.size());
                                             reading->more << more;
                                             // Returning false stops the reading. With pagesWanted
                                             // at 1 the first page already gives 1 < 1, which is
                                             // false; with 10 the short feed ends by itself first.
                                             return reading->sizes.size() < pagesWanted;
                                         });
                *ended = true;
            });
            // The macro contains a plain return for the failing case, which does not fit a lambda
            // that returns a Reading. The inner lambda returns nothing, so a timeout leaves only
            // that one and goes on below.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(*ended, 20000); }();
            // After a timeout the worker may still be writing to its reading, so that is not
            // copied; the empty one makes the comparisons fail.
            return *ended ? *reading : Reading{};
        };

        const Reading all = read(10, true);
        QCOMPARE(all.sizes, (QList<int>{2, 2, 1}));
        QCOMPARE(all.more, (QList<bool>{true, true, false}));
        QCOMPARE(all.requestsAtFirstPage, 2);
        QList<RecordedRequest> asked = feedRequests();
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.at(0).formItem(QStringLiteral("cursor")), QString());
        // Differing cursors show that the request sent ahead moved on from the page before it
        // instead of asking for the same page twice.
        QVERIFY(asked.at(1).formItem(QStringLiteral("cursor")) != asked.at(2).formItem(QStringLiteral("cursor")));

        // Stopped after the first page: the page asked for ahead is let go.
        const Reading first = read(1, true);
        QCOMPARE(first.sizes, QList<int>{2});
        // Gives a wrongly sent third request time to arrive. The count must stay at two: the page
        // handed on and the one already asked for.
        QTest::qWait(200);
        QCOMPARE(feedRequests().size(), 2);

        // A page beyond the plain scan (an escaped name) is read in full
        // before the next is asked for, from the cursor it holds.
        Fault escaped;
        escaped.body = R"({"count":1,"cursor":"0","entries":[["/ahead/\u00e9.txt",null]],"has_more":true,"reset":false})";
        escaped.times = 1;
        m_service->addFault(QStringLiteral("/v2/delta/databox"), escaped);
        const Reading fallback = read(10, false);
        // The first page is the made-up one with its single entry. Its cursor "0" then leads into
        // the real feed from the start, which adds the usual 2, 2 and 1.
        QCOMPARE(fallback.sizes, (QList<int>{1, 2, 2, 1}));
        QCOMPARE(fallback.requestsAtFirstPage, 1);
        asked = feedRequests();
        QCOMPARE(asked.size(), 4);
        QCOMPARE(asked.at(1).formItem(QStringLiteral("cursor")), QStringLiteral("0"));
        m_service->setDeltaPageSize(500);
    }

    void everyChildPagedWithOffset()
    {
        const QString self = QStringLiteral("self");
        m_service->makeFolder(m_user, self, QStringLiteral("/many"));
        for (int i = 0; i < 5; ++i)
            m_service->putFile(m_user, self, QStringLiteral("/many/p%1.txt").arg(i), "p");
        // The last argument is the page size. Five children at two a page need three requests,
        // whose answers are joined into one list.
        const EntryResponse all = m_api->metaDataAllChildren(self, QStringLiteral("/many"),
                                                             NDScalar(neidOf(QStringLiteral("/many"))), NDScalar(),
                                                             NDScalar(), 2);
        QVERIFY(all.succeeded());
        QCOMPARE(all.entry.entryArray.size(), 5);
        QStringList offsets;
        for (const RecordedRequest &request : m_service->requests(QStringLiteral("/v2/metadata/databox"))) {
            // The folder is not part of the URL path here, unlike in createListAndSearch: that
            // ends in "root", and the folder travels in the "path" item.
            QCOMPARE(request.path, QByteArray("/v2/metadata/databox/root"));
            QCOMPARE(request.queryItem(QStringLiteral("path")), QStringLiteral("/many"));
            offsets << request.queryItem(QStringLiteral("offset"));
        }
        // The third page holds one entry where two were possible, and no request for offset 6
        // follows it.
        QCOMPARE(offsets, QStringList({"0", "2", "4"}));

        // An error on the way is handed to the caller with its status instead of passing for an
        // empty folder.
        const EntryResponse gone = m_api->metaDataAllChildren(self, QStringLiteral("/nowhere"), NDScalar(), NDScalar(),
                                                              NDScalar(), 2);
        QCOMPARE(gone.status_code, QStringLiteral("404"));
        QVERIFY(gone.errorInfo);
    }
};

NIMBRA_TEST(TestFileOperations)
#include "tst_FileOperations.moc"
