/*
 * Checks how a model object fills its fields from a server-style dictionary, describes itself as
 * text, and survives being archived and restored. Two small records supply the field kinds: their
 * attribute maps pair property names with dictionary keys, and the base class reaches the fields
 * through Qt's property system. The tests fill a record with setAttributes and then look at its
 * members, its properties or its description. Several records start with stale values, so that a
 * cleared field can be told from one that was never touched.
 */
#include "NDBaseModelObject.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <thread>

namespace {

// A record shaped like the server's error answer, plus one field of each
// kind the base converts differently.
class ErrorRecord : public NDBaseModelObject
{
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString code MEMBER code)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString requestId MEMBER requestId)
    Q_PROPERTY(QVariant payload MEMBER payload)
    Q_PROPERTY(qint64 size MEMBER size)
    Q_PROPERTY(bool isDir MEMBER isDir)

public:
    // The texts start out null, which the tests treat as "no value" and keep apart from an empty
    // text.
    QString type, code, message, requestId;
    QVariant payload;
    // Plain numbers and flags have no null state, so they need a starting value; the conversion
    // tests expect a null integer to end as 0.
    qint64 size = 0;
    bool isDir = false;

    AttributeMap attributeMapDictionary() const override
    {
        // Each pair is property name, then dictionary key, so requestId is filled from
        // "request_id". The last pair names a property that does not exist: the base has to pass
        // over it both when filling and when describing. The order of the pairs matters, since the
        // description follows it.
        return {{"type", "type"}, {"code", "code"}, {"message", "message"}, {"requestId", "request_id"},
                {"payload", "payload"}, {"size", "size"}, {"isDir", "is_dir"},
                {"notAField", "not_a_field"}};
    }
};

// Accessor-style properties, a name with a leading underscore, a custom text.
class LoginRecord : public NDBaseModelObject
{
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString _id READ _id WRITE set_id)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString pass MEMBER m_pass)
    Q_PROPERTY(QString guid MEMBER m_guid)

public:
    QString _id() const { return m_id; }
    // The name has to match the setter name derived for "_id", which describesInMapOrder checks.
    void set_id(const QString &value) { m_id = value; }
    QString name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }

    // Returned by customDescription; while it is empty, the description carries no extra part.
    QString custom;

    AttributeMap attributeMapDictionary() const override
    {
        return {{"_id", "id"}, {"name", "name"}, {"pass", "pass"}, {"guid", "guid"}};
    }
    QString customDescription() const override { return custom; }

private:
    QString m_id, m_name, m_pass, m_guid;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table whose rows are handed one by one to the slot of the same name.
class TestNDBaseModelObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fillsCompletelyOnAWorkerThread()
    {
        // One answer covers several cases: a number for a text field, a null, digits in a text for
        // an integer field, a flag, and no "request_id" at all.
        const QJsonObject answer = QJsonDocument::fromJson(
            R"({"type": "error", "code": 404, "message": null, "size": "4096", "is_dir": true})").object();
        ErrorRecord record;
        record.message = "";       // an empty text must give way to "no value" too
        record.requestId = "stale";
        record.size = 1;

        ErrorRecord seen;
        // Both records are captured by reference, and this thread keeps away from them until join
        // returns. The copy is taken on the worker, so filling that was put off to an event loop
        // would show up as old values in it.
        std::thread worker([&] {
            record.setAttributes(QVariant(answer));
            seen = record; // read right after the call, before any event loop runs
        });
        worker.join();

        QCOMPARE(seen.type, QString("error"));
        QCOMPARE(seen.code, QString("404"));
        QVERIFY(seen.message.isNull());   // JSON null clears
        QVERIFY(seen.requestId.isNull()); // missing key clears
        QCOMPARE(seen.size, 4096);
        QCOMPARE(seen.isDir, true);

        // Anything that is not a dictionary leaves the record as it is.
        seen.setAttributes(QVariant(QStringLiteral("not a dictionary")));
        QCOMPARE(seen.type, QString("error"));
    }

    void convertsValuesByFieldKind_data()
    {
        // A row gives the dictionary key, the incoming value, the property to read back and the
        // value expected there. Key and property differ only for "is_dir" and isDir.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        const QVariantList list{1, "two"};
        const QVariantMap map{{"k", "v"}};
        QTest::newRow("integer as text") << "code" << QVariant(42) << "code" << QVariant("42");
        QTest::newRow("whole double as text") << "code" << QVariant(42.0) << "code" << QVariant("42");
        QTest::newRow("fraction as text") << "code" << QVariant(1.5) << "code" << QVariant("1.5");
        QTest::newRow("true as 1") << "code" << QVariant(true) << "code" << QVariant("1");
        QTest::newRow("false as 0") << "code" << QVariant(false) << "code" << QVariant("0");
        QTest::newRow("text unchanged") << "code" << QVariant("E42") << "code" << QVariant("E42");
        QTest::newRow("empty text kept") << "code" << QVariant("") << "code" << QVariant("");
        // The expected value is a null text here but an empty, non-null one in the row above; the
        // test tells them apart with a separate isNull check.
        QTest::newRow("list into text: no value") << "code" << QVariant(list) << "code" << QVariant(QString());
        QTest::newRow("list unchanged") << "payload" << QVariant(list) << "payload" << QVariant(list);
        QTest::newRow("dictionary unchanged") << "payload" << QVariant(map) << "payload" << QVariant(map);
        QTest::newRow("number into variant as text") << "payload" << QVariant(7) << "payload" << QVariant("7");
        QTest::newRow("null into variant") << "payload" << QVariant::fromValue(nullptr) << "payload" << QVariant();
        // Reading stops at the first character that is not part of the number, so "12kb" gives 12.
        QTest::newRow("integer text") << "size" << QVariant("12kb") << "size" << QVariant(qint64(12));
        // This is 2^53 + 1, which a double cannot hold. A conversion by way of double would end in
        // ...992 instead of ...993.
        QTest::newRow("large integer") << "size" << QVariant(qint64(9007199254740993)) << "size"
                                       << QVariant(qint64(9007199254740993));
        QTest::newRow("fraction truncated") << "size" << QVariant(3.9) << "size" << QVariant(qint64(3));
        QTest::newRow("null integer") << "size" << QVariant::fromValue(nullptr) << "size" << QVariant(qint64(0));
        QTest::newRow("YES flag") << "is_dir" << QVariant("YES") << "isDir" << QVariant(true);
        QTest::newRow("0 flag") << "is_dir" << QVariant("0") << "isDir" << QVariant(false);
    }

    void convertsValuesByFieldKind()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);

        ErrorRecord record;
        // Values other than the defaults, so that the rows expecting 0 and false prove that the
        // field was written.
        record.size = 99;
        record.isDir = true;
        record.setAttributes(QVariantMap{{key, value}, {"not_a_field", "ignored"}});
        const QMetaObject &meta = ErrorRecord::staticMetaObject;
        // Reads by property name through the meta-object, so one test body can serve fields of
        // different types. A gadget is not a QObject, hence readOnGadget with a plain pointer.
        const QVariant actual = meta.property(meta.indexOfProperty(field.toUtf8())).readOnGadget(&record);
        QCOMPARE(actual, expected);
        // QString compares a null text equal to an empty one, so the comparison above cannot see
        // the difference that matters for "code".
        if (field == u"code")
            QCOMPARE(record.code.isNull(), expected.toString().isNull());
    }

    void describesInMapOrder()
    {
        LoginRecord user;
        user.setName("a");
        // The fields follow the order of the attribute map, not the alphabet: name comes before
        // guid. Texts that were never set print as nil.
        QCOMPARE(user.description(), QString("LoginRecord:{ [_id=nil]  [name=a]  [pass=nil]  [guid=nil] }"));
        user.custom = "extra";
        QCOMPARE(user.description(),
                 QString("LoginRecord:{ [_id=nil]  [name=a]  [pass=nil]  [guid=nil] ,extra}"));

        ErrorRecord error;
        // The list is printed as compact JSON and the flag as 1. The map's notAField entry leaves
        // no trace in the text.
        error.setAttributes(QVariantMap{{"payload", QVariantList{1, "x"}}, {"size", 5}, {"is_dir", true}});
        QCOMPARE(error.description(),
                 QString("ErrorRecord:{ [type=nil]  [code=nil]  [message=nil]  [requestId=nil] "
                         " [payload=[1,\"x\"]]  [size=5]  [isDir=1] }"));

        // The first letter is raised and "set" put in front. An underscore has no upper case, so
        // "_id" becomes "set_id".
        QCOMPARE(NDBaseModelObject::getSetterSelWithAttibuteName("requestId"), QByteArray("setRequestId"));
        QCOMPARE(NDBaseModelObject::getSetterSelWithAttibuteName("_id"), QByteArray("set_id"));
    }

    void archivesAndRestores()
    {
        ErrorRecord record;
        // 404 is turned into text on the way in, so the archive holds "404" and not a number.
        record.setAttributes(QVariantMap{{"type", "error"}, {"code", 404}, {"payload", QVariantMap{{"a", 1}}},
                                         {"size", qint64(123456789012)}, {"is_dir", true}});
        const QVariantMap coder = record.encodeWithCoder();
        QVERIFY(!coder.contains("message")); // fields without a value are not written
        QCOMPARE(coder.value("code"), QVariant("404"));

        ErrorRecord restored;
        // The archive has no entry for message, so restoring has to clear the old text rather than
        // leave it.
        restored.message = "stale";
        QVERIFY(restored.initWithArchivedData(record.getArchivedData()));
        // One comparison of descriptions covers all the mapped fields, including the nested
        // payload and a size beyond 32 bits.
        QCOMPARE(restored.description(), record.description());
        QVERIFY(restored.message.isNull());

        // Data that cannot be read is reported as false and leaves the fields as they were, so
        // type still holds the restored text.
        QVERIFY(!restored.initWithArchivedData("not an archive"));
        QCOMPARE(restored.type, QString("error"));
    }
};

NIMBRA_TEST(TestNDBaseModelObject)
#include "tst_NDBaseModelObject.moc"
