/*
 * Runs the service in a LocalServiceHarness and checks its answers over real HTTP. A test
 * typically adds a user and prepares files or limits through the harness, signs a Client in, sends
 * requests, and compares the answers and often what the harness then reports of the stored state.
 * The Client keeps the session id and token from signIn() and adds them to later requests, so
 * signing in comes first. Each test makes its own fixtures, so none relies on another's data; one
 * works on MetaDatabase directly, without a service.
 */
#include "LocalServiceHarness.h"
#include "MetaDatabase.h"
#include "TestRegistry.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>
#include <QtTest>
#include <httplib.h>
#include <openssl/evp.h>

namespace {

// Files are cut into blocks of 4 MiB, 4194304 bytes, and only the last block may be shorter.
// Expectations such as three chunks for 10 MiB + 1 byte, or the 413 for a chunk one byte longer
// than a block, depend on this size.
constexpr qint64 Block = 4 * 1024 * 1024;

// Reference digests through OpenSSL, independent of the service's own hashing.
QByteArray digest(const EVP_MD *md, const QByteArray &data)
{
    // EVP_MAX_MD_SIZE holds the largest digest OpenSSL makes; length says how much of it the
    // algorithm filled, 32 bytes for SHA-256 and 16 for MD5. toHex() gives lower-case digits,
    // which matters where the text itself is hashed again.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &length, md, nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), int(length)).toHex();
}

QStringList blockHashes(const QByteArray &content)
{
    // Empty content gives an empty list, not the hash of an empty block. 10 MiB + 1 byte gives
    // three hashes, for 4 MiB, 4 MiB and 2 MiB + 1 byte; mid() shortens the last piece by itself.
    QStringList hashes;
    for (qint64 offset = 0; offset < content.size(); offset += Block)
        hashes << QString::fromLatin1(digest(EVP_sha256(), content.mid(offset, Block)));
    return hashes;
}

QString referenceHash(const QByteArray &content)
{
    // The file's hash is the MD5 of its block hashes as text, 64 hex digits each, joined by commas
    // without spaces. It is not the MD5 of the content, and it changes with the block size.
    return QString::fromLatin1(digest(EVP_md5(), blockHashes(content).join(QLatin1Char(',')).toUtf8()));
}

QByteArray randomBytes(qint64 size)
{
    // The fixed seed gives the same bytes on each run, and a shorter request is a prefix of a
    // longer one. Two calls with the same size are therefore equal, so a test that needs different
    // content must alter it.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

using Form = QList<QPair<QString, QString>>;

QByteArray encode(const Form &form)
{
    QByteArrayList items;
    for (const auto &item : form)
        items << item.first.toUtf8() + '=' + QUrl::toPercentEncoding(item.second);
    return items.join('&');
}

struct Answer
{
    int status = -1;   // -1: no HTTP answer
    QByteArray body;
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QString code() const { return object().value(QStringLiteral("code")).toString(); }
};

// A bare HTTP client speaking the service's wire form: session cookie and "S".
class Client
{
public:
    explicit Client(const QString &baseUrl, const QString &caCertificate = QString())
        : m_http(baseUrl.toStdString())
    {
        m_http.set_read_timeout(30);
        // With a certificate path the client trusts that file and insists on verification; without
        // one httplib's own settings stay as they are.
        if (!caCertificate.isEmpty()) {
            m_http.set_ca_cert_path(caCertificate.toStdString());
            m_http.enable_server_certificate_verification(true);
        }
    }

    Answer signIn(const QString &slug, const QString &password)
    {
        const auto result = m_http.Post("/v2/user/login", encode({{"user_slug", slug}, {"password", password}}).toStdString(),
                                        "application/x-www-form-urlencoded");
        Answer answer = toAnswer(result);
        // Only a 200 replaces the session; after another answer the client keeps the id and token
        // it had. The session id is in the body, the token in the cookie's value: "name=abc;
        // Path=/" yields "abc".
        if (answer.status == 200) {
            m_sid = answer.object().value(QStringLiteral("X-NIMBRA-SESS-ID")).toString();
            const QString cookie = QString::fromStdString(result->get_header_value("Set-Cookie"));
            m_token = cookie.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('='), 1);
        }
        return answer;
    }

    QString token() const { return m_token; }
    QByteArray sessionCookieHeader() const { return "Cookie: X-NIMBRA-SESS-ID=" + m_sid.toLatin1() + ";\r\n"; }

    Answer get(const QString &path, const Form &query = {}, const httplib::Headers &extra = {})
    {
        Form all = query;
        all.append({QStringLiteral("S"), m_token});
        return toAnswer(m_http.Get(QUrl::toPercentEncoding(path, "/").toStdString() + "?" + encode(all).toStdString(), headers(extra)));
    }

    Answer post(const QString &path, const Form &form, const Form &query = {})
    {
        Form all = query;
        all.append({QStringLiteral("S"), m_token});
        return toAnswer(m_http.Post(QUrl::toPercentEncoding(path, "/").toStdString() + "?" + encode(all).toStdString(), headers({}),
                                    encode(form).toStdString(), "application/x-www-form-urlencoded"));
    }

    Answer postRaw(const QString &path, const Form &query, const QByteArray &body)
    {
        Form all = query;
        all.append({QStringLiteral("S"), m_token});
        return toAnswer(m_http.Post(path.toStdString() + "?" + encode(all).toStdString(), headers({}), body.constData(),
                                    size_t(body.size()), "application/x-www-form-urlencoded"));
    }

    // Hash query per block, the needed chunks, then the commit.
    Answer upload(const QString &path, const QByteArray &content, int *chunksSent = nullptr,
                  const QString &parentRev = QString(), bool overwrite = true)
    {
        const QStringList hashes = blockHashes(content);
        int sent = 0;
        for (int i = 0; i < hashes.size(); ++i) {
            // One query per block, each answer bringing its own upload_id, so a chunk is sent
            // under the id that belongs to its hash.
            const Answer query = post(QStringLiteral("/v2/commit_chunked_upload/commit/databox"), {{"hashes[]", hashes[i]}});
            if (query.status != 200)
                return query;
            // Nothing needed means the block is already held; skipping it here is what lets
            // chunksSent be 0 for content uploaded before.
            if (query.object().value(QStringLiteral("needed_block")).toArray().isEmpty())
                continue;
            const Answer chunk = postRaw(QStringLiteral("/v2/chunked_upload"),
                                         {{"upload_id", query.object().value(QStringLiteral("upload_id")).toString()},
                                          {"hash", hashes[i]}, {"offset", "0"}},
                                         content.mid(i * Block, Block));
            if (chunk.status != 200)
                return chunk;
            ++sent;
        }
        if (chunksSent)
            *chunksSent = sent;
        // An empty parent_rev names no revision. The hashes appended next must stand in file
        // order, since the commit describes the file by them and the reference hash depends on
        // their order.
        Form commit{{"overwrite", overwrite ? "true" : "false"}, {"parent_rev", parentRev}, {"is_file_commit", "true"}, {"path_type", "self"},
                    {"from", ""}, {"prefix_neid", ""}, {"bytes", QString::number(content.size())}};
        for (const QString &hash : hashes)
            commit.append({QStringLiteral("hashes[]"), hash});
        return post(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + path, commit);
    }

private:
    httplib::Headers headers(const httplib::Headers &extra) const
    {
        // The cookie is added only with a session, so a client that never signed in sends none;
        // the "no session" chunk case relies on that.
        httplib::Headers all = extra;
        if (!m_sid.isEmpty())
            all.emplace("Cookie", ("X-NIMBRA-SESS-ID=" + m_sid + ";").toStdString());
        return all;
    }

    static Answer toAnswer(const httplib::Result &result)
    {
        if (!result)
            return {};
        return Answer{result->status, QByteArray::fromStdString(result->body)};
    }

    httplib::Client m_http;
    QString m_sid;
    QString m_token;
};

} // namespace

