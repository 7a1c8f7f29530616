/*
 * Runs folder listings and a search through NDNewSeverApi against a local service, and checks
 * which thread the callbacks run on, how often they run and what they carry. One service and one
 * sign-in serve all the tests; the faults are cleared and the configuration set again before each
 * one, so that no row meets the fault of the row before. The failure test sends a request through
 * the plain NDHttpClient first and holds the listing's answer against that one, not against fixed
 * texts.
 */
#include "ServerTestSupport.h"

#include "MainThread.h"
#include "NDNewSeverApi.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"

#include <QtTest>

namespace {

// Sets only the status and the body; what else a Fault holds keeps its defaults.
Fault answering(int status, const QByteArray &body)
{
    Fault fault;
    fault.status = status;
    fault.body = body;
    return fault;
}

// Folds the mapped parts into one text, so that a failed comparison shows them all at once. An
// answer with status 502, type error, code 1001 and message Parse error reads 502|error|1001|Parse
// error; one without errorInfo reads ok and its status.
QString described(const HttpResponse &answer)
{
    if (!answer.errorInfo)
        return QStringLiteral("ok ") + answer.status_code;
    return QStringList{answer.status_code, answer.errorInfo->type, answer.errorInfo->code, answer.errorInfo->message}
        .join(u'|');
}

} // namespace

