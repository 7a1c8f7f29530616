/*
 * Exercises the operations on single items (locks, share links, mail, revisions, bookmarks and
 * folder information) and compares the parsed answers with the service's stored state and recorded
 * requests. Nearly all of it turns on one file, "/doc.docx", written twice during set-up so that
 * it has two revisions. The tests share one session and one tree and run in the order of their
 * declaration, so what one leaves behind is seen by the next. The last one logs out, after which
 * the API object is of no more use for signed-in calls.
 */
#include "ApiTestSupport.h"

#include "TestRegistry.h"

#include <QtTest>

using ApiTest::await;

// Locks, lock status, share links, mail links, revisions and the folder
// information, against the local service.
class TestItemOperations : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::shared_ptr<NDNewSeverApi> m_api;
    const QString m_user = QStringLiteral("keeper");
    const QString m_self = QStringLiteral("self");

    RecordedRequest last(const QString &path) const
    {
        const QList<RecordedRequest> requests = m_service->requests(path);
        return requests.isEmpty() ? RecordedRequest() : requests.last();
    }

    // Sets nothing but the neid and keeps it as the number or text it was given, which lets the
    // lock status test mix both kinds.
    Entry withNeid(const NDScalar &neid) const
    {
        Entry entry;
        entry.neid = neid;
        return entry;
    }

    // The same kind of wait as ApiTest::await, for a callback that receives a bare QVariant.
    // nullopt means that no callback came within ten seconds, which is also the outcome when no
    // entry has a neid.
    std::optional<QVariant> lockStatus(const QList<Entry> &entries)
    {
        auto answer = std::make_shared<std::optional<QVariant>>();
        m_api->getFileLockStatus(entries, [answer](const QVariant &body) { *answer = body; });
        if (!QTest::qWaitFor([answer] { return answer->has_value(); }, 10000))
            return std::nullopt;
        return *answer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        m_api = ApiTest::signedInApi(*m_service, m_user);
        // Writing the same path twice gives the file two revisions of different length, 5 and 14
        // bytes, which the revision test tells apart by size.
        m_service->putFile(m_user, m_self, QStringLiteral("/doc.docx"), "first");
        m_service->putFile(m_user, m_self, QStringLiteral("/doc.docx"), "second version");
    }

    // Only requests and faults are cleared. Locks and the co-editing mark live on in the service,
    // so a test that sets them has to take them back itself.
    void init()
    {
        m_service->clearRequests();
        m_service->clearFaults();
    }

    void lockUnlockAndStatus()
    {
        const qint64 neid = m_service->entry(m_user, m_self, QStringLiteral("/doc.docx")).value("neid").toInteger();
        const auto locked = await<EntryResponse>([&](auto done) {
            m_api->lockWith(m_self, QStringLiteral("/doc.docx"), NDScalar(neid), QStringLiteral("60"), done);
        });
        QVERIFY(locked && locked->succeeded());
        QVERIFY(locked->entry.lock_uid.toLongLong() != 0);
        const RecordedRequest lock = last(QStringLiteral("/v2/lock/databox"));
        QCOMPARE(lock.path, QByteArray("/v2/lock/databox/doc.docx"));
        QCOMPARE(lock.queryItem(QStringLiteral("time")), QStringLiteral("60"));
        QCOMPARE(lock.queryItem(QStringLiteral("neid")), QString::number(neid));

        // A plain lock is no co-editing; only the document editor's lock answers 1.
        auto stateOf = [&] {
            // The answer holds a list whose first object maps the neid, written as text, to its
            // state: for neid 42 the path is "content", first item, "42". A result of -1 stands
            // for no answer at all, and a key that is not there reads as 0.
            const auto answer = lockStatus({withNeid(NDScalar(neid))});
            return answer ? answer->toMap().value("content").toList().first().toMap().value(QString::number(neid)).toInt()
                          : -1;
        };
        // The lock taken above is still held at this point, which is what makes the 0 meaningful.
        QCOMPARE(stateOf(), 0);
        m_service->setCoEdited(m_user, m_self, QStringLiteral("/doc.docx"));
        QCOMPARE(stateOf(), 1);
        QCOMPARE(m_service->entry(m_user, m_self, QStringLiteral("/doc.docx")).value("has_docs_lock").toBool(), true);
        m_service->setCoEdited(m_user, m_self, QStringLiteral("/doc.docx"), false);
        QCOMPARE(stateOf(), 0);

        const auto unlocked = await<EntryResponse>([&](auto done) {
            m_api->unlockWith(QStringLiteral("/doc.docx"), NDScalar(neid), done);
        });
        QVERIFY(unlocked && unlocked->succeeded());
        // The whole query is compared, so nothing but the neid and the session's CSRF string may
        // be sent, in this order. ServerTest::signIn put that string into the shared session.
        QCOMPARE(last(QStringLiteral("/v2/unlock/databox")).query, "neid=" + QByteArray::number(neid) + "&S="
                 + NDUserSession::shareUserSession()->csrfString().toUtf8());

        // Numbers and texts alike; entries without a neid add nothing.
        m_service->clearRequests();
        // The entry without a neid stands in the middle on purpose: skipping it must not leave a
        // gap such as "11,12,,13".
        QVERIFY(lockStatus({withNeid(NDScalar(11)), withNeid(NDScalar("12")), Entry(), withNeid(NDScalar(13))}));
        QCOMPARE(last(QStringLiteral("/v2/getFileLockStatus")).queryItem(QStringLiteral("neids")),
                 QStringLiteral("11,12,13"));

        // Nothing to ask about: nothing is sent and nobody is called back.
        m_service->clearRequests();
        bool called = false;
        m_api->getFileLockStatus({}, [&called](const QVariant &) { called = true; });
        m_api->getFileLockStatus({Entry()}, [&called](const QVariant &) { called = true; });
        // Gives a stray request or callback time to show itself before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!called);
        QVERIFY(m_service->requests(QStringLiteral("/v2/getFileLockStatus")).isEmpty());
    }

    void shareLinksAndMail()
    {
        const auto created = await<DeliveryResponse>([&](auto done) {
            m_api->createDeliveryPathType(QString(), QStringLiteral("/doc.docx"), QString(), NDScalar(), QString(),
                                          QString(), QStringLiteral("r"), QString(), NDScalar(), done);
        });
        QVERIFY(created && created->succeeded());
        // The service answers one object: it is read as a list of one.
        QVERIFY(created->response.trimmed().startsWith(QLatin1Char('{')));
        QCOMPARE(created->deliveries.size(), 1);
        QCOMPARE(created->deliveries.first().mode, QStringLiteral("r"));
        const RecordedRequest create = last(QStringLiteral("/v2/delivery/create/databox"));
        // No expiration was passed, so the item has to be missing altogether; isNull would not
        // accept one sent empty.
        QVERIFY(create.formItem(QStringLiteral("expiration")).isNull());
        // The call gives no path type, and the API object puts in "self".
        QCOMPARE(create.formItem(QStringLiteral("path_type")), QStringLiteral("self"));
        QCOMPARE(create.formItem(QStringLiteral("password")), QStringLiteral(""));

        // Reads the link back from the service, so it also shows that the one created above was
        // stored. Its URL is what gets mailed next.
        const auto listed = await<DeliveryResponse>([&](auto done) {
            m_api->getDeliveryInfo(QStringLiteral("/doc.docx"), m_self, QString(), NDScalar(), done);
        });
        QVERIFY(listed && listed->succeeded());
        QCOMPARE(listed->deliveries.size(), 1);

        const HttpResponse mailed = m_api->sendMailWithPathName(QStringLiteral("doc.docx"), false,
                                                                listed->deliveries.first().url,
                                                                QStringLiteral("friend@example.com"), QStringLiteral("hi"));
        QVERIFY(mailed.succeeded());
        const RecordedRequest mail = last(QStringLiteral("/mail/sendlink"));
        // The whole path is compared: this request carries neither the "/v2" prefix nor a root
        // such as "databox".
        QCOMPARE(mail.path, QByteArray("/mail/sendlink"));
        QCOMPARE(mail.formItem(QStringLiteral("isfolder")), QStringLiteral("false"));
    }

    void revisionsRestoreAndInformation()
    {
        const auto revisions = await<RevisionResponse>([&](auto done) {
            m_api->revisionList(QStringLiteral("/doc.docx"), QString(), NDScalar(), NDScalar(), QString(), done);
        });
        QVERIFY(revisions && revisions->succeeded());
        QCOMPARE(revisions->revisions.size(), 2);
        // The list runs from oldest to newest: the last entry has the 14 bytes of "second
        // version", so first() below is the original text.
        QCOMPARE(revisions->revisions.last().bytes.toLongLong(), qint64(strlen("second version")));
        const RecordedRequest list = last(QStringLiteral("/v2/revisions/databox"));
        QVERIFY(list.queryItem(QStringLiteral("rev_limit")).isNull());
        QCOMPARE(list.queryItem(QStringLiteral("path_type")), QStringLiteral("self"));

        // The restore's answer is handed over as it is, message included.
        const auto refused = await<HttpResponse>([&](auto done) {
            m_api->restore(QStringLiteral("/doc.docx"), m_self, QString(), NDScalar(), NDScalar(),
                           QStringLiteral("no-such-rev"), done);
        });
        QVERIFY(refused && refused->errorInfo);
        QVERIFY(!refused->errorInfo->message.isEmpty());
        QCOMPARE(ApiTest::jsonOf(refused->response).value("message").toString(), refused->errorInfo->message);

        // Uses the oldest revision from the list above. The content check then reads the service's
        // store and expects "first" back.
        const auto restored = await<HttpResponse>([&](auto done) {
            m_api->restore(QStringLiteral("/doc.docx"), m_self, QString(), NDScalar(), NDScalar(),
                           revisions->revisions.first().rev.toText(), done);
        });
        QVERIFY(restored && restored->succeeded());
        QCOMPARE(*m_service->fileContent(m_user, m_self, QStringLiteral("/doc.docx")), QByteArray("first"));

        const auto missing = await<FolderInfoResponse>([&](auto done) {
            m_api->getFolderInfo(QStringLiteral("/missing"), m_self, QString(), NDScalar(), done);
        });
        QVERIFY(missing && missing->errorInfo);
        QVERIFY(!missing->folderInfo);
        // The form without a callback returns the information directly, or an empty optional when
        // there is none.
        const std::optional<Folder_Info> root = m_api->getFolder(QStringLiteral("/"), m_self, QString(), NDScalar(), NDScalar());
        QVERIFY(root);
        // Revisions do not count as files: after two writes and a restore the root still holds one
        // file.
        QCOMPARE(root->file_num, QStringLiteral("1"));
    }

    // Declared last: it ends the session.
    void bookmarksExtrasAndLogout()
    {
        const qint64 neid = m_service->entry(m_user, m_self, QStringLiteral("/doc.docx")).value("neid").toInteger();
        const auto added = await<EntryResponse>([&](auto done) { m_api->bookmarkCreate(NDScalar(neid), done); });
        QVERIFY(added && added->succeeded());
        // The bookmark has an id of its own, read here from the raw answer. Deleting needs this
        // id, not the neid of the file.
        const QString bookmark = ApiTest::jsonOf(added->response).value("bookmark_id").toString();
        QVERIFY(!bookmark.isEmpty());

        const auto extra = await<HttpResponse>([&](auto done) {
            m_api->extraMetadataWithEntryArray({withNeid(NDScalar(neid)), Entry()}, done);
        });
        QVERIFY(extra && extra->succeeded());
        // The exact text matters: a numeric neid stays unquoted, and an entry without one keeps
        // its place as "". The lock status request drops such an entry instead.
        QCOMPARE(last(QStringLiteral("/v2/extra_metadata")).formItem(QStringLiteral("json")),
                 QStringLiteral("[{\"neid\":%1},{\"neid\":\"\"}]").arg(neid));
        const QVariantList content = ApiTest::jsonOf(extra->response).value("content").toList();
        // Two entries were asked about, but only the one with a neid gets an answer.
        QCOMPARE(content.size(), 1);
        QCOMPARE(content.first().toMap().value("bookmark_id").toString(), bookmark);

        const auto removed = await<EntryResponse>([&](auto done) { m_api->bookmarkDelete(bookmark, done); });
        QVERIFY(removed && removed->succeeded());
        QCOMPARE(last(QStringLiteral("/v2/bookmark/delete")).formItem(QStringLiteral("ids[]")), bookmark);
        // This form takes ready-made JSON text, a bare list of neids: 42 becomes "[42]".
        const auto after = await<EntryResponse>([&](auto done) {
            m_api->extra_meta(QStringLiteral("[%1]").arg(neid), done);
        });
        QVERIFY(after && after->succeeded());
        const QVariantMap item = ApiTest::jsonOf(after->response).value("content").toList().first().toMap();
        QCOMPARE(item.value("bookmark_id").toString(), QStringLiteral(""));

        const auto switches = await<EntryResponse>([&](auto done) { m_api->funsGetResult(done); });
        QVERIFY(switches && switches->succeeded() && switches->response.contains(QStringLiteral("delivery")));
        const auto security = await<SessionResponse>([&](auto done) { m_api->getSecurity(done); });
        QVERIFY(security && security->succeeded());

        const auto loggedOut = await<SessionResponse>([&](auto done) { m_api->userLogout(done); });
        QVERIFY(loggedOut && loggedOut->succeeded());
        // Uses the same API object after the logout, so the error shows that the session has ended
        // on the service as well.
        const SessionResponse afterwards = m_api->getUserInfoByUserName();
        QVERIFY(afterwards.errorInfo);
        QCOMPARE(afterwards.errorInfo->code, QStringLiteral("Invalid session"));
    }
};

NIMBRA_TEST(TestItemOperations)
#include "tst_ItemOperations.moc"