// Qt Test runs each private slot as a test. The one whose name ends in _data is not a test itself:
// it supplies the rows for the slot with the rest of that name, which then runs once per row.
class tst_LocalService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signInGivesSessionAndToken();
    void uploadDownloadRoundTrip();
    void refusedChunksLeaveNothingBehind();
    void changeFeedPages();
    void batchDeleteAboveThresholdRunsAsJob();
    void quotaRefusesUpload();
    void uploadAuthorisationIntoAFolder();
    void expiredSessionsAnswerInvalidSession();
    void listingAndFolderInfoAgreeWithTheItems();
    void createFolderRefusesATakenName();
    void storeRefusesAStaleParentRevision_data();
    void storeRefusesAStaleParentRevision();
    void dataSurvivesRestart();
    void logIsCopiedBackWhileWritersGoOn();
    void servesTls();
};

void tst_LocalService::signInGivesSessionAndToken()
{
    LocalServiceHarness service;
    QVERIFY(service.isRunning());
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    Client client(service.baseUrl());

    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("wrong")).object().value(QStringLiteral("type")).toString(),
             QStringLiteral("error"));
    const Answer login = client.signIn(QStringLiteral("alice"), QStringLiteral("secret"));
    QCOMPARE(login.status, 200);
    QCOMPARE(login.object().value(QStringLiteral("user_slug")).toString(), QStringLiteral("alice"));
    QVERIFY(!login.object().value(QStringLiteral("X-NIMBRA-SESS-ID")).toString().isEmpty());
    QVERIFY(!client.token().isEmpty());

    QCOMPARE(client.get(QStringLiteral("/v2/user/info/get")).object().value(QStringLiteral("user_name")).toString(),
             QStringLiteral("alice"));
    // The token is required: the same session without "S" is refused.
    httplib::Client bare(service.baseUrl().toStdString());
    // The cookie is valid here and only the "S" parameter is missing, so the 403 can be put down
    // to the token.
    const auto refused = bare.Get("/v2/user/info/get", {{"Cookie", ("X-NIMBRA-SESS-ID=" + login.object().value(QStringLiteral("X-NIMBRA-SESS-ID")).toString() + ";").toStdString()}});
    // Checked before the status, because a result without a response must not be dereferenced.
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
}

