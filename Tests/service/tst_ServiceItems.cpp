/*
 * Checks what accounts may do to items and to each other's items: who may reuse a stored block,
 * what a lock protects, which destinations, names and flags are accepted, and what a restart
 * repairs or clears away. init() starts a fresh service with two signed-in clients, alice and bob,
 * before each test and each data row, and cleanup() ends them. Tests usually prepare items
 * directly through the harness, act through a client over HTTP, and then look at the stored state
 * through the harness again, so a correct status with a wrong effect still fails. The space names
 * "self", "share_out" and "ent" decide whether bob can reach what alice stored.
 */
#include "ContentHash.h"
#include "FileTree.h"
#include "MetaDatabase.h"
#include "LocalService.h"
#include "LocalServiceHarness.h"
#include "ServiceTestClient.h"
#include "TestRegistry.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace ServiceTest;

namespace {

const QString Password = QStringLiteral("secret");

// The batch operations take their request as JSON text in one form field named "json", so the
// object is turned into a string here.
QString batchJson(const QJsonObject &request)
{
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

// The form in which batch requests name an item, both as a source and as a destination.
QJsonObject address(const QString &space, const QString &path)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("path_type"), space}};
}

// The error code of a single answer, or of the first failed item of a batch.
QString errorCode(const Answer &answer)
{
    // A single answer has no "failed" array, which reads as an empty one, so the code of the
    // answer itself is used. Just the first failure of a batch is seen, which is enough for
    // requests with one item.
    const QJsonArray failed = answer.object().value(QStringLiteral("failed")).toArray();
    return failed.isEmpty() ? answer.code() : failed.first().toObject().value(QStringLiteral("code")).toString();
}

} // namespace

// Items kept apart between accounts, locks, destinations and names, against the service in process.
class tst_ServiceItems : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<Client> m_alice;
    std::unique_ptr<Client> m_bob;

