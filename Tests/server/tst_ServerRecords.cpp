/*
 * Feeds short JSON texts to the record types and answer parsers and checks which fields come out,
 * with what type and text. A text is first decoded by NDHttpClient, either to a QVariant or to a
 * JSON document, and many parsers are tried with both, since the two routes have to agree. The
 * later tests turn the other way and check what goes into a request: path lists, form text and
 * percent-encoding, followed by the mapping of transport errors to codes. The tests are
 * independent except for the shared NDUserSession, whose user id userAndAccountRecords()
 * overwrites.
 */
#include "NDNetworkError.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilUrl.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Decodes with the client's own getJsonData(), so that numbers and nulls reach the parsers in the
// form that decoder gives them. Another decoder here could hide a lost digit or a changed type.
QVariant json(const char *text)
{
    return NDHttpClient::getJsonData(QByteArray(text));
}

// Every field of a record with its JSON type, so that a number read as a
// text (or a null read as nothing) shows.
QStringList fieldsOf(const Entry &entry)
{
    // The table holds pointers into the entry, so it is valid only while that entry lives. A
    // scalar missing from this table is not compared by the tests built on fieldsOf(), so a new
    // Entry field needs a row here too.
    const std::initializer_list<std::pair<const char *, const NDScalar *>> scalars = {
        {"accessMode", &entry.accessMode}, {"action", &entry.action}, {"authable", &entry.authable},
        {"bytes", &entry.bytes}, {"clientMtime", &entry.clientMtime}, {"creator", &entry.creator},
        {"deliveryCode", &entry.deliveryCode}, {"fileHash", &entry.fileHash}, {"isDeleted", &entry.isDeleted},
        {"rev_index", &entry.rev_index}, {"isDir", &entry.isDir}, {"isShared", &entry.isShared},
        {"lpath", &entry.lpath}, {"modified", &entry.modified}, {"path_type", &entry.path_type},
        {"from", &entry.from}, {"prefix_neid", &entry.prefix_neid}, {"nsid", &entry.nsid}, {"path", &entry.path},
        {"size", &entry.size}, {"team", &entry.team}, {"rev", &entry.rev}, {"desc", &entry.desc},
        {"owner", &entry.owner}, {"bookmark_id", &entry.bookmark_id}, {"has_docs_lock", &entry.has_docs_lock},
        {"lock_uid", &entry.lock_uid}, {"neid", &entry.neid}, {"dir_type", &entry.dir_type},
        {"folder_dc_type", &entry.folder_dc_type}, {"access_restriction", &entry.access_restriction},
        {"region_id", &entry.region_id}};
    QStringList fields;
    for (const auto &[name, scalar] : scalars) {
        // The const reference is good whether toVariant() returns a reference or a value, because
        // binding extends a temporary's life to the end of the loop body.
        const QVariant &value = scalar->toVariant();
        // A text 7 in "from" gives "from=QString:7", while a number 7 has another type name before
        // the colon, so the two differ. The three-argument arg() replaces in one pass, so a value
        // that itself contains "%2" is left as it is.
        fields << QStringLiteral("%1=%2:%3").arg(QLatin1String(name), QLatin1String(value.typeName()), value.toString());
    }
    // These two are plain strings in the record, without a JSON type to show, so they are added by
    // hand in a shorter form.
    fields << QStringLiteral("teamId=") + entry.teamId << QStringLiteral("recycle_id=") + entry.recycle_id;
    return fields;
}

// Each call makes a new instance on a loopback address, used here for its parsers and builders. In
// calls such as api()->getEntry(...) the temporary pointer lives to the end of the full
// expression, and the result is a separate object that outlives it.
std::shared_ptr<NDNewSeverApi> api()
{
    return NDNewSeverApi::initWithServer(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"));
}

} // namespace