void tst_LocalService::uploadDownloadRoundTrip()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);

    // One byte past 10 MiB leaves a short last block: 4194304 + 4194304 + 2097153 bytes, hence
    // three chunks.
    const QByteArray content = randomBytes(10 * 1024 * 1024 + 1);
    int chunks = 0;
    const Answer commit = client.upload(QStringLiteral("/docs/big.bin"), content, &chunks);
    QCOMPARE(commit.status, 200);
    QCOMPARE(chunks, 3);
    const QJsonObject metadata = commit.object().value(QStringLiteral("metadata")).toObject();
    QCOMPARE(metadata.value(QStringLiteral("hash")).toString(), referenceHash(content));
    QCOMPARE(qint64(metadata.value(QStringLiteral("bytes")).toDouble()), qint64(content.size()));

    // Three ranged requests of a block each; the last asks past the end and is clipped.
    QByteArray downloaded;
    // Offsets are 0, 4194304 and 8388608. The last range ends at 12582911 although the file's last
    // byte is at 10485760; it must still be answered with 206.
    for (qint64 offset = 0; offset < content.size(); offset += Block) {
        const QByteArray range = "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + Block - 1);
        const Answer part = client.get(QStringLiteral("/v2/dl_router/databox/docs/big.bin"), {{"path_type", "self"}},
                                       {{"Range", range.toStdString()}, {"x-nimbraws-range", range.toStdString()}});
        QCOMPARE(part.status, 206);
        downloaded += part.body;
    }
    QVERIFY(downloaded == content);

    // The service holds every block now: a second upload sends none.
    QCOMPARE(client.upload(QStringLiteral("/docs/again.bin"), content, &chunks).status, 200);
    // chunks still held 3 from the first upload, so 0 shows that the second one got past its
    // queries and sent nothing.
    QCOMPARE(chunks, 0);

    // A chunk that does not match its hash is refused and not stored.
    const QString upload = client.post(QStringLiteral("/v2/commit_chunked_upload/commit/databox"),
                                       {{"hashes[]", blockHashes("other").first()}}).object().value(QStringLiteral("upload_id")).toString();
    // The upload_id and the hash belong together; only the nine bytes of the body differ from the
    // five that were hashed.
    const Answer wrong = client.postRaw(QStringLiteral("/v2/chunked_upload"),
                                        {{"upload_id", upload}, {"hash", blockHashes("other").first()}, {"offset", "0"}}, "not other");
    QCOMPARE(wrong.status, 400);
    QVERIFY(!service.hasBlock(blockHashes("other").first()));
}