// The answers of listings and searches, long with their pages of entries, are
// read off the main thread. Their callers must not see a difference: the
// callback on the main thread, once, with the answer mapped as any other.
class TestListingAnswers : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    LocalServiceHarness::SignIn m_session;

    std::shared_ptr<NDNewSeverApi> api() const
    {
        return NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl(), m_session.sessionId);
    }

    // Fixes all arguments but the folder and the callback, so that the listings of these tests
    // differ in nothing else.
    void listFolder(const std::shared_ptr<NDNewSeverApi> &api, const QString &folder,
                    NDNewSeverApi::Result<EntryResponse> result)
    {
        api->metaDatawithPathType(QStringLiteral("self"), folder, false, QString(), NDScalar(), QString(), NDScalar(),
                                  false, true, 1000, QString(), QStringLiteral("asc"), QStringLiteral("name"),
                                  std::move(result));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        m_session = ServerTest::signIn(*m_service);
    }

    void init()
    {
        m_service->clearFaults();
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
    }

    // Listings and a search sent at once: each callback runs once, on the
    // main thread, with its own folder's entries. Records a callback keeps
    // are its own once it returned, so that moving them on later (a window
    // appending a page) does not copy every record.
    void severalAtOnce()
    {
        // Folder i gets i + 1 files, so the sizes 1, 2, 3 and 4 all differ and an answer that went
        // to the wrong callback shows.
        const int folders = 4;
        for (int i = 0; i < folders; ++i) {
            const QString folder = QStringLiteral("/many%1").arg(i);
            m_service->makeFolder(QStringLiteral("alice"), QStringLiteral("self"), folder);
            for (int file = 0; file <= i; ++file)
                m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"),
                                   folder + QStringLiteral("/f%1.txt").arg(file), "x");
        }
        const auto listing = api();
        // The slot past the folders, at index 4, belongs to the search. A size of -1 stands for no
        // answer yet, -2 for a failed one.
        QList<int> calls(folders + 1, 0);
        QList<qsizetype> sizes(folders + 1, -1);
        bool allOnMain = true;
        // An int rather than a bool, so that a check that did not run (-1) is told from one that
        // found the list shared (0).
        QList<int> keptAlone(folders, -1);
        for (int i = 0; i < folders; ++i) {
            // The index is copied because the callback runs after the loop has moved on.
            listFolder(listing, QStringLiteral("/many%1").arg(i), [&, i](const EntryResponse &answer) {
                ++calls[i];
                sizes[i] = answer.succeeded() ? answer.entry.entryArray.size() : -2;
                allOnMain = allOnMain && isMainThread();
                // Runs from the event loop after the callback has returned, holding its own
                // reference to the list. isDetached() is true only if no one else still refers to
                // the data by then.
                QMetaObject::invokeMethod(
                    this, [&keptAlone, i, kept = answer.entry.entryArray] { keptAlone[i] = kept.isDetached(); },
                    Qt::QueuedConnection);
            });
        }
        // The folder holds f0.txt to f3.txt, of which only f2.txt matches, hence the last expected
        // size of 1.
        listing->searchWithPathType(QStringLiteral("self"), QStringLiteral("/many3"), QString(), NDScalar(), QString(),
                                    QStringLiteral("f2"), [&](const EntryResponse &answer) {
                                        ++calls[folders];
                                        sizes[folders] = answer.succeeded() ? answer.entry.entryArray.size() : -2;
                                        allOnMain = allOnMain && isMainThread();
                                    });
        QTRY_VERIFY_WITH_TIMEOUT(!calls.contains(0), 10000);
        // Leaves time for the queued checks, and for a callback that would wrongly run a second
        // time.
        QTest::qWait(50);
        QCOMPARE(calls, QList<int>(folders + 1, 1));
        QCOMPARE(sizes, (QList<qsizetype>{1, 2, 3, 4, 1}));
        QVERIFY(allOnMain);
        QCOMPARE(keptAlone, QList<int>(folders, 1));
    }

    // A failed or unreadable answer maps as it does for any other request;
    // an expired session is announced before the callback runs.
    void failuresMapAsElsewhere_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expired");
        QTest::newRow("expired session") << 401 << QByteArray(R"({"type":"error","code":"Invalid session","message":"x"})")
                                         << true;
        // The status is 200, so only the type given in the body tells that this is a failure.
        QTest::newRow("error mark") << 200 << QByteArray(R"({"type":"error","code":"no such","message":"gone"})")
                                    << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << false;
        QTest::newRow("empty") << 200 << QByteArray("") << false;
        QTest::newRow("server failure, not JSON") << 502 << QByteArray("bad gateway") << false;
    }

    void failuresMapAsElsewhere()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expired);
        // Both requests below have to meet this fault. The /v2 in its path comes from the version
        // number 2 given to the client.
        m_service->addFault(QStringLiteral("/v2/metadata/databox"), answering(status, body));

        std::optional<HttpResponse> plain;
        const NDHttpClient::Ptr client = NDHttpClient::initWithHost(
            m_service->baseUrl(), 2, QStringLiteral("/metadata/databox/x"), QStringLiteral("GET"), {}, m_session.sessionId);
        client->sendRequest([&](const HttpResponse &answer) { plain = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(plain.has_value(), 10000);

        QStringList order;
        // Added only after the plain request has been answered, so that a notice posted for that
        // one does not get into the order.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("SessionExpiresNotification"), this,
                                                        [&](const Notification &) { order << QStringLiteral("notice"); });
        std::optional<EntryResponse> listed;
        listFolder(api(), QStringLiteral("/x"), [&](const EntryResponse &answer) {
            order << QStringLiteral("callback");
            listed = answer;
        });
        QTRY_VERIFY_WITH_TIMEOUT(listed.has_value(), 10000);
        NotificationCenter::defaultCenter().removeObserver(this);

        // Checked first, since two answers that both succeeded would also compare equal below.
        QVERIFY(listed->errorInfo);
        QCOMPARE(described(*listed), described(*plain));
        QCOMPARE(listed->response, plain->response);
        const QStringList expected =
            expired ? QStringList{QStringLiteral("notice"), QStringLiteral("callback")} : QStringList{QStringLiteral("callback")};
        // Compares the whole list, so a second notice or a second callback up to this point fails
        // as well as a wrong order.
        QCOMPARE(order, expected);
    }
};

NIMBRA_TEST(TestListingAnswers)
#include "tst_ListingAnswers.moc"
