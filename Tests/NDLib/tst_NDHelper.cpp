/*
 * Checks the helpers that read loosely typed dictionaries, turn XML and property lists into Qt
 * containers and back, and edit lists and dictionaries in place. The getter and XML tests run from
 * tables; the property-list tests make round trips, and also assemble binary files byte by byte to
 * reach shapes the writer would not produce. Input that cannot be used is expected to come back as
 * a default or an empty optional, not as a crash or endless work.
 */
#include "NDArrayHelper.h"
#include "NDDictionaryHelper.h"
#include "TestRegistry.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

namespace {

// Marks the table row whose key is absent from the dictionary.
const QVariant Missing = QVariant::fromValue(QStringLiteral("\x01missing"));

// Gives a value one fixed spelling for comparison. JSON objects are written with their keys
// sorted, so the expected texts list "_name" and "_text" before the children, whatever the order
// in the XML.
QString json(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

} // namespace

class TestNDHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The text-to-number rule as every typed getter applies it. Defaults: true,
    // 7, 7.5, "dflt"; a default in the expected column shows the default won.
    void typedGetters_data()
    {
        // One incoming value is set against the result of each kind of getter, so that a change to
        // the shared rule shows up in all columns.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<QString>("asString");

        QTest::newRow("YES") << QVariant("YES") << true << 1 << 1.0 << "YES";
        QTest::newRow("True") << QVariant("True") << true << 1 << 1.0 << "True";
        QTest::newRow("1") << QVariant("1") << true << 1 << 1.0 << "1";
        QTest::newRow("no") << QVariant("no") << false << 0 << 0.0 << "no";
        QTest::newRow("0") << QVariant("0") << false << 0 << 0.0 << "0";
        // The word counts as zero for numbers and flags, while the text getter hands it back
        // unchanged. A real null, further down, yields the defaults instead.
        QTest::newRow("\"null\" text") << QVariant("null") << false << 0 << 0.0 << "null";
        QTest::newRow("3.9") << QVariant("3.9") << true << 3 << 3.9 << "3.9";
        // Fractions are cut towards zero, so -3.9 gives -3 and not -4.
        QTest::newRow("-3.9") << QVariant("-3.9") << true << -3 << -3.9 << "-3.9";
        QTest::newRow("abc") << QVariant("abc") << false << 0 << 0.0 << "abc";
        QTest::newRow("12kb") << QVariant("12kb") << true << 12 << 12.0 << "12kb";
        QTest::newRow("a list") << QVariant(QVariantList{1}) << true << 7 << 7.5 << "dflt";
        QTest::newRow("missing") << Missing << true << 7 << 7.5 << "dflt";
        QTest::newRow("null") << QVariant::fromValue(nullptr) << true << 7 << 7.5 << "dflt";
        QTest::newRow("number 5") << QVariant(5) << true << 5 << 5.0 << "5";
        QTest::newRow("number 2.5") << QVariant(2.5) << true << 2 << 2.5 << "2.5";
        QTest::newRow("number 0") << QVariant(0) << false << 0 << 0.0 << "0";
        QTest::newRow("JSON false") << QVariant(false) << false << 0 << 0.0 << "0";
    }