// Chunks are written while they arrive: whatever ends a chunk early or
// refuses it must leave no block and no partial file behind.
void tst_LocalService::refusedChunksLeaveNothingBehind()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    // The test looks at the service's files on disk: a finished block is a file named by its hash,
    // and a chunk still being written is expected to have ".part-" in its name. Both may lie in
    // subdirectories.
    const QString blocks = service.dataDir() + QStringLiteral("/blocks");
    const auto partialFiles = [&blocks] {
        QStringList found;
        QDirIterator it(blocks, {QStringLiteral("*.part-*")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    const QByteArray content = randomBytes(Block);
    const QString hash = blockHashes(content).first();
    // One upload_id serves the refused attempts and the final good one, so a refusal must not use
    // it up.
    const QString uploadId = client.post(QStringLiteral("/v2/commit_chunked_upload/commit/databox"), {{"hashes[]", hash}})
                                 .object().value(QStringLiteral("upload_id")).toString();
    QVERIFY(!uploadId.isEmpty());
    // hash stays that of content whatever body is sent; that is what makes a changed body wrong.
    const auto sendChunk = [&](Client &sender, const QByteArray &body) {
        return sender.postRaw(QStringLiteral("/v2/chunked_upload"), {{"upload_id", uploadId}, {"hash", hash}, {"offset", "0"}}, body);
    };

    struct Case { const char *name; QByteArray body; bool signedIn; int status; };
    // randomBytes(Block) repeats content, so dropping its first byte and adding 'x' keeps the
    // length at 4 MiB but shifts the bytes: this case must fail on the hash, not the size. The
    // second is 4194305 bytes and fails on the size. The third is content itself and fails only
    // for lack of a session.
    const QList<Case> cases{
        {"other bytes", randomBytes(Block).mid(1) + 'x', true, 400},
        {"one byte too many", content + 'x', true, 413},
        {"no session", content, false, 401},
    };
    Client stranger(service.baseUrl());
    for (const Case &c : cases) {
        QCOMPARE(sendChunk(c.signedIn ? client : stranger, c.body).status, c.status);
        QVERIFY2(!service.hasBlock(hash), c.name);
        QVERIFY2(partialFiles().isEmpty(), c.name);
    }

    // A connection lost in the middle of the body.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), service.port());
    QVERIFY(socket.waitForConnected(5000));
    // Announces 4194304 bytes, of which at most 2097152 are then sent, so the service is left
    // waiting for the rest when the socket goes. The request is complete in all else: session
    // cookie, token, upload_id and hash.
    const QByteArray head = "POST /v2/chunked_upload?upload_id=" + uploadId.toLatin1() + "&offset=0&hash=" + hash.toLatin1() + "&S=" + client.token().toLatin1()
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(Block) + "\r\n" + client.sessionCookieHeader() + "\r\n";
    socket.write(head + content.left(Block / 2));
    QVERIFY(socket.waitForBytesWritten(5000));
    // abort() drops the connection at once, with anything still unsent, instead of closing it in
    // an orderly way.
    socket.abort();
    // The service takes the half body in and notices the lost connection on
    // its own threads: first wait for the partial file (it may come and go
    // between two looks), then for it to be gone.
    const auto waitUntil = [](const std::function<bool()> &condition, int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < milliseconds)
            QThread::msleep(5);
    };
    // Not asserted: running out of the two seconds just moves on to the next wait. The outcome is
    // checked after the second wait, by when no partial file may remain.
    waitUntil([&] { return !partialFiles().isEmpty(); }, 2000);
    waitUntil([&] { return partialFiles().isEmpty(); }, 10000);
    QVERIFY2(partialFiles().isEmpty(), qPrintable(partialFiles().join(QLatin1Char(' '))));
    QVERIFY(!service.hasBlock(hash));

    // The right bytes are stored once; sending them again leaves the block as it is.
    QCOMPARE(sendChunk(client, content).status, 200);
    QVERIFY(service.hasBlock(hash));
    QDirIterator stored(blocks, {hash}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(stored.hasNext());
    const QFileInfo before(stored.next());
    const QDateTime written = before.lastModified();
    // Lets the clock move on, so that rewriting the file would show as a later modification time.
    QThread::msleep(20);
    QCOMPARE(sendChunk(client, content).status, 200);
    // A new QFileInfo is needed, because the earlier one may keep the times it has read.
    const QFileInfo after(before.filePath());
    QCOMPARE(after.lastModified(), written);
    QVERIFY(partialFiles().isEmpty());
}

void tst_LocalService::changeFeedPages()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    // Must be smaller than the eight entries expected under /sync, or the first page would hold
    // them all and has_more would be false.
    service.setDeltaPageSize(5);
    service.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/sync"));
    for (int i = 0; i < 7; ++i)
        service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/sync/f%1.txt").arg(i), QByteArray::number(i));
    // Lies outside /sync: if the feed did not keep to the path asked for, the second page would be
    // one entry longer.
    service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/elsewhere.txt"), "x");
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);

    // An empty cursor starts from the beginning; each answer's cursor is passed to the next call,
    // so the pages have to be fetched in order.
    auto page = [&](const QString &cursor) {
        return client.post(QStringLiteral("/v2/delta/databox/sync"),
                           {{"cursor", cursor}, {"path_type", "self"}, {"from", ""}, {"neid", ""}, {"prefix_neid", ""}, {"path", "/sync"}})
            .object();
    };
    const QJsonObject first = page(QString());
    QCOMPARE(first.value(QStringLiteral("has_more")).toBool(), true);
    QCOMPARE(first.value(QStringLiteral("entries")).toArray().size(), 5);
    const QJsonObject second = page(first.value(QStringLiteral("cursor")).toString());
    QCOMPARE(second.value(QStringLiteral("has_more")).toBool(), false);
    QCOMPARE(second.value(QStringLiteral("entries")).toArray().size(), 3);  // the folder and seven files in all
    // Asking at the end of the feed gives an empty page whose cursor must still be usable. If it
    // were empty, the call after the deletion would begin anew and return more than one entry.
    const QJsonObject third = page(second.value(QStringLiteral("cursor")).toString());
    QCOMPARE(third.value(QStringLiteral("entries")).toArray().size(), 0);

    // A deletion arrives as [path, null].
    QCOMPARE(client.post(QStringLiteral("/v2/fileops/delete/databox/sync/f3.txt"), {{"path_type", "self"}}).status, 200);
    const QJsonArray deleted = page(third.value(QStringLiteral("cursor")).toString()).value(QStringLiteral("entries")).toArray();
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.first().toArray().at(0).toString(), QStringLiteral("/sync/f3.txt"));
    QVERIFY(deleted.first().toArray().at(1).isNull());
}

