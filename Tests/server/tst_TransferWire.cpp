/*
 * Builds transfer requests with one signed-in client, sends them to a local service and compares
 * both the answers and the recorded requests. The upload helper asks for each block whether the
 * service needs it, sends it if so, and then commits the hashes of the whole file in order. Blocks
 * stay on the service between uploads, which is what lets the same content go up a second time
 * without sending data. Other tests look at built requests without sending them, or wait for a
 * callback and check its order against a notification.
 */
#include "ServerTestSupport.h"

#include "NDNewSeverApi.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// 4 MiB, or 4194304 bytes. Upload and download cut the file with the same step, so block n starts
// at n * 4194304 in both directions.
constexpr qint64 Block = 4 * 1024 * 1024;

// Fills the buffer from a xorshift generator with a fixed start value, so each run gets the same
// bytes. The content must not repeat from block to block: two equal blocks would share a hash, the
// second would no longer be needed, and the count of sent blocks would be too low. The state must
// not be 0, since the shifts would then keep it at 0.
QByteArray sample(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state);
    }
    return bytes;
}

// A body that is not a JSON object comes out as an empty map, so a lookup in it gives an empty
// value and the comparison fails in the ordinary way.
QVariantMap jsonOf(const QByteArray &body)
{
    return NDHttpClient::getJsonData(body).toMap();
}

} // namespace