    void typedGetters()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, asBool);
        QFETCH(int, asInt);
        QFETCH(double, asDouble);
        QFETCH(QString, asString);

        QVariantMap dict;
        // The marker row leaves the key out altogether, which is a different case from the "null"
        // row, where the key is there and holds a null.
        if (value != Missing)
            dict.insert("k", value);
        QCOMPARE(nd_boolValueForKey(dict, "k", true), asBool);
        QCOMPARE(nd_intValueForKey(dict, "k", 7), asInt);
        QCOMPARE(nd_longlongValueForKey(dict, "k", 7), asInt);
        // Widening to qint64 first keeps the sign, so -3 is expected as 18446744073709551613, the
        // same 64 bits read without a sign.
        QCOMPARE(nd_unsignedIntegerValueForKey(dict, "k", 7), quint64(qint64(asInt)));
        QCOMPARE(nd_doubleValueForKey(dict, "k", 7.5), asDouble);
        QCOMPARE(nd_stringValueForKey(dict, "k", "dflt"), asString);
        // A null key is a missing key.
        QCOMPARE(nd_intValueForKey(dict, QString(), 7), 7);
    }

    void numberAndObjectGetters()
    {
        const QVariantMap dict{{"t", "yes"}, {"n", "null"}, {"i", "42"}, {"f", "1.25"},
                               {"z", QVariant::fromValue(nullptr)}, {"l", QVariantList{1}}};
        // The type of the result follows the text: a word for true gives a bool, whole digits a
        // 64-bit integer, and a fraction a double. The text "null" gives an empty value rather
        // than the default 9, which is reserved for things that are no number, such as the list.
        QCOMPARE(nd_numberValueForKey(dict, "t", 9), QVariant(true));
        QCOMPARE(nd_numberValueForKey(dict, "n", 9), QVariant());
        QCOMPARE(nd_numberValueForKey(dict, "i", 9), QVariant(qlonglong(42)));
        QCOMPARE(nd_numberValueForKey(dict, "f", 9), QVariant(1.25));
        QCOMPARE(nd_numberValueForKey(dict, "l", 9), QVariant(9));
        QCOMPARE(nd_arrayValueForKey(dict, "l"), QVariant(QVariantList{1}));
        QCOMPARE(nd_arrayValueForKey(dict, "z"), QVariant());
        QCOMPARE(nd_dictionaryValueForKey(dict, "t"), QVariant("yes")); // no type check
        // 300 does not fit in eight bits; 300 - 256 leaves 44.
        QCOMPARE(nd_charValueForKey({{"c", 300}}, "c", 0), std::int8_t(44)); // the platform's wrap-around
    }

    void xmlToDictionary_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("expected");

        // Shows the basic rules. The root's name goes under "_name", a repeated child becomes a
        // list, and attributes sit beside children as ordinary keys. A child with text alone
        // shrinks to that text, but one with attributes keeps its text under "_text". An empty
        // element is an empty dictionary.
        QTest::newRow("children, attributes, empty element")
            << "<a><b>1</b><b>2</b><c x=\"7\">t</c><d/></a>"
            << R"({"_name":"a","b":["1","2"],"c":{"_text":"t","x":"7"},"d":{}})";
        // The root does not shrink to its text, since it also has to carry its name.
        QTest::newRow("only text") << "<a>t</a>" << R"({"_name":"a","_text":"t"})";
        // Pieces of text separated by a child stay separate and form a list, in the order they
        // appear.
        QTest::newRow("text around a child") << "<a>x<b/>y</a>" << R"({"_name":"a","_text":["x","y"],"b":{}})";
        QTest::newRow("split text joined")
            << "<a><b>x<c/>y</b></a>" << R"({"_name":"a","b":{"_text":["x","y"],"c":{}}})";
        // White space between elements is dropped and text is trimmed at both ends. CDATA, plain
        // text and entities inside one element join into a single text, and the "<i>" in the CDATA
        // is not taken for a tag.
        QTest::newRow("CDATA, entities, trimming")
            << "<a>\n  <b> <![CDATA[<i>]]> &amp; &#x263A; </b>\n</a>"
            << QString::fromUtf8(R"({"_name":"a","b":"<i> & ☺"})");
        // Members of one list can differ in shape: two are dictionaries because of their
        // attributes, the third is bare text.
        QTest::newRow("repeated nested")
            << "<r><e n=\"1\"><v>p</v></e><e n=\"2\"/><e>q</e></r>"
            << R"({"_name":"r","e":[{"n":"1","v":"p"},{"n":"2"},"q"]})";
        QTest::newRow("prefixed names kept")
            << "<p:a xmlns:p=\"urn:x\" p:k=\"v\"><p:b>1</p:b></p:a>"
            << R"({"_name":"p:a","p:b":"1","p:k":"v"})";
        // The finished "b" is kept and the unclosed "c" appears empty, so a broken document still
        // yields a result.
        QTest::newRow("malformed: what was built") << "<a><b>1</b><c>" << R"({"_name":"a","b":"1","c":{}})";
        // The wrong end tag stops the reading before "b" is complete, so its text does not appear
        // and it stays an empty dictionary.
        QTest::newRow("mismatched end tag") << "<a><b>1</c></a>" << R"({"_name":"a","b":{}})";
        // The entity points at a local file. The result has no "_text", which shows that nothing
        // was read from there.
        QTest::newRow("no external entity")
            << "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>"
            << R"({"_name":"a"})";
    }

    void xmlToDictionary()
    {
        QFETCH(QString, xml);
        QFETCH(QString, expected);
        const std::optional<QVariantMap> fromText = nd_dictionaryWithXML(xml);
        QVERIFY(fromText);
        QCOMPARE(json(*fromText), expected);
        // The same document as UTF-8 bytes has to give the same result as the text.
        QCOMPARE(nd_dictionaryWithXML(xml.toUtf8()), fromText);
    }

    void xmlWithoutElement()
    {
        // With no element there is nothing to build on, so the result is empty; this differs from
        // a malformed document, which returns the part read so far.
        QCOMPARE(nd_dictionaryWithXML(QString()), std::nullopt);
        QCOMPARE(nd_dictionaryWithXML(QString("just text")), std::nullopt);
        QCOMPARE(nd_dictionaryWithXML(QVariant(42)), std::nullopt);
    }

    void propertyListRoundTrips()
    {
        QVariantList many;
        for (int i = 0; i < 300; ++i) // beyond one-byte references and short lengths
            many.append(i % 2 ? QVariant(QString("item %1").arg(i)) : QVariant(i * 1000));
        // The values probe the edges of the formats: text beyond ASCII, flags that must not come
        // back as numbers, integers below zero, above 32 bits and above the signed 64-bit range, a
        // fraction with no exact binary form, and empty containers. The bytes start with a zero,
        // so their length is given explicitly.
        const QVariantMap dict{
            {"text", QString::fromUtf8("Grüße ☺")}, {"ascii", "a long enough ascii text to need a length"},
            {"empty", ""}, {"yes", true}, {"no", false},
            {"negative", qlonglong(-5)}, {"big", qlonglong(1) << 40}, {"huge", qulonglong(18446744073709551615ull)},
            {"real", 0.1}, {"bytes", QByteArray("\x00\x01\xff", 3)},
            {"date", QDateTime(QDate(2020, 2, 29), QTime(12, 30, 15), Qt::UTC)},
            {"nested", QVariantMap{{"list", many}, {"none", QVariantMap()}}}};

        const std::optional<QByteArray> binary = nd_plistData(dict);
        // Binary property lists start with this marker, which shows that the data helper writes
        // the binary form; the string helper below writes XML.
        QVERIFY(binary && binary->startsWith("bplist00"));
        QCOMPARE(nd_dictionaryWithPlistData(*binary), dict);

        const std::optional<QString> xml = nd_plistString(dict);
        QVERIFY(xml && xml->contains("<plist version=\"1.0\">"));
        QCOMPARE(nd_dictionaryWithPlistString(*xml), dict);

        QCOMPARE(nd_arrayWithPlistData(nd_plistData(many).value()), many);
        QCOMPARE(nd_arrayWithPlistString(nd_plistString(many).value()), many);
    }

    void propertyListRefusals()
    {
        const QByteArray binary = nd_plistData(QVariantMap{{"k", "v"}}).value();
        QCOMPARE(nd_arrayWithPlistData(binary), std::nullopt);                  // top level is not a list
        // The format keeps its trailer in the last 32 bytes, so losing a single byte misplaces all
        // the fields in it.
        QCOMPARE(nd_dictionaryWithPlistData(binary.left(binary.size() - 1)), std::nullopt); // truncated
        QCOMPARE(nd_dictionaryWithPlistData("not a property list"), std::nullopt);
        QCOMPARE(nd_dictionaryWithPlistData(QByteArray()), std::nullopt);
        QCOMPARE(nd_dictionaryWithPlistString(QString()), std::nullopt);
        // A JSON null has no property-list form.
        QCOMPARE(nd_plistData(QVariantMap{{"k", QVariant::fromValue(nullptr)}}), std::nullopt);
        QCOMPARE(nd_plistString(QVariantList{QVariant::fromValue(nullptr)}), std::nullopt);

        // A binary list that contains itself must not recurse forever.
        QByteArray loop("bplist00");
        // A1 marks an array of one member and 00 is the reference to that member, object 0, which
        // is the array itself. With the 8-byte header these two bytes end at 10, where the offset
        // table begins.
        loop.append(char(0xA1)).append(char(0x00));                  // object 0: [object 0]
        // The table's single entry: object 0 starts at byte 8, right after the header.
        loop.append(char(0x08));                                       // offset table
        // The trailer begins with six zero bytes, then the size of an offset and of a reference,
        // one byte each. Three 8-byte big-endian numbers follow: object count, top object and
        // table position.
        loop.append(QByteArray(6, 0)).append(char(1)).append(char(1));
        loop.append(QByteArray(7, 0)).append(char(1));                 // one object
        loop.append(QByteArray(8, 0));                                 // top object 0
        loop.append(QByteArray(7, 0)).append(char(10));                // table at 10
        QCOMPARE(nd_arrayWithPlistData(loop), std::nullopt);
    }

    // One 1 KiB data object referenced 20,000 times from an array: a 21 KB
    // file that would decode to 20 MB of copies is refused.
    void propertyListRepeatedReferencesAreBounded()
    {
        constexpr int references = 20000;
        QByteArray list("bplist00");
        // 4F is data whose length follows as an integer, 11 announces a two-byte integer, and 0400
        // is 1024.
        list.append(char(0x4F)).append(char(0x11)).append(char(0x04)).append(char(0x00)); // object 0: 1024 bytes
        list.append(QByteArray(1024, 'd'));
        const int arrayAt = int(list.size());
        // AF is the same scheme for an array. 20000 is 0x4E20, so the two count bytes are 4E and
        // 20.
        list.append(char(0xAF)).append(char(0x11)).append(char(references >> 8)).append(char(references & 0xFF));
        list.append(QByteArray(references, 0));                       // object 1: [object 0] * 20000
        const int tableAt = int(list.size());
        // Two offsets of two bytes, high byte first: object 0 at 8, and the array at 8 + 4 + 1024
        // = 1036, written as 04 0C.
        list.append(char(0)).append(char(8)).append(char(arrayAt >> 8)).append(char(arrayAt & 0xFF));
        list.append(QByteArray(6, 0)).append(char(2)).append(char(1)); // 2-byte offsets, 1-byte references
        list.append(QByteArray(7, 0)).append(char(2));                 // two objects
        list.append(QByteArray(7, 0)).append(char(1));                 // top object 1
        // The table starts at 1036 + 4 + 20000 = 21040, so the last two bytes of the 8-byte
        // position are enough to hold it.
        list.append(QByteArray(6, 0)).append(char(tableAt >> 8)).append(char(tableAt & 0xFF));
        QCOMPARE(nd_arrayWithPlistData(list), std::nullopt);

        // The same with a few references decodes, every member the one object.
        list[arrayAt + 2] = char(0);
        // Together with the line above this sets the count to 4.
        list[arrayAt + 3] = char(4);
        // Four bytes of array header and four references of one byte each put the table at 1036 +
        // 8 = 1044.
        const int fewTableAt = arrayAt + 4 + 4;
        // Keeps the first four references, then joins on the old offset table and trailer. Both
        // objects stay where they were, so their offsets still hold; only the table's own position
        // has to be patched, in the last two bytes.
        QByteArray few = list.left(arrayAt + 4 + 4) + list.mid(tableAt);
        few[few.size() - 2] = char(fewTableAt >> 8);
        few[few.size() - 1] = char(fewTableAt & 0xFF);
        const std::optional<QVariantList> members = nd_arrayWithPlistData(few);
        QVERIFY(members);
        QCOMPARE(members->size(), 4);
        QCOMPARE(members->last().toByteArray(), QByteArray(1024, 'd'));
    }

    void dictionaryHelpers()
    {
        QVariantMap dict{{"b", 2}, {"A", 1}, {"c", QVariant::fromValue(nullptr)}};
        QCOMPARE(nd_allKeysSorted(dict), QStringList({"A", "b", "c"}));
        // The value of "c" is a null, so the comparison stops at the first two.
        QCOMPARE(nd_allValuesSortedByKeys(dict).mid(0, 2), QVariantList({1, 2}));
        // A key that holds a null still counts as present, while a null key does not.
        QVERIFY(nd_containsObjectForKey(dict, "c"));
        QVERIFY(!nd_containsObjectForKey(dict, QString()));
        QCOMPARE(nd_entriesForKeys(dict, {"A", "x"}), QVariantMap({{"A", 1}}));

        // Popping returns the entries and removes them; the unknown "x" is skipped. A second pop
        // of "b" gives an empty value, and in the end only "c" is left.
        QCOMPARE(nd_popEntriesForKeys(dict, {"A", "x"}), QVariantMap({{"A", 1}}));
        QCOMPARE(nd_popObjectForKey(dict, "b"), QVariant(2));
        QCOMPARE(nd_popObjectForKey(dict, "b"), QVariant());
        QCOMPARE(dict.keys(), QStringList({"c"}));
    }

    void listHelpers()
    {
        QStringList list{"a", "b"};
        // The list is changed in place and its new size returned.
        QCOMPARE(nd_insertObjects(list, {"x", "y"}, 1), 4u);
        QCOMPARE(list, QStringList({"a", "x", "y", "b"}));
        // The list has four members, so 5 lies past the end position; the size returned stays 4.
        QCOMPARE(nd_insertObjects(list, {"z"}, 5), 4u); // beyond the end: nothing
        QCOMPARE(nd_preappendObjects(list, {"0"}), 5u);
        QCOMPARE(nd_popFirstObject(list), std::optional<QString>("0"));
        QCOMPARE(nd_popLastObject(list), std::optional<QString>("b"));

        QStringList empty;
        QCOMPARE(nd_popFirstObject(empty), std::nullopt);
        // Removing from an empty list does nothing, whereas calling QList's own removeFirst on one
        // is not allowed.
        nd_removeFirstObject(empty);
        nd_removeLastObject(empty);
        QVERIFY(empty.isEmpty());
        QCOMPARE(nd_randomObject(empty), std::nullopt);

        QList<int> numbers{1, 2, 3};
        nd_reverse(numbers);
        QCOMPARE(numbers, QList<int>({3, 2, 1}));
        QList<int> single{1};
        nd_reverse(single);
        QCOMPARE(single, QList<int>({1}));

        // The order after shuffling is random and could even be the old one, so the test checks
        // only that sorting brings back the same members.
        QList<int> shuffled{1, 2, 3, 4, 5, 6, 7, 8};
        nd_shuffle(shuffled);
        std::sort(shuffled.begin(), shuffled.end());
        QCOMPARE(shuffled, QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));

        QVariantList variants{1};
        QCOMPARE(nd_appendObject(variants, QVariant()), 1u); // no object: not appended
        QCOMPARE(nd_preappendObject(variants, QVariant(0)), 2u);
        // The list is now 0, 1, so index 2 is just past the end.
        QCOMPARE(nd_objectOrNilAtIndex(variants, 2), std::nullopt);
        QCOMPARE(nd_objectOrNilAtIndex(variants, 1), std::optional<QVariant>(1));

        // The block receives the index as well as the value: 5 is odd but stays because it is at
        // index 0, and 7 is dropped.
        const QList<int> filtered = nd_filterdArrayUsingPercolator<int>(
            {5, 6, 7, 8}, [](const int &value, qsizetype index) { return index == 0 || value % 2 == 0; });
        QCOMPARE(filtered, QList<int>({5, 6, 8}));
    }
};

NIMBRA_TEST(TestNDHelper)
#include "tst_NDHelper.moc"