void tst_LocalService::batchDeleteAboveThresholdRunsAsJob()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    // Five items against a threshold of 3 put the request over it, so the answer carries a task_id
    // to be polled.
    service.setJobThreshold(3);
    QJsonArray items;
    for (int i = 0; i < 5; ++i) {
        const QString path = QStringLiteral("/batch/f%1").arg(i);
        service.putFile(QStringLiteral("alice"), QStringLiteral("self"), path, "data");
        items.append(QJsonObject{{"root", "databox"}, {"path", path}, {"path_type", "self"}, {"from", ""}, {"prefix_neid", ""}});
    }
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);

    const QJsonObject request{{"pathes", items}, {"ignore_share", "true"}};
    const QJsonObject answer = client.post(QStringLiteral("/v2/fileops/batch_delete"),
                                           {{"json", QString::fromUtf8(QJsonDocument(request).toJson())}}).object();
    QCOMPARE(answer.value(QStringLiteral("task_type")).toInt(), 2);
    const QString taskId = answer.value(QStringLiteral("task_id")).toString();
    QVERIFY(!taskId.isEmpty());

    QJsonObject state;
    // At most 200 polls with 25 ms between them, about five seconds plus the requests' own time. A
    // job that does not finish by then falls out of the loop and fails the check below it.
    for (int poll = 0; poll < 200 && !state.value(QStringLiteral("is_finish")).toBool(); ++poll) {
        state = client.get(QStringLiteral("/v2/async/query"), {{"task_id", taskId}}).object();
        if (!state.value(QStringLiteral("is_finish")).toBool())
            QThread::msleep(25);
    }
    QVERIFY(state.value(QStringLiteral("is_finish")).toBool());
    QCOMPARE(state.value(QStringLiteral("progress")).toInt(), 5);
    // Error answers elsewhere in these tests carry "type"; a finished job without it has ended
    // without an error.
    QVERIFY(!state.contains(QStringLiteral("type")));
    for (int i = 0; i < 5; ++i)
        QVERIFY(service.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/batch/f%1").arg(i)).isEmpty());
}

void tst_LocalService::quotaRefusesUpload()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    service.setQuota(QStringLiteral("alice"), 1000);
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);

    // Uses 600 of the 1000 bytes. Another 600 would make 1200, so the next upload must be refused,
    // and its different content keeps it from matching the first file's block.
    QCOMPARE(client.upload(QStringLiteral("/small.bin"), QByteArray(600, 'a')).status, 200);
    const Answer refused = client.upload(QStringLiteral("/large.bin"), QByteArray(600, 'b'));
    QCOMPARE(refused.status, 405);
    QCOMPARE(refused.code(), QStringLiteral("user space limit"));
    QCOMPARE(refused.object().value(QStringLiteral("state")).toInt(), 405);
    QVERIFY(service.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/large.bin")).isEmpty());

    const Answer authorisation = client.get(QStringLiteral("/v2/fileops/auth_upload/databox/large.bin"),
                                            {{"bytes", "600"}, {"path_type", "self"}, {"from", ""}, {"prefix_neid", ""}});
    QCOMPARE(authorisation.code(), QStringLiteral("user space limit"));
}

// A folder's path (a space root too) asks for a selection uploaded into it:
// its own upload right and the free space decide.
void tst_LocalService::uploadAuthorisationIntoAFolder()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    service.setQuota(QStringLiteral("alice"), 1000);
    service.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/open"));
    service.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/closed"));
    // 0x3FF & ~0x2 is 0x3FD: the ten low bits set except bit 1. The /closed case expects an upload
    // to be refused without that bit.
    service.setAccessMode(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/closed"), 0x3FF & ~0x2);
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);

    struct Case { const char *path; const char *bytes; int status; const char *code; };
    // Nothing is stored, so all 1000 bytes are free: 600 fits, 1200 does not. /closed asks for
    // just 10, so space cannot be the reason for its refusal. The 200 answers are expected to have
    // no code, which code() gives as an empty string.
    const QList<Case> cases{
        {"/open", "600", 200, ""},
        {"/", "600", 200, ""},
        {"/open", "1200", 405, "user space limit"},
        {"/closed", "10", 403, "forbidden"},
    };
    for (const Case &c : cases) {
        const Answer answer = client.get(QStringLiteral("/v2/fileops/auth_upload/databox") + QLatin1String(c.path),
                                         {{"bytes", c.bytes}, {"path_type", "self"}, {"from", ""}, {"prefix_neid", ""}});
        QVERIFY2(answer.status == c.status, c.path);
        QCOMPARE(answer.code(), QLatin1String(c.code));
    }
}