// Records and parsers filled from answer fixtures, as the service sends them.
class TestServerRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Of the four content elements two must go: "/docs/two", because its restriction is true, and
    // the bare string, because it is not a dictionary. A restriction of false keeps the child, so
    // "/docs/three" moves up to index 1.
    void listingDropsRestrictedChildrenAndKeepsValuesExact()
    {
        const QVariant listing = json(R"({
            "path": "/docs", "is_dir": true, "from": 7, "prefix_neid": 12, "is_team": true,
            "neid": 9007199254740993, "access_mode": 4095,
            "content": [
                {"path": "/docs/one", "from": 3, "prefix_neid": 4, "from_name": "Ann", "has_docs_lock": true},
                {"path": "/docs/two", "access_restriction": true},
                {"path": "/docs/three", "access_restriction": false, "neid": 9007199254740993},
                "not a dictionary"
            ]})");
        const std::optional<Entry> folder = api()->getEntry(listing);
        QVERIFY(folder);
        QCOMPARE(folder->entryArray.size(), 2);
        QCOMPARE(folder->entryArray.at(0).path.toText(), QStringLiteral("/docs/one"));
        QCOMPARE(folder->entryArray.at(1).path.toText(), QStringLiteral("/docs/three"));

        // Address parts become text; node ids beyond 2^53 stay exact.
        QVERIFY(folder->from.isText());
        QCOMPARE(folder->from.toText(), QStringLiteral("7"));
        QCOMPARE(folder->prefix_neid.toText(), QStringLiteral("12"));
        QCOMPARE(folder->entryArray.at(0).from.toText(), QStringLiteral("3"));
        QVERIFY(folder->neid.isNumber());
        // 2^53 is 9007199254740992, so this id is the first whole number a double cannot hold. A
        // detour through double would turn the final 3 into a 2.
        QCOMPARE(folder->neid.toText(), QStringLiteral("9007199254740993"));
        QCOMPARE(folder->entryArray.at(1).neid.toLongLong(), Q_INT64_C(9007199254740993));
        // The flag is_team is kept as text: true gives "1", and the first child, which has no such
        // key, gives "0".
        QCOMPARE(folder->teamId, QStringLiteral("1"));
        QCOMPARE(folder->entryArray.at(0).teamId, QStringLiteral("0"));
        QCOMPARE(folder->accessMode.toInt(), 4095);
        // A missing recycle_id reads as the six characters "(null)", not as an empty string, so a
        // check with isEmpty() does not find the missing value.
        QCOMPARE(folder->recycle_id, QStringLiteral("(null)"));
        // Only children read these two.
        QVERIFY(folder->entryArray.at(0).has_docs_lock.toBool());
        QCOMPARE(folder->entryArray.at(0).owner.toText(), QStringLiteral("Ann"));
    }

    // Listing pages and metadata answers are read from their JSON; other
    // answers through the decoded dictionary. Both must fill the same record.
    void bothReadingsOfAListingAgree()
    {
        // The values are deliberately uneven: numbers as text, a fraction, a null, an object where
        // a text is usual, and flags written as "yes", 0 and "1". Each is a place where the two
        // readings could drift apart.
        const QByteArray page = R"({
            "path": "/docs", "is_dir": true, "from": 7, "prefix_neid": "12", "is_team": "yes",
            "neid": 9007199254740993, "bytes": 12.5, "rev": null, "recycle_id": 44, "has_docs_lock": true,
            "folder_dc_type": 2, "unknown": [1, 2], "desc": {"nested": 1},
            "content": [
                {"path": "/docs/one", "from": 3, "from_name": "Ann", "has_docs_lock": true, "is_team": 0,
                 "recycle_id": null, "folder_dc_type": "x", "modified": "Mon, 01 Jan 2024 00:00:00 +0000"},
                {"path": "/docs/two", "access_restriction": "1"},
                {"path": "/docs/three", "access_restriction": 0, "is_team": true, "size": "4 KB", "lock_uid": false},
                7
            ]})";
        const std::optional<Entry> decoded = Entry::initWithAttributes(NDHttpClient::getJsonData(page));
        const std::optional<Entry> direct = Entry::initWithJson(NDHttpClient::parseJson(page).object());
        // QVERIFY leaves the test function when it fails, so the dereferences below are reached
        // only with both records present.
        QVERIFY(decoded && direct);
        // Four elements leave two: the restriction "1" counts as set although it is a text, 0
        // counts as not set, and the 7 is no object.
        QCOMPARE(direct->entryArray.size(), 2);
        // fieldsOf() does not go down into entryArray, so this covers the folder alone and the
        // children need the loop below.
        QCOMPARE(fieldsOf(*direct), fieldsOf(*decoded));
        for (qsizetype i = 0; i < direct->entryArray.size(); ++i)
            QCOMPARE(fieldsOf(direct->entryArray.at(i)), fieldsOf(decoded->entryArray.at(i)));
        // The folder itself never reads the two fields only children carry.
        QVERIFY(direct->has_docs_lock.isAbsent() && direct->folder_dc_type.isAbsent());
        QVERIFY(!Entry::initWithJson(NDHttpClient::parseJson(R"({"access_restriction":true})").object()));
    }

    // Qt Test runs this slot first and then calls the test of the same name once per row. A
    // restriction counts when it is true or "1"; false, "0" and a missing key still make a record,
    // and an answer of type "error" makes none.
    void restrictedTopItemMakesNoEntry_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("made");
        QTest::newRow("true") << QByteArray(R"({"path":"/a","access_restriction":true})") << false;
        QTest::newRow("text 1") << QByteArray(R"({"path":"/a","access_restriction":"1"})") << false;
        QTest::newRow("false") << QByteArray(R"({"path":"/a","access_restriction":false})") << true;
        QTest::newRow("text 0") << QByteArray(R"({"path":"/a","access_restriction":"0"})") << true;
        QTest::newRow("missing") << QByteArray(R"({"path":"/a"})") << true;
        QTest::newRow("error mark") << QByteArray(R"({"type":"error","code":"x"})") << false;
    }

    void restrictedTopItemMakesNoEntry()
    {
        // QFETCH finds a column by the variable's name and needs the same type as in addColumn(),
        // so both places have to change together.
        QFETCH(QByteArray, answer);
        QFETCH(bool, made);
        // The same answer goes through both overloads of getEntry(): first the decoded variant,
        // then the JSON document, which is taken by a static one.
        QCOMPARE(api()->getEntry(NDHttpClient::getJsonData(answer)).has_value(), made);
        QCOMPARE(NDNewSeverApi::getEntry(NDHttpClient::parseJson(answer)).has_value(), made);
    }

    void contentShapesAndCopy()
    {
        // A null, missing or single-object "content" gives an empty child list, yet the record
        // itself is still made, which is why the result can be dereferenced.
        for (const char *shape : {R"({"content":null})", R"({})", R"({"content":{"path":"/x"}})"})
            QVERIFY(Entry::initWithAttributes(json(shape))->entryArray.isEmpty());

        std::optional<Entry> source = Entry::initWithAttributes(
            json(R"({"path":"/a","from_name":"Ann","bookmark_id":5,"dir_type":6,"content":[{"path":"/a/b"}]})"));
        // Set on the source only to show that copy() does not take the editing mark along. The
        // copy keeps the path but leaves owner, bookmark_id and dir_type empty.
        source->setBeingEdited(true);
        Entry copy = source->copy();
        QCOMPARE(copy.path.toText(), QStringLiteral("/a"));
        QVERIFY(copy.owner.isEmpty() && copy.bookmark_id.isEmpty() && copy.dir_type.isEmpty());
        QVERIFY(!copy.isBeingEdited());
        // Appending to the copy must not reach the source, which still has its one child
        // afterwards.
        copy.entryArray.append(Entry());
        QCOMPARE(source->entryArray.size(), 1);
    }

    // A change page is a list of pairs, path key first and record second. A null record means the
    // path was deleted, and so does a pair with no second element, as "/lonely" shows.
    void changeFeedPairs()
    {
        const Entries page = Entries::initWithAttributes(json(
            R"([["/gone", null], ["/kept", {"path":"/kept","hash":"h1","is_team":true,"_id":"9"}], ["/lonely"]])"));
        QCOMPARE(page.entriesArray.size(), 3);

        const Entries &deleted = page.entriesArray.at(0);
        QVERIFY(deleted.isDeleted);
        // In this reading a deleted item carries its path key in fileHash, while path stays empty.
        // Code that needs the deleted path has to look there.
        QCOMPARE(deleted.fileHash.toText(), QStringLiteral("/gone"));
        QVERIFY(deleted.path.isEmpty() && deleted.path_type.isEmpty());
        // The flag is a bool in Entries but a scalar in Entry, where it reads as the text "1" or
        // "0".
        QCOMPARE(Entries::convertEntriesToEntry(deleted).isDeleted.toText(), QStringLiteral("1"));

        const Entries &kept = page.entriesArray.at(1);
        QVERIFY(!kept.isDeleted);
        QCOMPARE(kept.fileHash.toText(), QStringLiteral("h1"));
        const Entry converted = Entries::convertEntriesToEntry(kept);
        QCOMPARE(converted.isDeleted.toText(), QStringLiteral("0"));
        QVERIFY(converted.team.toBool());
        QVERIFY(page.entriesArray.at(2).isDeleted);

        // This reader expects the list of pairs itself; given an object that wraps the list, it
        // returns no entries.
        QVERIFY(Entries::initWithAttributes(json(R"({"entries":[]})")).entriesArray.isEmpty());

        // The page read from its JSON as it came: a record's own fields only,
        // so one without "hash" has no content hash (not its path key), and
        // numbers keep their type.
        const QJsonDocument answer = QJsonDocument::fromJson(
            R"({"cursor":"c3","has_more":false,"entries":[["/k",{"path":"/k","bytes":12,"rev":"r"}],["/d",null]]})");
        const std::optional<DeltaResponse> read = api()->getDeltaResponse(answer);
        QVERIFY(read);
        QCOMPARE(read->cursor.toText(), QStringLiteral("c3"));
        QVERIFY(!read->hasMore.toBool());
        QCOMPARE(read->entrys.entriesArray.size(), 2);
        const Entries &file = read->entrys.entriesArray.at(0);
        QVERIFY(file.fileHash.isAbsent());
        QVERIFY(file.bytes.isNumber());
        QCOMPARE(file.bytes.toLongLong(), 12);
        QCOMPARE(file.rev.toText(), QStringLiteral("r"));
        QVERIFY(read->entrys.entriesArray.at(1).isDeleted);
        QVERIFY(!api()->getDeltaResponse(QJsonDocument::fromJson(R"({"type":"error","code":"Invalid session"})")));
    }

    // Takes an Entry to an Entries change and back. The first step still holds lock_uid; the
    // second drops it.
    void itemToChangeAndBack()
    {
        // The three raw strings are joined by the compiler into one, so the comma between keys has
        // to stand inside the quotes at the end of a piece.
        const std::optional<Entry> item = Entry::initWithAttributes(json(
            R"({"bytes":5,"hash":"h","is_dir":"0","is_shared":true,"modified":"m","nsid":7,"path":"/p",)"
            R"("path_type":"self","from":"f","team":true,"rev":"r","desc":"d","prefix_neid":"3","neid":"4",)"
            R"("lock_uid":"u","creator":"c","size":"5 B"})"));
        QVERIFY(item);
        const Entries change = Entries::changeOfEntry(*item);
        QCOMPARE(change.lock_uid.toText(), QStringLiteral("u"));
        QVERIFY(change.is_team.toBool());
        QVERIFY(!change.isDeleted);

        // What the feed carries comes back; lock_uid and the rest do not.
        const Entry back = Entries::convertEntriesToEntry(change);
        // These are names as fieldsOf() writes them, such as "isDir", not the JSON keys. A
        // misspelled name would match nothing and silently skip its check.
        const QStringList carried{"bytes", "fileHash", "isDir", "isShared", "modified", "nsid", "path",
                                  "path_type", "from", "team", "rev", "desc", "prefix_neid", "neid"};
        const QStringList backFields = fieldsOf(back);
        for (const QString &field : fieldsOf(*item)) {
            // The part before the first "=" is the name: "path=QString:/p" gives "path". The whole
            // string is then looked up, so type and value must both survive the round trip.
            if (carried.contains(field.section(u'=', 0, 0)))
                QVERIFY2(backFields.contains(field), qPrintable(field));
        }
        QVERIFY(back.lock_uid.isEmpty() && back.creator.isEmpty() && back.size.isEmpty());
        QCOMPARE(back.isDeleted.toText(), QStringLiteral("0"));
    }

    void parsersRefuseTheErrorMarkAndReadTheirShapes()
    {
        const auto server = api();
        const QVariant error = json(R"({"type":"error","code":"Invalid session"})");
        QVERIFY(!server->getUserInfo(error));
        QVERIFY(!server->getDeltaResponse(error));
        QVERIFY(!server->getDelivery(error));
        QVERIFY(!server->folderInfo(error));
        // A single error answer has no "failed" list, so the result is an empty list and the error
        // has to be noticed elsewhere.
        QVERIFY(server->getErrorInfoArr(error).isEmpty());

        // Items need not have all keys or the error type: the second has neither state nor type
        // and is still read. The number 412 becomes the text "412".
        const QList<ErrorInfo> failed = server->getErrorInfoArr(json(
            R"({"failed":[{"type":"error","state":412,"code":"a","message":"m1"},{"code":"b","request_id":"r"}]})"));
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(0).state, QStringLiteral("412"));
        QCOMPARE(failed.at(1).requestId, QStringLiteral("r"));

        // Null metadata leaves the entry unset, and a missing needed_block gives an empty list, so
        // a commit answer can be valid with neither.
        const std::optional<CommitResponse> bare = server->parseCommit(json(R"({"upload_id":"u","metadata":null})"));
        QVERIFY(bare && bare->neededBlock.isEmpty() && !bare->entry);
        QCOMPARE(bare->uploadId.toText(), QStringLiteral("u"));
        const std::optional<CommitResponse> needs = server->parseCommit(
            json(R"({"needed_block":["b2","b1"],"metadata":{"path":"/f","hash":"h"}})"));
        // The blocks keep the order of the answer, b2 before b1; they are not sorted.
        QCOMPARE(needs->neededBlock, QStringList({QStringLiteral("b2"), QStringLiteral("b1")}));
        QCOMPARE(needs->entry->fileHash.toText(), QStringLiteral("h"));

        // One link may come as a bare object and several as an array; both end up as a list, here
        // of one and of three.
        QCOMPARE(server->getDelivery(json(R"({"url":"u","has_password":true,"description":null})"))->size(), 1);
        const QList<Delivery> three = *server->getDelivery(json(R"([{"code":"a"},{"code":"b"},{"code":"c"}])"));
        QCOMPARE(three.size(), 3);
        QCOMPARE(three.at(2).code.toText(), QStringLiteral("c"));
        const Delivery link = Delivery::initWithAttributes(json(R"({"has_password":true,"description":null,"mtime":5})"));
        // The plain string fields flatten their JSON: true becomes "1", null becomes an empty
        // text, and the number in mtime arrives as "5" in timeRemain.
        QCOMPARE(link.hasPassword, QStringLiteral("1"));
        QCOMPARE(link.description, QStringLiteral(""));
        QCOMPARE(link.timeRemain, QStringLiteral("5"));

        const std::optional<DeltaResponse> delta = server->getDeltaResponse(
            json(R"({"cursor":"c2","has_more":true,"entries":[["/x",null]]})"));
        // The answer has no status of its own; the parser fills in "200".
        QCOMPARE(delta->status_code, QStringLiteral("200"));
        QVERIFY(delta->hasMore.toBool());
        QCOMPARE(delta->entrys.entriesArray.size(), 1);

        const QList<Revision> revisions = server->getRevisions(json(R"([{"rev":"r1","version":2,"user":"u","op":"edit"}])"));
        QCOMPARE(revisions.size(), 1);
        QCOMPARE(revisions.first().rev.toText(), QStringLiteral("r1"));
        QCOMPARE(revisions.first().version, QStringLiteral("2"));
    }

    void userAndAccountRecords()
    {
        NDUserSession *session = NDUserSession::shareUserSession();
        // The session is shared, so a known id is put in first. An answer without user_id must
        // leave it alone, and one with user_id 42 must replace it, which makes getUserInfo() a
        // parser with a side effect.
        session->setUserId(QStringLiteral("before"));
        const auto server = api();
        QVERIFY(server->getUserInfo(json(R"({"user_name":"Ann"})")));
        QCOMPARE(session->userId(), QStringLiteral("before"));

        const std::optional<NDUserInfo> user = server->getUserInfo(
            json(R"({"user_id":42,"role":4,"from_domain_account":"0","loginTime":"x","quota":1.5e12})"));
        QCOMPARE(user->uid, QStringLiteral("42"));
        QCOMPARE(session->userId(), QStringLiteral("42"));
        QVERIFY(user->isAdministrator());
        QCOMPARE(user->from_domain_account, QStringLiteral("0"));

        const std::optional<AccountInfo> account = server->parseAccountInfo(
            json(R"({"etime":"2030","domain":{"first_level":"a.com","second_level":"b"}})"));
        QCOMPARE(account->timeExpire, QStringLiteral("2030"));
        QCOMPARE(account->first_level_domain, QStringLiteral("a.com"));
        // A "domain" that is a text instead of an object leaves the domain levels empty. Qt treats
        // a null and an empty QString as equal, so this does not tell the two apart.
        QCOMPARE(server->parseAccountInfo(json(R"({"domain":"text"})"))->second_level_domain, QString());

        // The exact "bytes" wins over the rounded "size": 2048 is returned although "3 KB" stands
        // beside it. Only without "bytes" is the size text used, as 3 * 1024 = 3072.
        QCOMPARE(server->folderInfo(json(R"({"bytes":2048,"size":"3 KB"})"))->dir_bytes(), 2048);
        QCOMPARE(server->folderInfo(json(R"({"size":"3 KB"})"))->dir_bytes(), 3072);
    }

    void pathListBuilders()
    {
        const auto server = api();
        const QVariantList paths{QStringLiteral("/a"), QStringLiteral("/b")};
        const QVariantList types{QStringLiteral("ent"), QStringLiteral("share_in")};
        const QVariantList neids{qlonglong(11), qlonglong(12)};

        // Without types each path falls back to "self" and the root "databox". Empty id and
        // revision lists leave their keys out of the map altogether, while "from" is present but
        // empty.
        const QVariantList defaults = server->dictofWithPathType({}, paths, {}, {}, {}, {});
        QCOMPARE(defaults.size(), 2);
        const QVariantMap first = defaults.first().toMap();
        QCOMPARE(first.value("path_type").toString(), QStringLiteral("self"));
        QCOMPARE(first.value("root").toString(), QStringLiteral("databox"));
        QCOMPARE(first.value("from").toString(), QStringLiteral(""));
        QVERIFY(!first.contains("neid") && !first.contains("rev"));

        // This builder adds the node id to the "share_in" path and leaves it out for "ent",
        // although an id was passed for both. The ids are matched by index, so the second path
        // gets 12.
        const QVariantList shared = server->dictofWithPathType(types, paths, {}, {}, neids, {});
        QVERIFY(!shared.at(0).toMap().contains("neid"));
        QCOMPARE(shared.at(1).toMap().value("neid"), QVariant(qlonglong(12)));

        // The argument order differs from the call above: the node ids are sixth here, not fifth,
        // and both are QVariantList, so a mix-up would compile. This builder also writes the id
        // for an "ent" path.
        const QVariantList copies = server->dictionaryWithPathType(types, paths, {}, {},
                                                                   {QStringLiteral("r1"), QStringLiteral("r2")}, neids);
        QCOMPARE(copies.at(0).toMap().value("neid"), QVariant(qlonglong(11)));
        QCOMPARE(copies.at(1).toMap().value("rev").toString(), QStringLiteral("r2"));
    }

    void valueEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("kept") << QStringLiteral("aZ09-_.!~'()/:@=") << QStringLiteral("aZ09-_.!~'()/:@=");
        QTest::newRow("space and amp") << QStringLiteral("/a b&c") << QStringLiteral("/a%20b%26c");
        QTest::newRow("reserved") << QStringLiteral("+$,?#[];*") << QStringLiteral("%2B%24%2C%3F%23%5B%5D%3B%2A");
        // The percent sign is itself encoded, so encoding an already encoded text changes it
        // again. A value should pass through once.
        QTest::newRow("percent twice") << QStringLiteral("%20") << QStringLiteral("%2520");
        // Each character is three bytes in UTF-8 and every byte becomes its own escape, so two
        // characters give six.
        QTest::newRow("chinese") << QStringLiteral("中文") << QStringLiteral("%E4%B8%AD%E6%96%87");
        QTest::newRow("empty") << QString() << QString();
    }

    void valueEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(NDUtil::stringByURLEncodingStringParameter(text), encoded);
    }

    void transportErrorCodes_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<bool>("cancelledByCaller");
        // Columns are checked by exact type when a row is filled, which is why the codes below are
        // wrapped in qint64() and not passed as plain int.
        QTest::addColumn<qint64>("code");
        QTest::newRow("none") << QNetworkReply::NoError << false << qint64(NDNetworkError::None);
        // Qt reports the same error for both kinds of abort; only the caller's flag separates -999
        // from the time-out code -1001 in the next row.
        QTest::newRow("abort asked for") << QNetworkReply::OperationCanceledError << true << qint64(-999);
        QTest::newRow("abort by time-out") << QNetworkReply::OperationCanceledError << false << qint64(-1001);
        QTest::newRow("proxy time-out") << QNetworkReply::ProxyTimeoutError << false << qint64(-1001);
        QTest::newRow("proxy not found") << QNetworkReply::ProxyNotFoundError << false << qint64(-1003);
        QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << false << qint64(-1004);
        QTest::newRow("closed by host") << QNetworkReply::RemoteHostClosedError << false << qint64(-1005);
        QTest::newRow("unknown proxy") << QNetworkReply::UnknownProxyError << false << qint64(-1005);
        QTest::newRow("no network") << QNetworkReply::NetworkSessionFailedError << false << qint64(-1009);
        QTest::newRow("redirects") << QNetworkReply::TooManyRedirectsError << false << qint64(-1007);
        QTest::newRow("insecure redirect") << QNetworkReply::InsecureRedirectError << false << qint64(-1002);
        // The flag is true here on purpose: it matters for a cancelled operation, and a
        // certificate failure must keep its own code regardless.
        QTest::newRow("certificate") << QNetworkReply::SslHandshakeFailedError << true << qint64(-1202);
        QTest::newRow("protocol") << QNetworkReply::ProtocolFailure << false << qint64(-1011);
        QTest::newRow("HTTP status") << QNetworkReply::ContentNotFoundError << false << qint64(-1011);
    }

    void transportErrorCodes()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(bool, cancelledByCaller);
        QFETCH(qint64, code);
        QCOMPARE(NDNetworkError::platformCode(error, cancelledByCaller), code);
        // An error object counts as an error exactly when its code is not zero, so the "none" row
        // has to give false.
        QCOMPARE(NDNetworkError::fromReply(error, QStringLiteral("d"), cancelledByCaller).isError(), code != 0);
    }

    void formText()
    {
        // Only the text reaches the form: the number 5 and the empty list leave no pair behind. A
        // number therefore has to be turned into text before it is passed in.
        QCOMPARE(NDHttpClient::HTTPBodyWithParameters(QVariantMap{{"a", QStringLiteral("x y")}, {"n", 5}, {"l", QVariantList{}}}),
                 QStringLiteral("a=x%20y"));
        // A QVariantMap sorts its keys and holds each once, so repeated keys are passed as a list
        // of one-pair maps, which also keeps h2 before h1. The brackets in the key stay as they
        // are, unlike brackets in an encoded value.
        QCOMPARE(NDHttpClient::HTTPBodyWithParameters(QVariantList{QVariantMap{{"hashes[]", QStringLiteral("h2")}},
                                                                   QVariantMap{{"hashes[]", QStringLiteral("h1")}}}),
                 QStringLiteral("hashes[]=h2&hashes[]=h1"));
        QCOMPARE(NDHttpClient::HTTPBodyWithParameters(QVariant()), QString());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below,
// after the full definition.
NIMBRA_TEST(TestServerRecords)
#include "tst_ServerRecords.moc"