private Q_SLOTS:
    void init()
    {
        // The order counts: the service must run before the clients can take its base URL, and the
        // accounts must exist before they sign in. If a check here fails, Qt Test does not run the
        // test itself.
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        m_service->addUser(QStringLiteral("alice"), Password);
        m_service->addUser(QStringLiteral("bob"), Password);
        m_alice = std::make_unique<Client>(m_service->baseUrl());
        m_bob = std::make_unique<Client>(m_service->baseUrl());
        QCOMPARE(m_alice->signIn(QStringLiteral("alice"), Password).status, 200);
        QCOMPARE(m_bob->signIn(QStringLiteral("bob"), Password).status, 200);
    }

    void cleanup()
    {
        // The clients go before the service they talk to.
        m_alice.reset();
        m_bob.reset();
        m_service.reset();
    }

    // A hash tells only those who may read a file over the block that it is
    // held; anyone else must send the bytes, and a commit without them fails.
    void blocksAreHeldOnlyForReaders_data()
    {
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("asker");
        QTest::addColumn<bool>("held");
        // "held" is what the service tells the asker about alice's block. Files in "ent" can be
        // read by both accounts; those in "self" and "share_out" stay alice's own, as bob was
        // given no access to them.
        QTest::newRow("own private file") << "self" << "alice" << true;
        QTest::newRow("another's private file") << "self" << "bob" << false;
        QTest::newRow("another's shared-out file") << "share_out" << "bob" << false;
        QTest::newRow("company file") << "ent" << "bob" << true;
    }

    void blocksAreHeldOnlyForReaders()
    {
        QFETCH(QString, space);
        QFETCH(QString, asker);
        QFETCH(bool, held);
        const QByteArray content("alice's private block");
        // The file is stored by alice in every row; what changes is the space it lies in and who
        // asks for its block.
        QVERIFY(!m_service->putFile(QStringLiteral("alice"), space, QStringLiteral("/mine.txt"), content).isEmpty());
        Client &client = asker == QLatin1String("alice") ? *m_alice : *m_bob;

        const Answer query = client.hashQuery({blockHash(content)});
        QCOMPARE(query.status, 200);
        // An empty "needed_block" means that the service has the block and the asker need not send
        // it. For bob and a private file the hash comes back as needed.
        QCOMPARE(query.object().value(QStringLiteral("needed_block")).toArray().isEmpty(), held);
        // Tries to make a file out of the hash alone, without sending bytes, and whatever the
        // query said. This closes the way around the query: a refused commit must leave no
        // copy.txt behind.
        const Answer commit = client.commit(QStringLiteral("self"), QStringLiteral("/copy.txt"), {blockHash(content)}, content.size());
        QCOMPARE(commit.status, held ? 200 : 400);
        QCOMPARE(m_service->entry(asker, QStringLiteral("self"), QStringLiteral("/copy.txt")).isEmpty(), !held);

        // Whoever sends the bytes may use them.
        bool sent = false;
        QCOMPARE(client.upload(QStringLiteral("self"), QStringLiteral("/sent.txt"), content, &sent).status, 200);
        // upload() reports whether the bytes really went out: alice is spared them for her own
        // block, while bob has to send them although the service already stores the same content.
        QCOMPARE(sent, !held);
        QCOMPARE(m_service->fileContent(asker, QStringLiteral("self"), QStringLiteral("/sent.txt")), std::optional(content));
    }

    // Files stored before holders were recorded keep their blocks available to their owners.
    void storedFilesKeepTheirBlocksAcrossTheUpgrade()
    {
        const QByteArray content("stored before");
        m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/old.txt"), content);
        // Dropping the table leaves the database as it was before holders were recorded. The
        // restart must create it again and fill it from the files that are stored.
        m_service->service().context().database.db().exec("DROP TABLE block_holders");
        QVERIFY(m_service->restart());
        // New clients take the base URL of the restarted service and sign in there, since those
        // from init() were made for the run before.
        Client alice(m_service->baseUrl());
        Client bob(m_service->baseUrl());
        QCOMPARE(alice.signIn(QStringLiteral("alice"), Password).status, 200);
        QCOMPARE(bob.signIn(QStringLiteral("bob"), Password).status, 200);
        QVERIFY(alice.hashQuery({blockHash(content)}).object().value(QStringLiteral("needed_block")).toArray().isEmpty());
        // Refilling the table must not be too generous: the block belongs to alice's private file,
        // so bob is still asked for it.
        QCOMPARE(bob.hashQuery({blockHash(content)}).object().value(QStringLiteral("needed_block")).toArray().size(), 1);
    }

    // A folder holding an item that someone else locked cannot be deleted,
    // moved or purged: each form fails like the same operation on the item.
    void lockedItemProtectsItsFolders_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("onItem");   // the item itself, or its folder's folder
        // Five routes, each tried on the locked file and on "/Team", two levels above it, give ten
        // rows. A check that looked at just the named item, or at its direct children, would let
        // the folder rows through.
        const char *routes[] = {"delete", "move", "batch_delete", "batch_move", "batch_purge"};
        for (const char *route : routes) {
            QTest::addRow("%s item", route) << QString::fromLatin1(route) << true;
            QTest::addRow("%s folder", route) << QString::fromLatin1(route) << false;
        }
    }

    // Metadata only reads: it answers while a writer holds the database,
    // and shows what the last finished write left.
    void metadataDoesNotWaitForWriters()
    {
        const QByteArray content("read beside a writer");
        QVERIFY(!m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/read.txt"), content)
                     .isEmpty());
        // The mutex is recursive and would let its own thread in again, so it has to be held by a
        // different thread to stand in anyone's way.
        std::recursive_mutex &writers = m_service->service().context().database.mutex();
        std::atomic<bool> held = false;
        std::atomic<bool> release = false;
        // Let go after a while in any case, so that a reader that does wait ends the test with a failure.
        std::thread writer([&] {
            const std::lock_guard lock(writers);
            held = true;
            QDeadlineTimer patience(5000);
            while (!release && !patience.hasExpired())
                QThread::msleep(5);
        });
        // Without this wait the request could be answered before the writer has the lock, and the
        // test would pass without proving anything.
        while (!held)
            QThread::msleep(1);
        QElapsedTimer waited;
        waited.start();
        const Answer meta = m_alice->get(QStringLiteral("/v2/metadata/databox/read.txt"),
                                         {{QStringLiteral("path_type"), QStringLiteral("self")}});
        const qint64 took = waited.elapsed();
        // The writer is released and joined before the first check. A failed QCOMPARE returns at
        // once, and destroying a thread that is still joinable ends the whole program; the thread
        // also uses local variables of this function.
        release = true;
        writer.join();
        QCOMPARE(meta.status, 200);
        QCOMPARE(meta.object().value(QStringLiteral("path")).toString(), QStringLiteral("/read.txt"));
        QCOMPARE(meta.object().value(QStringLiteral("bytes")).toInteger(), content.size());
        // The writer lets go after 5000 ms at the latest. A reader that waits for it would take
        // about that long, so 2000 ms separates the two cases and leaves room for a slow machine.
        QVERIFY2(took < 2000, qPrintable(QStringLiteral("waited %1 ms").arg(took)));
    }

    void lockedItemProtectsItsFolders()
    {
        QFETCH(QString, route);
        QFETCH(bool, onItem);
        const QJsonObject file = m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"),
                                                    QStringLiteral("/Team/Plans/plan.docx"), "plan");
        m_service->makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Archive"));
        // alice holds the lock for ten minutes, far longer than the test runs, so it cannot expire
        // before bob's attempt.
        QCOMPARE(m_alice->get(QStringLiteral("/v2/lock/databox/Team/Plans/plan.docx"), {{"path_type", "ent"}, {"time", "600"}}).status, 200);

        const QString target = onItem ? QStringLiteral("/Team/Plans/plan.docx") : QStringLiteral("/Team");
        // The last part of the path, "plan.docx" or "Team", because a single move names the full
        // new path, while batch_move names the folder to move into.
        const QString name = target.section(QLatin1Char('/'), -1);
        Answer answer;
        if (route == QLatin1String("delete")) {
            answer = m_bob->post(QStringLiteral("/v2/fileops/delete/databox") + target, {{"path_type", "ent"}});
        } else if (route == QLatin1String("move")) {
            answer = m_bob->post(QStringLiteral("/v2/fileops/move"), {{"from_path", target}, {"from_path_type", "ent"},
                                                                       {"to_path", "/Archive/" + name}, {"to_path_type", "ent"}});
        } else if (route == QLatin1String("batch_move")) {
            answer = m_bob->post(QStringLiteral("/v2/fileops/batch_move"),
                                 {{"json", batchJson({{"from", QJsonArray{address("ent", target)}}, {"to", address("ent", "/Archive")}})}});
        } else {
            // batch_delete and batch_purge take the same request, a list under "pathes", so the
            // route can be appended as it is.
            answer = m_bob->post(QStringLiteral("/v2/fileops/") + route,
                                 {{"json", batchJson({{"pathes", QJsonArray{address("ent", target)}}})}});
        }
        // errorCode() makes the two styles comparable: the single routes fail as a whole, the
        // batch routes list the item under "failed".
        QCOMPARE(errorCode(answer), QStringLiteral("file locked"));
        // Comparing the neid shows that the very same item is still at its path, not a new one in
        // its place.
        QCOMPARE(m_service->entry(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Team/Plans/plan.docx"))
                     .value(QStringLiteral("neid")),
                 file.value(QStringLiteral("neid")));

        // The holder of the lock may.
        if (route == QLatin1String("batch_purge")) {
            // The lock stops others but not its holder: alice purges the same target, file or
            // folder, without a failure, and it is gone. The other routes end with the check
            // above.
            const Answer own = m_alice->post(QStringLiteral("/v2/fileops/batch_purge"),
                                             {{"json", batchJson({{"pathes", QJsonArray{address("ent", target)}}})}});
            QCOMPARE(own.object().value(QStringLiteral("failed")).toArray().size(), 0);
            QVERIFY(m_service->entry(QStringLiteral("alice"), QStringLiteral("ent"), target).isEmpty());
        }
    }

    // The deleted-file view purges by path: the deleted item there goes for
    // good; a path that names nothing fails.
    void purgeDeletedItemByPath()
    {
        m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/old.txt"), "old");
        // Removing comes first because the item has to be in the deleted state for the purge by
        // path to find it there.
        QVERIFY(m_service->removeItem(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/old.txt")));
        // Gives the number of items that failed: 0 when the path was purged, 1 when it named
        // nothing.
        const auto purge = [this](const QString &path) {
            return m_alice->post(QStringLiteral("/v2/fileops/batch_purge"),
                                 {{"json", batchJson({{"pathes", QJsonArray{address("ent", path)}}})}})
                .object().value(QStringLiteral("failed")).toArray().size();
        };
        QCOMPARE(purge(QStringLiteral("/old.txt")), 0);
        // Undelete would bring the item back if the purge had just hidden it, so its failure is
        // the proof that the item is gone.
        QVERIFY(m_alice->post(QStringLiteral("/v2/fileops/undelete/databox/old.txt"), {{"path_type", "ent"}}).status != 200);
        QCOMPARE(purge(QStringLiteral("/never.txt")), 1);
    }

    // A lock time too large for the clock is shortened, and the lock holds.
    void lockTimeIsClamped()
    {
        m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/plan.docx"), "plan");
        // The time still fits into a signed 64-bit number, whose largest value is
        // 9223372036854775807, but adding the present time in seconds would overflow. An end time
        // that wrapped to a negative value would lie in the past, and the lock would not hold.
        const Answer lock = m_alice->get(QStringLiteral("/v2/lock/databox/plan.docx"),
                                         {{"path_type", "ent"}, {"time", "9223372036854775000"}});
        QCOMPARE(lock.status, 200);
        const QJsonValue holder = lock.object().value(QStringLiteral("lock_uid"));
        QVERIFY(holder.toInteger() != 0);
        // bob reads the same holder that alice was told, so the lock is visible to others, and his
        // delete is then refused because of it.
        const Answer listing = m_bob->get(QStringLiteral("/v2/metadata/databox/plan.docx"), {{"path_type", "ent"}, {"list", "false"}});
        QCOMPARE(listing.object().value(QStringLiteral("lock_uid")), holder);
        QCOMPARE(m_bob->post(QStringLiteral("/v2/fileops/delete/databox/plan.docx"), {{"path_type", "ent"}}).code(),
                 QStringLiteral("file locked"));
    }

    // "-1" locks until the owner unlocks; any other unusable time locks for a minute.
    void lockTimeWithoutEnd_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("endless");
        // "0" and "-5" are the values next to the special "-1", one on each side of it or beyond:
        // neither may be taken for an endless lock, nor for one that has already ended.
        QTest::newRow("-1") << "-1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("-5") << "-5" << false;
    }

    void lockTimeWithoutEnd()
    {
        QFETCH(QString, time);
        QFETCH(bool, endless);
        const QJsonObject file = m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/plan.docx"), "plan");
        QCOMPARE(m_alice->get(QStringLiteral("/v2/lock/databox/plan.docx"), {{"path_type", "ent"}, {"time", time}}).status, 200);
        qint64 until = 0;
        {
            // The end time is read straight from the database, under its lock. The inner block
            // ends the statement and then the lock, before the delete request further down needs
            // the database.
            DatabaseLock lock(m_service->service().context().database);
            SQLite::Statement q(m_service->service().context().database.db(), "SELECT lock_until FROM nodes WHERE neid = ?");
            q.bind(1, static_cast<int64_t>(file.value(QStringLiteral("neid")).toInteger()));
            QVERIFY(q.executeStep());
            until = q.getColumn(0).getInt64();
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // An endless lock ends later than the longest time a client can ask for. In the other rows
        // "now" is read after locking, so a minute's lock ends at now + 60 at the latest, and the
        // 61 leaves one second to spare.
        if (endless)
            QVERIFY(until > now + FileTree::MaxLockSeconds);
        else
            QVERIFY(until > now && until <= now + 61);
        QCOMPARE(m_bob->post(QStringLiteral("/v2/fileops/delete/databox/plan.docx"), {{"path_type", "ent"}}).code(),
                 QStringLiteral("file locked"));
    }

    // A destination that is missing or not an address is refused; nothing moves.
    void batchNeedsADestination_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QJsonValue>("to");
        // An undefined value stands for a request that has no "to" at all, which differs from a
        // "to" of the wrong type in the rows after it.
        QTest::newRow("move without to") << "batch_move" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("move to text") << "batch_move" << QJsonValue(QStringLiteral("garbage"));
        QTest::newRow("copy to text") << "batch_copy" << QJsonValue(QStringLiteral("garbage"));
        QTest::newRow("copy to empty object") << "batch_copy" << QJsonValue(QJsonObject{});
    }

    void batchNeedsADestination()
    {
        QFETCH(QString, route);
        QFETCH(QJsonValue, to);
        m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/docs/a.txt"), "a");
        QJsonObject request{{"from", QJsonArray{address("self", "/docs/a.txt")}}};
        if (!to.isUndefined())
            request.insert(QStringLiteral("to"), to);
        const Answer answer = m_alice->post(QStringLiteral("/v2/fileops/") + route, {{"json", batchJson(request)}});
        // A bad destination fails the whole request with 400; it is not reported per item in a
        // "failed" list inside a 200.
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.text("type"), QStringLiteral("error"));
        QVERIFY(!m_service->entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/docs/a.txt")).isEmpty());
        // "/a.txt" is where the file would land if an unusable destination were taken for the root
        // of the space.
        QVERIFY(m_service->entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/a.txt")).isEmpty());
    }

    // A new item's path must be one that requests can reach again.
    void newNamesAreChecked_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        const QString longest(255, QLatin1Char('n'));
        // 15 names of 250 letters, each with its slash, make 15 x 251 = 3765 bytes. The single
        // names are all within 255, so it must be the length of the whole path that is refused.
        const QString deep = QStringLiteral("/") + QStringList(15, QString(250, QLatin1Char('d'))).join(QLatin1Char('/'));
        for (const char *how : {"folder", "upload", "move"}) {
            const QString h = QString::fromLatin1(how);
            QTest::addRow("%s plain", how) << h << QStringLiteral("/plain name.txt") << true;
            QTest::addRow("%s with tab", how) << h << QStringLiteral("/bad\tname") << false;
            QTest::addRow("%s with DEL", how) << h << QStringLiteral("/bad\x7fname") << false;
            // 255 bytes is the longest name that is accepted, and one more is too long.
            QTest::addRow("%s 255 bytes", how) << h << QLatin1Char('/') + longest << true;
            QTest::addRow("%s 256 bytes", how) << h << QLatin1Char('/') + longest + QLatin1Char('n') << false;
            // The limit counts bytes in UTF-8, not letters: this letter takes two, so 128 of them
            // are 256 bytes, although the name is only half as long on the screen.
            QTest::addRow("%s 128 two-byte letters", how) << h << QLatin1Char('/') + QString(128, QChar(0x00e9)) << false;
            QTest::addRow("%s too long a path", how) << h << deep << false;
        }
        // Only a form carries CR and LF: no request path reaches such a name.
        QTest::newRow("move with CR") << "move" << QStringLiteral("/bad\rname") << false;
        QTest::newRow("move with LF in a folder") << "move" << QStringLiteral("/bad\nfolder/name") << false;
    }

    void newNamesAreChecked()
    {
        QFETCH(QString, how);
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        Answer answer;
        // Three ways to create a name, which must follow the same rules: folder creation has the
        // path in its address, the move has it in a form field, and the upload goes through the
        // client's own steps.
        if (how == QLatin1String("folder")) {
            answer = m_alice->post(QStringLiteral("/v2/fileops/create_folder/databox") + path, {{"path_type", "self"}});
        } else if (how == QLatin1String("upload")) {
            answer = m_alice->upload(QStringLiteral("self"), path, "content");
        } else {
            m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/source.txt"), "content");
            answer = m_alice->post(QStringLiteral("/v2/fileops/move"), {{"from_path", "/source.txt"}, {"from_path_type", "self"},
                                                                         {"to_path", path}, {"to_path_type", "self"}});
        }
        QCOMPARE(answer.status, accepted ? 200 : 400);
        QCOMPARE(m_service->entry(QStringLiteral("alice"), QStringLiteral("self"), path).isEmpty(), !accepted);
        // Cuts the path down to its first part: "/bad\nfolder/name" gives "/bad\nfolder". A
        // refused item must not leave the folder above it behind, created on the way.
        if (!accepted)
            QVERIFY(m_service->entry(QStringLiteral("alice"), QStringLiteral("self"), path.section(QLatin1Char('/'), 0, 1)).isEmpty());
    }

    // An item's listing flags: what one harness call sets, or what its place
    // says; no folder is a team's unless marked.
    void itemFlagsAsListed_data()
    {
        QTest::addColumn<QString>("space");
        QTest::addColumn<QJsonObject>("marks");
        QTest::addColumn<QJsonObject>("listed");
        // What a folder lists when nothing marks it. The rows give just their differences from
        // this, and with() lays them over a copy, so each row still checks all five flags.
        const QJsonObject plain{{"is_team", false}, {"is_shared", false}, {"has_docs_lock", false},
                                {"dir_type", 0}, {"access_restriction", false}};
        const auto with = [&plain](const QJsonObject &changes) {
            QJsonObject all = plain;
            for (auto it = changes.begin(); it != changes.end(); ++it)
                all.insert(it.key(), it.value());
            return all;
        };
        QTest::newRow("company folder, unmarked") << "ent" << QJsonObject() << plain;
        // Marking a team also changes dir_type to 1, although the mark does not mention it. A
        // dir_type set directly, as in the row with 3, leaves is_team false.
        QTest::newRow("team") << "ent" << QJsonObject{{"is_team", true}} << with({{"is_team", true}, {"dir_type", 1}});
        QTest::newRow("shared") << "ent" << QJsonObject{{"is_shared", true}} << with({{"is_shared", true}});
        QTest::newRow("document lock") << "ent" << QJsonObject{{"has_docs_lock", true}} << with({{"has_docs_lock", true}});
        QTest::newRow("folder type") << "ent" << QJsonObject{{"dir_type", 3}} << with({{"dir_type", 3}});
        QTest::newRow("restricted") << "ent" << QJsonObject{{"access_restriction", true}}
                                    << with({{"access_restriction", true}});
        QTest::newRow("shared out, by its place") << "share_out" << QJsonObject() << with({{"is_shared", true}});
        // An explicit mark wins over the place: "share_out" alone makes a folder shared, and
        // is_shared set to false takes that back.
        QTest::newRow("shared out, marked not shared") << "share_out" << QJsonObject{{"is_shared", false}} << plain;
    }

    void itemFlagsAsListed()
    {
        QFETCH(QString, space);
        QFETCH(QJsonObject, marks);
        QFETCH(QJsonObject, listed);
        m_service->makeFolder(QStringLiteral("alice"), space, QStringLiteral("/Marked"));
        // Without marks the call is left out, so those rows show the flags of a folder that was
        // never touched.
        if (!marks.isEmpty())
            QVERIFY(m_service->setItemFlags(QStringLiteral("alice"), space, QStringLiteral("/Marked"), marks));
        const QJsonObject entry = m_service->entry(QStringLiteral("alice"), space, QStringLiteral("/Marked"));
        // Compares flag by flag, so a failure names the flag that differs; other fields of the
        // entry are of no concern here.
        for (auto it = listed.begin(); it != listed.end(); ++it)
            QVERIFY2(entry.value(it.key()) == it.value(), qPrintable(it.key()));
        // Setting flags at a path that does not exist must report failure, even when there is
        // nothing to set.
        QVERIFY(!m_service->setItemFlags(QStringLiteral("alice"), space, QStringLiteral("/Absent"), marks));
    }

    // Moving a folder checks the paths its items get.
    void movedFolderKeepsItsItemsReachable()
    {
        const QString name(250, QLatin1Char('d'));
        QString deep;
        // 14 names with their slashes are 3514 bytes. Below "/top" and with "/f.txt" the file's
        // path has 3524 bytes and is accepted.
        for (int i = 0; i < 14; ++i)
            deep += QLatin1Char('/') + name;
        QVERIFY(!m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/top") + deep + QStringLiteral("/f.txt"), "x").isEmpty());
        // The new name has 250 letters and is fine by itself, but below it the file's path would
        // grow to 251 + 3514 + 6 = 3771 bytes. That is more than the 3765 refused in
        // newNamesAreChecked(), so a check of the destination alone would miss it.
        const QString longer = QStringLiteral("/") + QString(250, QLatin1Char('e'));
        const Answer move = m_alice->post(QStringLiteral("/v2/fileops/move"), {{"from_path", "/top"}, {"from_path_type", "self"},
                                                                                {"to_path", longer}, {"to_path_type", "self"}});
        QCOMPARE(move.status, 400);
        // A refused move must leave the folder where it was.
        QVERIFY(!m_service->entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/top")).isEmpty());
    }

    // Partial block files of uploads cut short by a crash go at the next start; held blocks stay.
    void partialBlocksRemovedAtStart()
    {
        m_service->putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/kept.txt"), "kept");
        const QString digest = blockHash("kept");
        // Blocks lie in folders named after the first two characters of their digest. The partial
        // file is put beside the real block, with the same name up to the suffix, so the cleaning
        // at start has to tell the two apart by that suffix.
        const QString folder = m_service->dataDir() + QStringLiteral("/blocks/") + digest.left(2);
        const QString partial = folder + QLatin1Char('/') + digest + QStringLiteral(".part-0badf00d");
        QFile file(partial);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        // Closed before the restart, so that the bytes are on disk and no open handle keeps the
        // file from being deleted on Windows.
        file.close();

        QVERIFY(m_service->restart());
        QVERIFY(!QFile::exists(partial));
        // Both the block and the file made from it must survive, which shows that the cleaning did
        // not take everything that starts with the digest.
        QVERIFY(m_service->hasBlock(digest));
        QCOMPARE(m_service->fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/kept.txt")),
                 std::optional(QByteArray("kept")));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it, at the end.
NIMBRA_TEST(tst_ServiceItems)
#include "tst_ServiceItems.moc"