void tst_LocalService::expiredSessionsAnswerInvalidSession()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/a.txt"), "hello");
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    // Shows the session working before it is expired, so that the errors afterwards come from the
    // expiry.
    QCOMPARE(client.get(QStringLiteral("/v2/metadata/databox/"), {{"path_type", "self"}}).status, 200);

    // The client still holds the old id and token and goes on sending them.
    service.expireSessions();
    const QList<Answer> answers{
        client.get(QStringLiteral("/v2/user/info/get")),
        client.get(QStringLiteral("/v2/metadata/databox/"), {{"path_type", "self"}}),
        client.get(QStringLiteral("/v2/dl_router/databox/a.txt"), {{"path_type", "self"}}),
        client.post(QStringLiteral("/v2/fileops/create_folder/databox/new"), {{"path_type", "self"}}),
        client.post(QStringLiteral("/v2/commit_chunked_upload/commit/databox"), {{"hashes[]", blockHashes("x").first()}}),
    };
    for (const Answer &answer : answers) {
        QCOMPARE(answer.object().value(QStringLiteral("type")).toString(), QStringLiteral("error"));
        QCOMPARE(answer.code(), QStringLiteral("Invalid session"));
    }
    // Signing in again gives a working session.
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    QCOMPARE(client.get(QStringLiteral("/v2/user/info/get")).status, 200);
}

void tst_LocalService::listingAndFolderInfoAgreeWithTheItems()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    // Sizes are 3, 5, 2 and 1 bytes, 11 in all. Three files lie directly in /box and one in
    // /box/sub, a folder that no call here creates by itself.
    const QMap<QString, QByteArray> files{{QStringLiteral("/box/a.txt"), "aaa"},
                                          {QStringLiteral("/box/b.txt"), "bbbbb"},
                                          {QStringLiteral("/box/sub/c.txt"), "cc"},
                                          // A name whose characters the answer's text must escape or encode.
                                          {QStringLiteral("/box/q\"\\\u00e9\u6587\U0001F600.txt"), "q"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(!service.putFile(QStringLiteral("alice"), QStringLiteral("self"), it.key(), it.value()).isEmpty());
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    const auto single = [&](const QString &path) {
        return client.get(QStringLiteral("/v2/metadata/databox") + path, {{"path_type", "self"}, {"list", "false"}}).object();
    };

    // A bookmark on one file, a share link on another.
    const qint64 neid = single(QStringLiteral("/box/a.txt")).value(QStringLiteral("neid")).toInteger();
    QCOMPARE(client.post(QStringLiteral("/v2/bookmark/create"), {{"neid", QString::number(neid)}}).status, 200);
    QCOMPARE(client.post(QStringLiteral("/v2/delivery/create/databox/box/b.txt"), {{"path_type", "self"}, {"mode", "r"}}).status,
             200);

    const QJsonArray listed = client.get(QStringLiteral("/v2/metadata/databox/box"), {{"path_type", "self"}, {"list", "true"}})
                                  .object()
                                  .value(QStringLiteral("content"))
                                  .toArray();
    // Direct children only: three files and the folder sub, while c.txt inside it is not listed.
    QCOMPARE(listed.size(), 4);
    // Counts non-empty marks: a.txt gives one through its bookmark and b.txt one through its
    // delivery code. Comparing the objects alone would also pass if both answers left the marks
    // out.
    int marked = 0;
    for (const QJsonValue &value : listed) {
        const QJsonObject item = value.toObject();
        const QJsonObject alone = single(item.value(QStringLiteral("path")).toString());
        // The single answer and the listing are written apart: they agree member for member.
        QCOMPARE(alone, item);
        for (const char *key : {"bookmark_id", "delivery_code"})
            marked += item.value(QLatin1String(key)).toString().isEmpty() ? 0 : 1;
    }
    QCOMPARE(marked, 2);

    const QJsonObject info = client.get(QStringLiteral("/v2/info/databox/box"), {{"path_type", "self"}}).object();
    QCOMPARE(info.value(QStringLiteral("dir_num")).toInteger(), 1);
    // Unlike the listing, these totals reach into subfolders: c.txt is the fourth file and its 2
    // bytes belong to the 11.
    QCOMPARE(info.value(QStringLiteral("file_num")).toInteger(), 4);
    QCOMPARE(info.value(QStringLiteral("bytes")).toInteger(), 11);

    // A change-feed page agrees with the lookups too, with deletions ahead of
    // the marked items: the first file goes, the bookmark moves to the last.
    const qint64 last = single(QStringLiteral("/box/sub/c.txt")).value(QStringLiteral("neid")).toInteger();
    QCOMPARE(client.post(QStringLiteral("/v2/bookmark/create"), {{"neid", QString::number(last)}}).status, 200);
    QCOMPARE(client.post(QStringLiteral("/v2/fileops/delete/databox/box/a.txt"), {{"path_type", "self"}}).status, 200);
    const QJsonArray changes = client.post(QStringLiteral("/v2/delta/databox/box"),
                                           {{"cursor", ""}, {"path_type", "self"}, {"from", ""}, {"neid", ""},
                                            {"prefix_neid", ""}, {"path", "/box"}})
                                   .object()
                                   .value(QStringLiteral("entries"))
                                   .toArray();
    int deletions = 0;
    marked = 0;
    for (const QJsonValue &value : changes) {
        const QString path = value.toArray().at(0).toString();
        const QJsonValue item = value.toArray().at(1);
        // A deleted path has no item to compare, so it is only counted and not looked up with
        // single().
        if (item.isNull()) {
            ++deletions;
            continue;
        }
        QCOMPARE(item[QStringLiteral("path")].toString(), path);
        const QJsonObject alone = single(path);
        for (const char *key : {"bookmark_id", "delivery_code"}) {
            QCOMPARE(item[QLatin1String(key)], alone.value(QLatin1String(key)));
            marked += item[QLatin1String(key)].toString().isEmpty() ? 0 : 1;
        }
    }
    QVERIFY(deletions > 0);
    // b.txt still has its delivery code and c.txt now has the bookmark; the deleted a.txt no
    // longer adds a mark.
    QCOMPARE(marked, 2);
}

// A client pairing a new folder with something of its own must learn that
// the name is taken instead of being handed the existing item.
void tst_LocalService::createFolderRefusesATakenName()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/a.txt"), "hello");
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    const QString create = QStringLiteral("/v2/fileops/create_folder/databox");
    QCOMPARE(client.post(create + QStringLiteral("/new"), {{"path_type", "self"}}).status, 200);
    for (const QString &taken : {QStringLiteral("/new"), QStringLiteral("/a.txt")}) {
        const Answer answer = client.post(create + taken, {{"path_type", "self"}});
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.code(), QStringLiteral("exists"));
    }
    // The refused request must not have turned the file into a folder.
    QCOMPARE(service.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/a.txt"))
                 .value(QStringLiteral("is_dir")).toBool(),
             false);
}

