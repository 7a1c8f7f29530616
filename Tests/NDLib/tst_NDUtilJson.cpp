/*
 * Qt Test cases that pin down the exact results of the NDUtil helpers: JSON text to and from
 * variant maps, size texts, server times, dates, text predicates, user lists, versions and the
 * language cookie. Most cases call a helper with a literal and compare the result with a literal.
 * A slot whose name ends in _data fills a table, and Qt Test runs the slot of the same name once
 * for each row, reading the columns by name with QFETCH. The cases keep their data local, apart
 * from the last one, which works on the process-wide cookie store and cleans up after itself.
 */
#include "NDCookieStore.h"
#include "NDServerTime.h"
#include "NDUserInfo.h"
#include "NDUtilJson.h"
#include "NDUtilWeb.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// Nested value for Outer. The equality operator is required: the setter that moc writes for a
// MEMBER property compares the old value with the new one, and Outer holds an Inner as such a
// property.
struct Inner
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
public:
    QString name;
    bool operator==(const Inner &) const = default;
};

// Gadget with one property for each kind of value the conversion has to handle: text, null text,
// number, flag, nested gadget and mixed list. Qt reads the values through these properties, so a
// field without a Q_PROPERTY line would not be seen.
struct Outer
{
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString missing MEMBER missing)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(bool flag MEMBER flag)
    Q_PROPERTY(Inner inner MEMBER inner)
    Q_PROPERTY(QVariantList items MEMBER items)
public:
    QString title;
    // Left unset by objectsToDictionaries, so that it stays a null QString and shows how null text
    // is converted.
    QString missing;
    int count = 0;
    bool flag = false;
    Inner inner;
    QVariantList items;
};

// Fills in just the two fields the list helpers are tested on. The password keeps its default,
// which the last check of userLists relies on.
NDUserInfo user(const QString &email, const QString &ctime)
{
    NDUserInfo info;
    info.email = email;
    info.ctime = ctime;
    return info;
}

} // namespace

class TestNDUtilJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the layout character by character, because storedTextMatchesLikePatterns searches
    // stored text for pieces such as a key, blank, colon, blank and value. A change of spacing or
    // escaping would leave records already stored unmatched.
    void writesThePrettyForm()
    {
        // The size is 2^53 + 1, the first whole number a double cannot hold; a detour through
        // double would give 9007199254740992. The smallest 64-bit value is written as a
        // subtraction because its digits without the sign do not fit a signed 64-bit literal.
        const QVariantMap record{
            {QStringLiteral("name"), QStringLiteral("a/b \"q\" \\ 中文 é")},
            {QStringLiteral("size"), qint64(9007199254740993)},
            {QStringLiteral("neg"), qint64(-9223372036854775807LL - 1)},
            {QStringLiteral("ok"), true},
            {QStringLiteral("no"), false},
            {QStringLiteral("none"), QVariant::fromValue(nullptr)},
            {QStringLiteral("ratio"), 0.5},
            {QStringLiteral("ctl"), QStringLiteral("a\nb\tc") + QChar(1)},
            {QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}, QVariantList{}}},
            {QStringLiteral("empty"), QVariantMap{}},
        };
        // QVariantMap keeps its keys sorted, so the text starts with ctl although the record is
        // written starting with name. Empty containers still take two lines, slashes are escaped,
        // and Chinese and accented letters stay as they are.
        const QString expected = QStringLiteral(
            "{\n"
            "  \"ctl\" : \"a\\nb\\tc\\u0001\",\n"
            "  \"empty\" : {\n"
            "  },\n"
            "  \"list\" : [\n"
            "    1,\n"
            "    \"x\",\n"
            "    {\n"
            "      \"k\" : \"v\"\n"
            "    },\n"
            "    [\n"
            "    ]\n"
            "  ],\n"
            "  \"name\" : \"a\\/b \\\"q\\\" \\\\ 中文 é\",\n"
            "  \"neg\" : -9223372036854775808,\n"
            "  \"no\" : false,\n"
            "  \"none\" : null,\n"
            "  \"ok\" : true,\n"
            "  \"ratio\" : 0.5,\n"
            "  \"size\" : 9007199254740993\n"
            "}");
        QCOMPARE(NDUtil::dictionaryToString(record), expected);
        // A list is accepted as the root as well as a map.
        QCOMPARE(NDUtil::dictionaryToString(QVariant(QVariantList{QStringLiteral("/")})),
                 QStringLiteral("[\n  \"\\/\"\n]"));

        // Reading the text back gives the same record, 64-bit values exact.
        const auto back = NDUtil::stringToDictionary(expected);
        // QVERIFY leaves the test on failure, so the dereferences below are reached only with a
        // value present.
        QVERIFY(back.has_value());
        QCOMPARE(back->value(QStringLiteral("size")).toLongLong(), qint64(9007199254740993));
        QCOMPARE(back->value(QStringLiteral("neg")).toLongLong(), qint64(-9223372036854775807LL - 1));
        QCOMPARE(back->value(QStringLiteral("name")).toString(), record.value(QStringLiteral("name")).toString());
        // The key is still there with a null value; compare the missing member in
        // objectsToDictionaries.
        QVERIFY(back->value(QStringLiteral("none")).isNull());
        QCOMPARE(back->value(QStringLiteral("list")).toList().size(), 4);
    }

    // The refusal is a null string, which callers can test with isNull. It covers an invalid root,
    // a scalar root, and a single unsupported value inside a map, which spoils the whole text
    // instead of being dropped.
    void refusesWhatJsonCannotHold()
    {
        QVERIFY(NDUtil::dictionaryToString(QVariant()).isNull());
        QVERIFY(NDUtil::dictionaryToString(QVariant(QStringLiteral("text"))).isNull());
        QVERIFY(NDUtil::dictionaryToString(QVariantMap{{QStringLiteral("d"), QDate(2020, 1, 1)}}).isNull());
        // JSON has no notation for NaN.
        QVERIFY(NDUtil::dictionaryToString(QVariantMap{{QStringLiteral("n"), qQNaN()}}).isNull());
    }

    void parsesText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        // A null and an empty QString are separate rows because Qt tells them apart; both must
        // fail to parse.
        QTest::newRow("null") << QString() << false;
        QTest::newRow("empty") << QString(u""_qs) << false;
        QTest::newRow("garbage") << QStringLiteral("{\"a\" : ") << false;
        // A bare number is valid JSON for many parsers, but the result here is a dictionary, so
        // the root has to be an object or an array.
        QTest::newRow("scalar") << QStringLiteral("12") << false;
        QTest::newRow("object") << QStringLiteral("{\"a\" : \"\\/x\"}") << true;
        QTest::newRow("array") << QStringLiteral("[1, 2]") << true;
    }

    void parsesText()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        const auto parsed = NDUtil::stringToDictionary(text);
        QCOMPARE(parsed.has_value(), parses);
        // A database hands over its UTF-8 in place: only the view's own
        // bytes are read, never what follows them in the buffer.
        const QByteArray buffer = text.toUtf8() + "} trailing";
        // The suffix is 10 bytes long, so first(size - 10) covers exactly the bytes of the text. A
        // parser running past the view would meet a stray brace and refuse the object and array
        // rows. For the rows that do not parse, both sides are nullopt and compare equal.
        QCOMPARE(NDUtil::utf8ToDictionary(QByteArrayView(buffer).first(buffer.size() - 10)), parsed);
        // An array root has no keys of its own, so it is delivered under the key "data": [1, 2]
        // becomes a map holding data = (1, 2).
        if (text.startsWith(u'['))
            QCOMPARE(parsed->value(QStringLiteral("data")).toList(), (QVariantList{1, 2}));
        else if (parses)
            QCOMPARE(parsed->value(QStringLiteral("a")).toString(), QStringLiteral("/x"));
    }

    // A reader of a few members gets what the full parse gives, for plain
    // texts and for every kind the quick scan leaves to the parser.
    void picksMembers_data()
    {
        // No expected column is needed: picksMembers works out the expected result with
        // QJsonDocument. A row therefore does not say whether its text is valid, just that both
        // readers must agree on it.
        QTest::addColumn<QByteArray>("text");
        // A typical flat record that also has a nested object, an escaped slash, escaped quotes,
        // an empty array, an empty string and a negative fraction. Some members are wanted by
        // picksMembers and others have to be skipped correctly.
        const QByteArray entry =
            "{\"path\" : \"/a/b.txt\", \"bytes\" : 4096, \"hash\" : \"ab\\/c\", \"state\" : 200, \"is_dir\" : false,"
            " \"size\" : \"4 KB\", \"neid\" : 123456789012, \"modified\" : \"Mon, 01 Jan 2024\", \"rev\" : \"r1\","
            " \"props\" : {\"a\" : [1, 2.5, {\"b\" : null}], \"c\" : \"x\\\"y\\\\z\\n\"}, \"access_mode\" : 15, \"tags\" : [],"
            " \"mime\" : \"text/plain\", \"message\" : \"\", \"ratio\" : -0.25}";
        QTest::newRow("entry") << entry;
        QTest::newRow("spaced") << ("\r\n\t " + entry + " \n");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("non-ASCII") << QByteArray("{\"path\" : \"/文档/报告.txt\", \"message\" : \"完成\", \"bytes\" : 1}");
        // Both readers have to settle on the same one of the two values for bytes.
        QTest::newRow("duplicate") << QByteArray("{\"bytes\" : 1, \"rev\" : \"a\", \"bytes\" : 2}");
        QTest::newRow("\\u escape") << QByteArray("{\"message\" : \"\\u4e2d\", \"x\" : \"\\ud83d\\ude00\"}");
        // The first key spells "message" with an escape, so comparing raw key bytes would miss a
        // wanted member. The second holds an escaped quote, which must not be taken for the end of
        // the key.
        QTest::newRow("escaped key") << QByteArray("{\"mess\\u0061ge\" : \"m\", \"st\\\"ate\" : 1}");
        // Each value stands once where it is read and once where it is skipped.
        const QList<std::pair<const char *, QByteArray>> values{
            {"exponent", "1e3"},
            {"huge", "1e400"},
            {"long integer", "123456789012345678901234567890"},
            {"bare point", "1."},
            {"leading point", ".5"},
            {"leading zero", "01"},
            {"lone minus", "-"},
            {"bad literal", "tru"},
            {"control character", "\"a\tb\""},
            {"bad escape", "\"a\\qb\""},
            {"lone lead byte", "\"a\xC3\""},
            {"overlong", "\"\xE0\x80\xAF\""},
            {"surrogate", "\"\xED\xA0\x80\""},
            {"noncharacter", "\"\xEF\xBF\xBF\""},
            {"unterminated", "\"abc"},
            {"unclosed array", "[1, 2"},
            {"array trailing comma", "[1, ]"},
            {"object without colon", "{\"a\" 1}"},
        };
        // Each value gives two rows. In the "read" row it belongs to bytes, which is wanted; in
        // the "skipped" row it belongs to x, which is not. A malformed value that is merely
        // skipped must still be judged as the parser judges it.
        for (const auto &[name, value] : values) {
            QTest::newRow((QByteArray(name) + " read").constData()) << ("{\"bytes\" : " + value + "}");
            QTest::newRow((QByteArray(name) + " skipped").constData()) << ("{\"bytes\" : 1, \"x\" : " + value + "}");
        }
        QTest::newRow("trailing garbage") << QByteArray("{\"bytes\" : 1} x");
        QTest::newRow("trailing comma") << QByteArray("{\"bytes\" : 1,}");
        QTest::newRow("missing colon") << QByteArray("{\"bytes\" 1}");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"bytes\" : 1}");
        QTest::newRow("array") << QByteArray("[{\"bytes\" : 1}]");
        QTest::newRow("scalar") << QByteArray("12");
        QTest::newRow("empty") << QByteArray();
        // Forty nested arrays stay well within the depth QJsonDocument accepts, so the parser
        // reads this text and bytes is expected in the result.
        QTest::newRow("deep") << ("{\"bytes\" : 1, \"x\" : " + QByteArray(40, '[') + QByteArray(40, ']') + "}");
    }

    void picksMembers()
    {
        // Compares two readers with a full parse. jsonMembers must give the parser's result for
        // every row, while scannedMembers may decline by returning nullopt but must not give a
        // different answer.
        QFETCH(QByteArray, text);
        // The order differs from that of the entry text, so the result cannot depend on names
        // being asked for in text order. No row contains "absent", which checks that a name not
        // found is left out.
        const std::initializer_list<QLatin1String> names{
            QLatin1String("state"), QLatin1String("access_mode"), QLatin1String("message"), QLatin1String("modified"),
            QLatin1String("bytes"), QLatin1String("hash"), QLatin1String("rev"), QLatin1String("props"),
            QLatin1String("path"), QLatin1String("absent")};
        // Stays nullopt when the text does not parse or its root is no object. An object without
        // any wanted member gives an empty map instead, and the comparison keeps the two cases
        // apart.
        std::optional<QVariantMap> expected;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            expected = QVariantMap();
            const QJsonObject json = document.object();
            for (const QLatin1String name : names) {
                // Without this check an absent name would be inserted with a null value and look
                // like a member that is present and null.
                if (json.contains(name))
                    expected->insert(QString(name), json.value(name).toVariant());
            }
        }
        QCOMPARE(NDUtil::jsonMembers(text, names), expected);

        // The scan alone answers only as the parser would, and answers for
        // the plain texts a service writes.
        const std::optional<QJsonObject> scanned = NDUtil::scannedMembers(text, names);
        // Declining is allowed here, but an answer for a text the parser refuses is an error,
        // hence the check on expected first.
        if (scanned) {
            QVERIFY(expected);
            QCOMPARE(scanned->toVariantMap(), *expected);
        }
        const QByteArray row = QTest::currentDataTag();
        // For these rows declining counts as a failure. Without this list a scan that always
        // returned nullopt would pass every row.
        if (row == "entry" || row == "spaced" || row == "empty object" || row == "non-ASCII" || row == "duplicate")
            QVERIFY(scanned);
    }

    void parsesMutableAnyRoot()
    {
        // The array root comes back as a list itself, unlike stringToDictionary, which puts it
        // under "data". Text that does not parse gives an invalid QVariant.
        QCOMPARE(NDUtil::dictionaryWithJsonString(QStringLiteral("[1]")).toList(), QVariantList{1});
        QCOMPARE(NDUtil::dictionaryWithJsonString(QStringLiteral("{\"a\":1}")).toMap().value(QStringLiteral("a")).toInt(), 1);
        QVERIFY(!NDUtil::dictionaryWithJsonString(QStringLiteral("nope")).isValid());
    }

    // The task table finds stored records by LIKE patterns over this text.
    void storedTextMatchesLikePatterns()
    {
        // Declared before the database so that it is destroyed after it: the database file is
        // closed before the directory is removed.
        QTemporaryDir dir;
        SQLite::Database db(dir.filePath(QStringLiteral("t.db")).toStdString(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, otherParam TEXT)");
        SQLite::Statement insert(db, "INSERT INTO t (otherParam) VALUES (?)");
        // The state "15" ends in 5 and is there to show that the quotes in the pattern matter; a
        // search for a bare 5 would count two records.
        for (const char *state : {"5", "3", "15"}) {
            const QVariantMap task{{QStringLiteral("task_state"), QString::fromLatin1(state)},
                                   {QStringLiteral("path"), QStringLiteral("/a/b")}};
            insert.bind(1, NDUtil::dictionaryToString(task).toStdString());
            insert.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next round depends on this.
            insert.reset();
        }
        // SQLite's LIKE has no escape character unless one is named, so the backslash in the
        // pattern matches the backslash stored before each slash. The underscore is a wildcard for
        // one character and also matches itself.
        SQLite::Statement query(db, "SELECT count(*) FROM t WHERE otherParam LIKE '%\"task_state\" : \"5\"%'"
                                    " AND otherParam LIKE '%\"path\" : \"\\/a\\/b\"%'");
        QVERIFY(query.executeStep());
        QCOMPARE(query.getColumn(0).getInt(), 1);
    }

    void objectsToDictionaries()
    {
        // The remaining member, missing, is deliberately not assigned.
        Outer outer;
        outer.title = QStringLiteral("a/b");
        outer.count = 3;
        outer.flag = true;
        outer.inner.name = QStringLiteral("in");
        Inner listed;
        listed.name = QStringLiteral("listed");
        // Places a gadget directly in a list and again inside a map in that list, so the
        // conversion has to descend through both kinds of container. The plain 7 between them must
        // pass through unchanged.
        outer.items = {QVariant::fromValue(listed), 7, QVariantMap{{QStringLiteral("k"), QVariant::fromValue(listed)}}};

        const QVariantMap dictionary = NDUtil::convertObjectToDictionary(outer);
        const QVariantMap listedForm{{QStringLiteral("name"), QStringLiteral("listed")}};
        // The null text turns into a null value under its key and is not left out, so the written
        // JSON shows the member as null.
        const QVariantMap expected{
            {QStringLiteral("title"), QStringLiteral("a/b")},
            {QStringLiteral("missing"), QVariant::fromValue(nullptr)},
            {QStringLiteral("count"), 3},
            {QStringLiteral("flag"), true},
            {QStringLiteral("inner"), QVariantMap{{QStringLiteral("name"), QStringLiteral("in")}}},
            {QStringLiteral("items"), QVariantList{listedForm, 7, QVariantMap{{QStringLiteral("k"), listedForm}}}},
        };
        QCOMPARE(dictionary, expected);
        // dictionaryToString returns a null string for any value JSON cannot hold, so this shows
        // that no gadget is left unconverted at any depth.
        QVERIFY(!NDUtil::dictionaryToString(dictionary).isNull());
    }

    void sizeTexts_data()
    {
        // The unit follows from the byte count and the number is then rounded to two places. KB is
        // the smallest unit, used for zero and for negative counts too.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0.00 KB";
        QTest::newRow("negative") << qint64(-2048) << "-2.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        // 1048575 / 1024 is 1023.999, which rounds to 1024.00. The unit was chosen before
        // rounding, so the text stays in KB and does not become 1.00 MB.
        QTest::newRow("just below a MiB") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.00 MB";
        QTest::newRow("5 GiB") << qint64(5368709120) << "5.00 GB";
        QTest::newRow("1.5 TiB") << qint64(1649267441664) << "1.50 TB";
        QTest::newRow("2 PiB") << qint64(2251799813685248) << "2.00 PB";
        // printf rounding of the single-precision value: 0.125 KB is a tie and
        // rounds to even.
        QTest::newRow("tie") << qint64(128) << "0.12 KB";
    }

    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(NDUtil::resultSizeForBytes(bytes), text);
    }

    void sizeTextsBack_data()
    {
        // The reverse of sizeTexts, but not an exact one: units are powers of 1024, the blank
        // before the unit is optional, and text without a leading number gives 0.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("4 MB") << "4 MB" << qint64(4194304);
        QTest::newRow("4MB") << "4MB" << qint64(4194304);
        QTest::newRow("1.5 GB") << "1.5 GB" << qint64(1610612736);
        QTest::newRow("plain") << "512" << qint64(512);
        // The unit is matched with case, so "kb" is ignored and the number is taken as bytes: 512,
        // not 524288.
        QTest::newRow("lower-case unit is no unit") << "512 kb" << qint64(512);
        // 16777217 is 2^24 + 1, one more than a single-precision float can hold exactly, so it
        // comes back as 16777216.
        QTest::newRow("bytes rounded to float") << "16777217 bytes" << qint64(16777216);
        QTest::newRow("2 PB") << "2 PB" << qint64(2251799813685248);
        QTest::newRow("no number") << "MB" << qint64(0);
        QTest::newRow("garbage") << "abc" << qint64(0);
    }

    void sizeTextsBack()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QCOMPARE(NDUtil::resultLengh(text), bytes);
    }

    void otherSizeForms()
    {
        // The total is the first argument but is printed last. A used size of -1 is shown as a
        // bare 0 without a unit, and both arguments may be texts or numbers.
        QCOMPARE(NDUtil::capacityWithAll(QStringLiteral("1073741824"), qint64(-1)), QStringLiteral("0/1.00 GB"));
        QCOMPARE(NDUtil::capacityWithAll(qint64(2048), QStringLiteral("1024")), QStringLiteral("1.00 KB/2.00 KB"));
        QCOMPARE(NDUtil::getSizeByString(QStringLiteral("2 KB")), qint64(2048));
        // Unlike resultLengh, this parser accepts lower-case units: 1.5 * 1048576 = 1572864.
        QCOMPARE(NDUtil::getSizeByString(QStringLiteral("1.5 mb")), qint64(1572864));
        QCOMPARE(NDUtil::getSizeByString(QStringLiteral("3 GB")), qint64(3221225472));
        QCOMPARE(NDUtil::getSizeByString(QStringLiteral("7 bytes")), qint64(7));
        // A number without a unit gives 0 here, whereas resultLengh reads "512" as 512 bytes.
        QCOMPARE(NDUtil::getSizeByString(QStringLiteral("7")), qint64(0));
    }

    // Server times as the service and older servers write them, and the
    // texts that are no time; digits and blanks are ASCII ones only.
    void serverTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msecs");   // -1: no time
        // The one instant that the valid rows describe in different spellings, apart from the rows
        // with a fraction, which add their milliseconds.
        const qint64 at = QDateTime(QDate(2019, 5, 1), QTime(2, 20, 30), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("zulu") << "2019-05-01T02:20:30Z" << at;
        QTest::newRow("blank between") << "2019-05-01 02:20:30Z" << at;
        QTest::newRow("offset with colon") << "2019-05-01T10:20:30+08:00" << at;
        QTest::newRow("offset without colon") << "2019-05-01T10:20:30+0800" << at;
        // 21:20:30 on 30 April at five hours behind UTC is 02:20:30 on 1 May, so the offset has to
        // carry over into the next day and month.
        QTest::newRow("west") << "2019-04-30T21:20:30-05:00" << at;
        QTest::newRow("fraction") << "2019-05-01T02:20:30.5Z" << at + 500;
        // Digits beyond the third are cut off: .123456 counts as 123 ms.
        QTest::newRow("long fraction, comma") << "2019-05-01T02:20:30,123456Z" << at + 123;
        QTest::newRow("blanks before the zone") << "2019-05-01T02:20:30 \t Z" << at;
        QTest::newRow("blanks around") << "  2019-05-01T02:20:30Z\n" << at;
        QTest::newRow("milliseconds") << "1556677230000" << at;
        // Without a zone the text does not fix an instant, so it is refused and not guessed to be
        // local or UTC.
        QTest::newRow("no zone") << "2019-05-01 10:20:30" << qint64(-1);
        QTest::newRow("empty fraction") << "2019-05-01T02:20:30.Z" << qint64(-1);
        QTest::newRow("hours of offset") << "2019-05-01T02:20:30+24:00" << qint64(-1);
        QTest::newRow("minutes of offset") << "2019-05-01T02:20:30+08:60" << qint64(-1);
        QTest::newRow("short offset") << "2019-05-01T02:20:30+8:00" << qint64(-1);
        QTest::newRow("no such day") << "2019-02-30T02:20:30Z" << qint64(-1);
        QTest::newRow("no such hour") << "2019-05-01T24:20:30Z" << qint64(-1);
        QTest::newRow("lower-case zulu") << "2019-05-01T02:20:30z" << qint64(-1);
        QTest::newRow("seventeen digits") << "15566772300000000" << qint64(-1);
        QTest::newRow("words") << "yesterday" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0665\u0665\u0666") << qint64(-1);
        QTest::newRow("ideographic blank") << QString::fromUtf8("2019-05-01T02:20:30\u3000Z") << qint64(-1);
    }

    void serverTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msecs);
        const QDateTime instant = NDUtil::instantFromServerTime(text);
        // An invalid time is mapped to -1 to fit the column. No valid row stands for the instant
        // one millisecond before 1970, so the two cannot be confused.
        QCOMPARE(instant.isValid() ? instant.toMSecsSinceEpoch() : qint64(-1), msecs);
    }

    // Compares formatted texts, with the expected one built through toLocalTime, so the test
    // passes in whatever zone the machine is set to.
    void dateTexts()
    {
        // A server time is an instant, shown in the local zone whichever zone the server wrote it in.
        const QString shown = QDateTime(QDate(2019, 5, 1), QTime(2, 20, 30), Qt::UTC)
                                  .toLocalTime()
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(NDUtil::dateFromServerDate(QStringLiteral("2019-05-01T10:20:30+08:00")), shown);
        QCOMPARE(NDUtil::dateFromServerDate(QStringLiteral("2019-05-01T02:20:30Z")), shown);
        QCOMPARE(NDUtil::dateFromServerDate(QStringLiteral("2019-05-01T02:20:30.999Z")), shown);   // no rounding up
        QCOMPARE(NDUtil::dateFromServerDate(QStringLiteral("2019-05-01 10:20:30")), QString(u""_qs));
        QCOMPARE(NDUtil::dateFromServerDate(QString()), QString(u""_qs));

        const QDateTime parsed = NDUtil::convertDateUTC(QStringLiteral("2019-05-01 10:20:30"));
        // A QDateTime built without a zone is in local time, so the text is taken as local clock
        // time.
        QCOMPARE(parsed, QDateTime(QDate(2019, 5, 1), QTime(10, 20, 30)));
        QVERIFY(!NDUtil::convertDateUTC(QStringLiteral("2019/05/01 10:20:30")).isValid());
        // Takes colons in the date part, while convertDateUTC wants hyphens; each refuses the
        // other's form.
        QCOMPARE(NDUtil::convertStringToDate(QStringLiteral("2019:05:01 10:20:30")), parsed);
        QVERIFY(!NDUtil::convertStringToDate(QStringLiteral("2019-05-01 10:20:30")).isValid());

        // The last days of December keep their own calendar year.
        const QDateTime december(QDate(2024, 12, 30), QTime(23, 59, 58));
        // 30 December 2024 lies in the first ISO week of 2025, so a week-based year would print
        // 2025 here. The added 999 ms must be cut off, since rounding up would give 23:59:59.
        QCOMPARE(NDUtil::stringWithDateSince1970NSNumber(december.toMSecsSinceEpoch() + 999),
                 QStringLiteral("2024-12-30 23:59:58"));
        // Negative times are cut toward zero: -1500 ms becomes -1 s, where rounding down would
        // give -2 s.
        QCOMPARE(NDUtil::stringWithDateSince1970NSNumber(-1500),
                 QDateTime::fromSecsSinceEpoch(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

        const QString now = NDUtil::currentDateTime();
        QVERIFY(QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        QVERIFY(NDUtil::currentDateAndTime().startsWith(NDUtil::currentDate()));
        // Ten characters is the length of yyyy-MM-dd.
        QCOMPARE(NDUtil::currentDate().size(), 10);
    }

    void predicates()
    {
        QVERIFY(NDUtil::predicteEmail(QStringLiteral("a.b+c@mail.example.com")));
        QVERIFY(!NDUtil::predicteEmail(QStringLiteral("a@b")));
        // The whole text has to match, so a leading blank is enough to refuse it.
        QVERIFY(!NDUtil::predicteEmail(QStringLiteral(" a@b.com")));
        QVERIFY(NDUtil::predicteTel(QStringLiteral("13812345678")));
        // Has the right length but a 2 as its second digit; the next line has an accepted start
        // but ten digits in place of eleven.
        QVERIFY(!NDUtil::predicteTel(QStringLiteral("12812345678")));
        QVERIFY(!NDUtil::predicteTel(QStringLiteral("1381234567")));
        // A single Chinese character anywhere in the text is enough.
        QVERIFY(NDUtil::predicteChinese(QStringLiteral("abc中def")));
        QVERIFY(!NDUtil::predicteChinese(QStringLiteral("abc")));
        QVERIFY(!NDUtil::predicteChinese(QString()));
        QVERIFY(NDUtil::is3DNumber(QStringLiteral("0123")));
        QVERIFY(!NDUtil::is3DNumber(QStringLiteral("12a")));
        QVERIFY(!NDUtil::is3DNumber(QString()));
        // In many regular expressions the end mark $ also matches before a final line break, so a
        // digit check written that way would let this through.
        QVERIFY(!NDUtil::is3DNumber(QStringLiteral("12\n")));
        QVERIFY(!NDUtil::is3DNumber(QStringLiteral("\uff11\uff12")));   // full-width digits are not ASCII ones
        QVERIFY(NDUtil::isSecondPath3DFile(QStringLiteral("part.ASM.12")));
        QVERIFY(NDUtil::isSecondPath3DFile(QStringLiteral("a.b.prt.3")));
        // A name is needed in front of the part type; "asm.12" has the type and the number but
        // nothing before them. The two lines above show that the type is matched regardless of
        // case and that the name may contain dots.
        QVERIFY(!NDUtil::isSecondPath3DFile(QStringLiteral("asm.12")));
        QVERIFY(NDUtil::isContainsSting(QStringLiteral("b"), QStringLiteral("abc")));
        // QString::contains answers true for an empty search text, so the helper must treat that
        // case separately.
        QVERIFY(!NDUtil::isContainsSting(QString(), QStringLiteral("abc")));
        QVERIFY(NDUtil::isEqualwithFirstString(QStringLiteral("x"), QStringLiteral("x")));

        QVERIFY(nd_isEmptyWithString(QVariant()));
        QVERIFY(nd_isEmptyWithString(QVariant::fromValue(nullptr)));
        QVERIFY(nd_isEmptyWithString(QString(u""_qs)));
        // The text "(null)" counts as content here, although encodePassword turns it into an empty
        // result. The number 0 is not empty either.
        QVERIFY(!nd_isEmptyWithString(QStringLiteral("(null)")));
        QVERIFY(!nd_isEmptyWithString(0));

        // Blanks around the address do not stop it from being taken as an email, although
        // predicteEmail refuses a leading one, and they are kept in the result.
        QCOMPARE(NDUtil::loginUserName(QStringLiteral(" a@b.com\n")), QStringLiteral("email: a@b.com\n"));
        QCOMPARE(NDUtil::loginUserName(QStringLiteral("13812345678")), QStringLiteral("phone:13812345678"));
        // Blanks, the line break, hyphens and colons all go, leaving the 14 digits.
        QCOMPARE(NDUtil::getResultSting(QStringLiteral(" 2019-05-01 10:20:30\n")), QStringLiteral("20190501102030"));
    }

    void userLists()
    {
        const QList<NDUserInfo> users{user(QStringLiteral("zed@x.com"), QStringLiteral("2020-01-02 00:00:00")),
                                      user(QStringLiteral("ann@x.com"), QStringLiteral("2019-12-31 23:00:00")),
                                      user(QStringLiteral("anna@x.com"), QStringLiteral("2020-01-01 08:00:00"))};
        QCOMPARE(NDUtil::predicteUserName(QStringLiteral("an"), users), QStringLiteral("ann@x.com"));
        QVERIFY(NDUtil::predicteUserName(QStringLiteral("bob"), users).isNull());
        // The expected order is by rising ctime: 31 December, 1 January, 2 January. Timestamps in
        // this form sort as text in the same order as in time.
        const QList<NDUserInfo> sorted = NDUtil::sortArrayUsingComparatorArray(users);
        QCOMPARE(sorted.at(0).email, QStringLiteral("ann@x.com"));
        QCOMPARE(sorted.at(1).email, QStringLiteral("anna@x.com"));
        QCOMPARE(sorted.at(2).email, QStringLiteral("zed@x.com"));
        QVERIFY(NDUtil::userPasswordForUsersArray(users, QStringLiteral("ann@x.com")).isNull());
    }

    void versions_data()
    {
        // The result is true only for strictly greater, so equal versions give false.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("greater");
        // Parts are compared as numbers: 10 is greater than 9, while a plain text comparison would
        // put "1.10" before "1.9".
        QTest::newRow("1.10 > 1.9") << "1.10" << "1.9" << true;
        QTest::newRow("1.9 < 1.10") << "1.9" << "1.10" << false;
        // With equal leading parts the version with more parts wins.
        QTest::newRow("2.0.1 > 2.0") << "2.0.1" << "2.0" << true;
        QTest::newRow("2.0 < 2.0.1") << "2.0" << "2.0.1" << false;
        QTest::newRow("equal") << "3.2.1" << "3.2.1" << false;
        QTest::newRow("leading zeros") << "1.010" << "1.9" << true;
        QTest::newRow("letters") << "1.0b" << "1.0a" << true;
        // These parts have 21 digits, too many for a 64-bit integer, and differ in the last digit
        // alone. Converting them to a machine number would overflow or lose that digit.
        QTest::newRow("long numbers") << "1.123456789012345678901" << "1.123456789012345678900" << true;
    }

    void versions()
    {
        QFETCH(QString, version);
        QFETCH(QString, target);
        QFETCH(bool, greater);
        QCOMPARE(NDUtil::compareVersion(version, target), greater);
    }

    void smallHelpers()
    {
        // Reads two hexadecimal digits in either case: aF is 10 * 16 + 15 = 175. A character that
        // is no hexadecimal digit gives -1.
        QCOMPARE(NDUtil::stringToInt(QStringLiteral("0F")), 15);
        QCOMPARE(NDUtil::stringToInt(QStringLiteral("0f")), 15);
        QCOMPARE(NDUtil::stringToInt(QStringLiteral("aF")), 175);
        QCOMPARE(NDUtil::stringToInt(QStringLiteral("Af")), 175);
        QCOMPARE(NDUtil::stringToInt(QStringLiteral("g0")), -1);
        // ASCII letters count 1 and Chinese characters 2, so the sum is 2 * 1 + 2 * 2 = 6.
        QCOMPARE(NDUtil::wordsNumber(QStringLiteral("ab中文")), 6);
    }

    void forgetsTheLanguageCookie()
    {
        // The second cookie shows that getNewSession removes cookies by name and does not empty
        // the store.
        NDCookieStore::shared().setCookies({QNetworkCookie("language", "en"), QNetworkCookie("other", "1")},
                                           QUrl(QStringLiteral("https://box.nimbra.example/")));
        NDUtil::getNewSession();
        QVERIFY(NDCookieStore::shared().cookiesNamed(QStringLiteral("language")).isEmpty());
        QCOMPARE(NDCookieStore::shared().cookiesNamed(QStringLiteral("other")).size(), 1);
        // The store is shared by the whole process, so the leftover cookie would otherwise be seen
        // by tests that run later.
        NDCookieStore::shared().deleteCookiesNamed(QStringLiteral("other"));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
NIMBRA_TEST(TestNDUtilJson)
#include "tst_NDUtilJson.moc"