// Moving a file with the request builders, as the transfer engine does:
// hash query per block, chunks, commit, ranged download, and the two small
// calling operations beside them.
class TestTransferWire : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    // Signed in once in initTestCase and used by all tests, as the request builders need its
    // session.
    std::shared_ptr<NDNewSeverApi> m_api;
    QTemporaryDir m_dir;

    // Uploads the bytes block by block; returns the commit answer and how many blocks went.
    QVariantMap upload(const QString &remotePath, const QByteArray &content, int *sentBlocks)
    {
        // Takes the hash of every block, also of those the service already holds, because the
        // commit describes the whole file and its order.
        QStringList hashes;
        *sentBlocks = 0;
        // mid() returns only what is left for the last block. With 10485761 bytes the offsets are
        // 0, 4194304 and 8388608, and the last block holds 2097153 bytes.
        for (qint64 offset = 0; offset < content.size(); offset += Block) {
            const QByteArray chunk = content.mid(offset, Block);
            const QString hash = NDUtil::sha256(chunk);
            hashes << hash;
            const ServerTest::Answer query =
                ServerTest::send(m_api->getQueryHashRequest({hash}, m_api->fileHost(), false));
            const QVariantMap answer = jsonOf(query.body);
            // An empty list means that the service has this block already. Its hash has been noted
            // above, so skipping the data loses nothing.
            if (answer.value("needed_block").toList().isEmpty())
                continue;
            // The builder gives no request when the upload id or the data is empty. That case and
            // a refused block both end the upload with an empty map and without a commit.
            const std::optional<NDURLRequest> put = m_api->getUploadDataRequest(
                answer.value("upload_id").toString(), hash, chunk, m_api->fileHost());
            if (!put || ServerTest::send(*put).status != 200)
                return {};
            ++*sentBlocks;
        }
        const ServerTest::Answer commit = ServerTest::send(m_api->getCommitReuest(
            remotePath, QStringLiteral("self"), QString(), QString(), content.size(), true, QString(), hashes,
            m_api->fileHost(), false));
        return jsonOf(commit.body);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        const auto session = ServerTest::signIn(*m_service);
        m_api = NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl(), session.sessionId);
    }

    void init()
    {
        m_service->clearRequests();
        m_service->clearFaults();
    }

    void uploadAndDownloadByBlocks()
    {
        // One byte over 10 MiB gives two full blocks and a partial one, so the size is not a
        // multiple of the block and the short tail is covered.
        const QByteArray content = sample(10 * 1024 * 1024 + 1);
        const QString localPath = m_dir.filePath(QStringLiteral("big.bin"));
        QFile file(localPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out what is still buffered. fileHash() reads the file from disk below and
        // would otherwise see only part of it.
        file.close();

        int sent = 0;
        const QVariantMap first = upload(QStringLiteral("/big.bin"), content, &sent);
        QCOMPARE(sent, 3);
        const QString stored = first.value("metadata").toMap().value("hash").toString();
        // The hash stored by the service is compared with one computed locally over the file. If
        // the file cannot be read, value_or() gives an empty string and the comparison fails.
        QCOMPARE(stored, NDUtil::fileHash(localPath).value_or(QString()));
        QCOMPARE(m_service->entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/big.bin"))
                     .value("hash").toString(), stored);

        // The blocks are held now: a second upload sends none.
        m_service->clearRequests();
        const QVariantMap second = upload(QStringLiteral("/again.bin"), content, &sent);
        QCOMPARE(sent, 0);
        QCOMPARE(m_service->requests(QStringLiteral("/v2/chunked_upload")).size(), 0);
        QCOMPARE(second.value("metadata").toMap().value("hash").toString(), stored);

        // The commit names its fixed fields, then every block hash in order.
        const RecordedRequest commit = m_service->requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox/again.bin")).first();
        QCOMPARE(commit.formItem(QStringLiteral("is_file_commit")), QStringLiteral("true"));
        QCOMPARE(commit.formItem(QStringLiteral("bytes")), QString::number(content.size()));
        QCOMPARE(commit.formItem(QStringLiteral("language")), QStringLiteral("en"));
        // The body has to end with the hash of the third block, which starts at 2 * Block. This
        // fixes both the order of the hashes and their place after the other fields.
        QVERIFY(commit.body.endsWith("hashes[]=" + NDUtil::sha256(content.mid(2 * Block)).toLatin1()));

        // Three ranged blocks, the last reaching past the end, give the file back.
        m_service->clearRequests();
        QByteArray downloaded;
        for (int block = 0; block < 3; ++block) {
            // The revision is only white space and the last id is the text "(null)". Both count as
            // missing, and the checks on the third request show that neither reaches the query.
            const ServerTest::Answer part = ServerTest::send(m_api->getdownloadFileRequest(
                QStringLiteral("/big.bin"), QStringLiteral(" \t"), QString(), QStringLiteral("self"), NDScalar(),
                NDScalar(QStringLiteral("(null)")), block * Block, Block, false));
            QCOMPARE(part.status, 206);
            downloaded += part.body;
        }
        QVERIFY(downloaded == content);
        const RecordedRequest third = m_service->requests(QStringLiteral("/v2/dl_router/databox")).at(2);
        // The end of a range is inclusive: 8388608 + 4194304 - 1 = 12582911. That lies past the
        // last byte of the file, 10485760, so the service answers with the 2097153 bytes it has.
        QCOMPARE(third.header("Range"), QByteArray("bytes=8388608-12582911"));
        QCOMPARE(third.header("x-nimbraws-range"), QByteArray("bytes=8388608-12582911"));
        QVERIFY(third.queryItem(QStringLiteral("rev")).isNull());
        QVERIFY(third.queryItem(QStringLiteral("neid")).isNull());
    }

    void builderEdgeCases()
    {
        // Without an upload id or without data there is nothing to send, and the builder returns
        // an empty optional instead of a request.
        QVERIFY(!m_api->getUploadDataRequest(QString(), QStringLiteral("h"), QByteArray("x"), m_api->fileHost()));
        QVERIFY(!m_api->getUploadDataRequest(QStringLiteral("u"), QStringLiteral("h"), QByteArray(), m_api->fileHost()));

        const NDURLRequest query = m_api->getQueryHashRequest({QStringLiteral("h1"), QStringLiteral("h2")},
                                                              m_api->fileHost(), true);
        // The hashes keep the order in which they were given, and the true flag adds
        // "op_type=sync" after them. The token goes into the address and not into the body.
        QCOMPARE(query.body, QByteArray("hashes[]=h1&hashes[]=h2&op_type=sync"));
        QCOMPARE(query.url().query(), QStringLiteral("S=") + NDUserSession::shareUserSession()->csrfString());
        QCOMPARE(query.timeoutInterval(), 30000);

        // The revision " 12 " is trimmed to "12". Of the two numbers, 5 goes out as "prefix_neid"
        // and 77 as "neid". Offset 0 with length 10 gives the range 0-9.
        const NDURLRequest download = m_api->getdownloadFileRequest(
            QStringLiteral("/f"), QStringLiteral(" 12 "), QStringLiteral("9"), QStringLiteral("ent"),
            NDScalar(qlonglong(5)), NDScalar(qlonglong(77)), 0, 10, true);
        const QUrlQuery items(download.url());
        QCOMPARE(items.queryItemValue(QStringLiteral("rev")), QStringLiteral("12"));
        QCOMPARE(items.queryItemValue(QStringLiteral("neid")), QStringLiteral("77"));
        QCOMPARE(items.queryItemValue(QStringLiteral("prefix_neid")), QStringLiteral("5"));
        QCOMPARE(items.queryItemValue(QStringLiteral("op_type")), QStringLiteral("sync"));
        QCOMPARE(download.header("Range"), QByteArray("bytes=0-9"));
        QCOMPARE(download.timeoutInterval(), 60000);
    }

    void zeroByteStoreSendsNoBody()
    {
        std::optional<EntryResponse> answer;
        // Most arguments are left null to see what the call fills in: the path type goes out as
        // "self", while the missing parent revision is left out of the query altogether.
        m_api->putZeroFileWithFileName(QStringLiteral("/empty.txt"), QString(), QString(), QString(), QByteArray(),
                                       QString(), m_api->fileHost(), false,
                                       [&answer](const EntryResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(answer->succeeded());
        QCOMPARE(answer->entry.path.toText(), QStringLiteral("/empty.txt"));

        const RecordedRequest request = m_service->requests(QStringLiteral("/v2/files/databox")).first();
        QCOMPARE(request.method, QByteArray("POST"));
        // The length is sent as an explicit 0, so that a POST without a body still states its
        // size.
        QCOMPARE(request.header("Content-Length"), QByteArray("0"));
        QCOMPARE(request.bodySize, 0);
        QCOMPARE(request.queryItem(QStringLiteral("path_type")), QStringLiteral("self"));
        QVERIFY(request.queryItem(QStringLiteral("parent_rev")).isNull());
        QVERIFY(!request.queryItem(QStringLiteral("S")).isEmpty());
    }

    void uploadAuthorisationAnnouncesTheRegionFirst()
    {
        QStringList order;
        QString region;
        // The observer is added before the call, and both it and the callback append to the same
        // list, which records which of the two ran first.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("KRegionAddressChanged"), this,
                                                        [&](const Notification &note) {
                                                            order << QStringLiteral("region");
                                                            region = note.userInfo.value("region").toString();
                                                        });
        std::optional<EntryResponse> answer;
        m_api->authUpload(QStringLiteral("/new.txt"), QStringLiteral("self"), QString(), NDScalar(), 1024, NDScalar(),
                          [&](const EntryResponse &response) {
                              order << QStringLiteral("callback");
                              answer = response;
                          });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        // The observer's lambda refers to local variables, so it is removed before they go out of
        // scope.
        NotificationCenter::defaultCenter().removeObserver(this);
        QVERIFY(answer->succeeded());
        QCOMPARE(order, QStringList({QStringLiteral("region"), QStringLiteral("callback")}));
        QCOMPARE(region, m_service->baseUrl());
        const RecordedRequest request = m_service->requests(QStringLiteral("/v2/fileops/auth_upload")).first();
        QCOMPARE(request.queryItem(QStringLiteral("bytes")), QStringLiteral("1024"));
        QCOMPARE(request.queryItem(QStringLiteral("prefix_neid")), QStringLiteral(""));

        // An empty region announces nothing.
        m_service->addFault(QStringLiteral("/v2/fileops/auth_upload"), [] {
            Fault fault;
            fault.body = R"({"path":"/","region":""})";
            return fault;
        }());
        order.clear();
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("KRegionAddressChanged"), this,
                                                        [&](const Notification &) { order << QStringLiteral("region"); });
        answer.reset();
        m_api->authUpload(QStringLiteral("/"), QStringLiteral("self"), QString(), NDScalar(), 1, NDScalar(),
                          [&](const EntryResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        NotificationCenter::defaultCenter().removeObserver(this);
        // The callback has run by now, and it comes after the announcement, so an empty list shows
        // that none was made.
        QVERIFY(order.isEmpty());
    }

    void regionBecomesTheFileServer()
    {
        std::optional<RegionResponse> answer;
        m_api->regionGet([&answer](const RegionResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QCOMPARE(answer->serverPath, m_service->baseUrl());
        // The protocol is reported on its own, while serverPath still holds the full address
        // including it.
        QCOMPARE(answer->protocol, QStringLiteral("http://"));
    }
};

NIMBRA_TEST(TestTransferWire)
#include "tst_TransferWire.moc"