// A store over a file that names the revision it is based on replaces only
// that revision: over a newer one it is refused with a conflict, so that no
// one's save silently replaces another's. A revision the file never had
// (some uploads name their folder's) or none at all replaces as before.
void tst_LocalService::storeRefusesAStaleParentRevision_data()
{
    // Names a revision by its role, because the real ones exist only once the test has uploaded;
    // the test maps the word to a rev value.
    QTest::addColumn<QString>("parent");       // "first", "current", "never", ""
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QByteArray>("content");   // empty: the store of an empty file
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stored");    // /doc.txt afterwards
    QTest::addColumn<QByteArray>("beside");    // "/doc (1).txt" afterwards; empty: none

    // Before the store under test /doc.txt holds "second", with "first" as its earlier revision,
    // so a refused store must leave "second".
    QTest::newRow("current revision") << "current" << true << QByteArray("third") << 200 << QByteArray("third") << QByteArray();
    QTest::newRow("earlier revision") << "first" << true << QByteArray("third") << 409 << QByteArray("second") << QByteArray();
    QTest::newRow("revision it never had") << "never" << true << QByteArray("third") << 200 << QByteArray("third") << QByteArray();
    QTest::newRow("no revision") << "" << true << QByteArray("third") << 200 << QByteArray("third") << QByteArray();
    // The same stale revision with overwrite off is not a conflict: the file stays and the new
    // content goes to a numbered name next to it.
    QTest::newRow("earlier revision, kept beside") << "first" << false << QByteArray("third") << 200 << QByteArray("second")
                                                   << QByteArray("third");
    // Empty content goes through another endpoint, so the conflict rule is checked there as well.
    QTest::newRow("empty file, earlier revision") << "first" << true << QByteArray() << 409 << QByteArray("second") << QByteArray();
    QTest::newRow("empty file, current revision") << "current" << true << QByteArray() << 200 << QByteArray("") << QByteArray();
}

void tst_LocalService::storeRefusesAStaleParentRevision()
{
    QFETCH(QString, parent);
    QFETCH(bool, overwrite);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, beside);
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    Client client(service.baseUrl());
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    const QString path = QStringLiteral("/doc.txt");
    const auto revOf = [](const Answer &answer) {
        return answer.object().value(QStringLiteral("metadata")).toObject().value(QStringLiteral("rev")).toString();
    };
    // Gives the file two revisions, which the rows then choose from. Naming the first as parent of
    // the second is itself a store over the current revision.
    const Answer first = client.upload(path, "first");
    const Answer second = client.upload(path, "second", nullptr, revOf(first));
    QCOMPARE(second.status, 200);
    // A word that matches none of the three, here the empty one, ends as an empty string, which is
    // sent as an empty parent_rev.
    const QString parentRev = parent == QLatin1String("first") ? revOf(first)
        : parent == QLatin1String("current")                   ? revOf(second)
        : parent == QLatin1String("never")                     ? QStringLiteral("0123456789abcdef")
                                                               : QString();

    // Empty content has no blocks to query or commit, so it is stored through /v2/files with its
    // parameters in the query. overwrite is not passed on there, so a row with empty content
    // cannot test false.
    const Answer answer = content.isEmpty()
        ? client.post(QStringLiteral("/v2/files/databox") + path, {},
                      {{"path_type", "self"}, {"from", ""}, {"prefix_neid", ""}, {"parent_rev", parentRev}})
        : client.upload(path, content, nullptr, parentRev, overwrite);
    QCOMPARE(answer.status, status);
    if (status == 409)
        QCOMPARE(answer.code(), QStringLiteral("revision conflict"));
    // The optional tells an existing empty file from a missing one: the last row expects empty
    // bytes here, not nullopt.
    QCOMPARE(service.fileContent(QStringLiteral("alice"), QStringLiteral("self"), path), std::optional<QByteArray>(stored));
    const auto copy = service.fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/doc (1).txt"));
    QCOMPARE(copy, beside.isEmpty() ? std::nullopt : std::optional<QByteArray>(beside));
}

void tst_LocalService::dataSurvivesRestart()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    // 5 MiB is two blocks, 4 MiB and 1 MiB, so after the restart the file has to be joined from
    // more than one block.
    const QByteArray content = randomBytes(5 * 1024 * 1024);
    {
        // The inner scope ends this client, and its connection, before the service restarts.
        Client client(service.baseUrl());
        QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
        QCOMPARE(client.upload(QStringLiteral("/kept/file.bin"), content).status, 200);
        QCOMPARE(client.post(QStringLiteral("/v2/fileops/create_folder/databox/kept/empty"), {{"path_type", "self"}}).status, 200);
    }
    const QString base = service.baseUrl();
    QVERIFY(service.restart());
    QCOMPARE(service.baseUrl(), base);

    Client client(service.baseUrl());
    // A new client has no session, so it signs in again; this also shows that the user was kept.
    QCOMPARE(client.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    const Answer listing = client.get(QStringLiteral("/v2/metadata/databox/kept"), {{"path_type", "self"}, {"list", "true"}});
    QCOMPARE(listing.object().value(QStringLiteral("content")).toArray().size(), 2);
    const Answer file = client.get(QStringLiteral("/v2/dl_router/databox/kept/file.bin"), {{"path_type", "self"}});
    QCOMPARE(file.status, 200);
    QVERIFY(file.body == content);
}

void tst_LocalService::logIsCopiedBackWhileWritersGoOn()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("meta.db"));
    MetaDatabase database(file);
    {
        DatabaseLock lock(database);
        database.db().exec("CREATE TABLE filler(data BLOB)");
    }
    // From this size the file must later grow by more than LogPagesPerCopy times 3000 bytes, a
    // third of the row data the loop writes, while the database is still open.
    const qint64 before = QFileInfo(file).size();
    // A page or so per commit, well past the point where the log is copied.
    constexpr int Commits = 3 * MetaDatabase::LogPagesPerCopy;
    // Each INSERT commits by itself and adds a row of 3000 zero bytes. The lock is taken anew for
    // each row rather than held over the whole loop.
    for (int i = 0; i < Commits; ++i) {
        DatabaseLock lock(database);
        database.db().exec("INSERT INTO filler VALUES(zeroblob(3000))");
    }
    // In the file while the database is open: the log is not left to grow
    // until the last connection closes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > before + qint64(MetaDatabase::LogPagesPerCopy) * 3000, 10000);
    // The count sees rows in the main file and in the log alike, so all commits must be there
    // however far the copying has got.
    SQLite::Statement count(database.db(), "SELECT COUNT(*) FROM filler");
    QVERIFY(count.executeStep());
    QCOMPARE(count.getColumn(0).getInt(), Commits);
}

void tst_LocalService::servesTls()
{
    LocalServiceHarness::Options options;
    options.tls = true;
    LocalServiceHarness service(options);
    QVERIFY(service.isRunning());
    QVERIFY(service.baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));

    // Trusted through the generated certificate, the exchange works end to end.
    Client trusting(service.baseUrl(), service.certificatePath());
    QCOMPARE(trusting.signIn(QStringLiteral("alice"), QStringLiteral("secret")).status, 200);
    QCOMPARE(trusting.get(QStringLiteral("/v2/region/get")).object().value(QStringLiteral("protocol")).toString(),
             QStringLiteral("https://"));

    // Verified against the system's trust store, the self-signed certificate is refused.
    httplib::Client strict(service.baseUrl().toStdString());
    strict.enable_server_certificate_verification(true);
    // Get() gives an empty result when the handshake fails, so there is no status to compare. The
    // trusting client's success above rules out a service that is simply not answering.
    QVERIFY(!strict.Get("/st.gif"));
}

// The moc output is included below because the class with Q_OBJECT stands in this .cpp file and
// not in a header.
NIMBRA_TEST(tst_LocalService)
#include "tst_LocalService.moc"
