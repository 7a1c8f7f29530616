/*
 * Exercises the trip between the user's XML configuration file and an NDConfigInfoModel in both
 * directions, including missing, hand-edited, broken and concurrently rewritten files. The tests
 * share one path on disk, NDConfig::configFilePath(), with a .bad copy beside it, so init() has to
 * clear both before a test runs. A test puts a file there by saving a model or writing raw bytes,
 * then loads it through getInfoFromXMLConfig() and compares the result. The expected template
 * values come from a small XML reader of the tests' own, so NDConfig's file reading is not checked
 * against itself.
 */
#include "NDConfig.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QTest>
#include <QXmlStreamReader>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates first, so no bytes of a longer earlier file remain after the new data. A failed
// QVERIFY leaves this helper, not the test that called it.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// The children of the root element, in document order, with their texts.
QList<QPair<QString, QString>> rootChildren(const QByteArray &xml)
{
    // The first readNextStartElement() enters the root and each later one moves to the next child.
    // readElementText() consumes the child up to its end tag, which keeps the loop on one level; a
    // nested element raises a reader error and ends it.
    QList<QPair<QString, QString>> result;
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    while (reader.readNextStartElement()) {
        // The name is copied before the text is read, because the reader's view of it does not
        // outlive the next read.
        const QString name = reader.name().toString();
        result << qMakePair(name, reader.readElementText());
    }
    return result;
}

// Builds the model a fresh user should get by passing the template's elements through
// NDConfig::setConfig() one at a time.
NDConfigInfoModel templateValues()
{
    NDConfigInfoModel model;
    for (const auto &[name, value] : rootChildren(readAll(NDUtil::pathForResource(QStringLiteral("NimbraConfig.xml")))))
        NDConfig::setConfig(name, value.isNull() ? QString(u""_qs) : value, model);
    // Set by hand because the default address does not come from the user's file or its template.
    model.setDefaultServerUrl(QStringLiteral("https://box.nimbra.example/v1"));
    return model;
}

} // namespace

class TestNDConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Without it, a file left by
    // one row would be read by the next, and an old .bad copy would upset the checks that none
    // exists.
    void init()
    {
        QFile::remove(NDConfig::configFilePath());
        QFile::remove(NDConfig::configFilePath() + QStringLiteral(".bad"));
    }

    void newUserGetsTheTemplate()
    {
        const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        QVERIFY(config);
        // Built after the read above, since that read is what creates the file.
        const QFileInfo file(NDConfig::configFilePath());
        QVERIFY(file.exists());
        // The mask 0x0077 covers the group and other bits, such as ReadGroup 0x0040 and ReadOther
        // 0x0004. The file can hold a proxy password, so nobody but its owner may have access.
        QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
        // Compared byte by byte: the template is copied as it stands, not parsed and written out
        // again.
        QCOMPARE(readAll(file.filePath()), readAll(NDUtil::pathForResource(QStringLiteral("NimbraConfig.xml"))));

        QCOMPARE(config->defaultServerUrl(), QStringLiteral("https://box.nimbra.example/v1"));
        QCOMPARE(config->serverHost(), QStringLiteral("1"));
        QCOMPARE(config->lang(), QStringLiteral("0"));
        QCOMPARE(config->threadCount(), 5);
        QCOMPARE(config->fileCount(), 1);
        QCOMPARE(config->deltaTime(), 300000);
        QVERIFY(config->autoStartTask());
        QVERIFY(!config->isShowStatus());
        QCOMPARE(config->enterprise_login_url(), QStringLiteral("oauth/login?id=nimbrabox-desktop&source=win"));
        QVERIFY(config->isAutoRun().isNull()); // written, never read back
        QCOMPARE(*config, templateValues());

        // The template holds what the defaults record gives, but the server address.
        NDConfigInfoModel defaults = *config;
        defaults.setDefaultConfigInfo();
        defaults.setServerHost(config->serverHost());
        QCOMPARE(defaults, *config);
    }

    void everyFieldRoundTrips()
    {
        NDConfigInfoModel model;
        // Mixes markup characters, both quotes, a CDATA end, non-Latin text and a literal "&amp;",
        // which must come back as these five characters and not as a single ampersand.
        const QString awkward = QStringLiteral("a&b<c>d'e\"f ]]> 中文 &amp;");
        int number = 11;
        const QMetaObject &meta = NDConfigInfoModel::staticMetaObject;
        // Walking the meta-object means that a property added to the model later is tested without
        // a change here.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            // Values differ between fields so that two swapped ones show up. Integers count up
            // from 11 and turn negative where the index divides by 3, strings end in their
            // property's name, and booleans alternate with the index.
            switch (property.metaType().id()) {
            case QMetaType::Bool: property.writeOnGadget(&model, i % 2 == 0); break;
            case QMetaType::Int: property.writeOnGadget(&model, number++ * (i % 3 == 0 ? -1 : 1)); break;
            default: property.writeOnGadget(&model, awkward + QString::fromLatin1(property.name()));
            }
        }
        QVERIFY(NDConfig::saveConfigInfo(model));
        QCOMPARE(QFileInfo(NDConfig::configFilePath()).permissions() & 0x0077, QFileDevice::Permissions());

        std::optional<NDConfigInfoModel> back = NDConfig::getInfoFromXMLConfig();
        QVERIFY(back);
        // Not read back: auto_run; the default address comes from default.xml.
        QVERIFY(back->isAutoRun().isNull());
        QCOMPARE(back->defaultServerUrl(), QStringLiteral("https://box.nimbra.example/v1"));
        // The two fields that do not survive the trip are copied over, so the comparison below can
        // cover the whole model at once.
        back->setIsAutoRun(model.isAutoRun());
        back->setDefaultServerUrl(model.defaultServerUrl());
        QCOMPARE(*back, model);

        // Booleans inverted the other way round too.
        model.setIsShowStatus(!model.isShowStatus());
        model.setExitAlarm(!model.exitAlarm());
        QVERIFY(NDConfig::saveConfigInfo(model));
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->isShowStatus(), model.isShowStatus());
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->exitAlarm(), model.exitAlarm());
    }

    void writesTheDocumentedElements()
    {
        NDConfigInfoModel model;
        model.setServerHost(QStringLiteral("https://h/v1"));
        model.setIsShowStatus(true);
        model.setBlockSize(256);
        model.setLang(QStringLiteral("2"));
        model.setIsAutoRun(QStringLiteral("0"));
        model.setProxyUser(QString(u""_qs));
        QVERIFY(NDConfig::saveConfigInfo(model));

        const QByteArray xml = readAll(NDConfig::configFilePath());
        // Pins the declaration, the root element and the two-space indent as exact bytes, which a
        // parsed comparison would miss.
        QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IxouhnPosp>\n  <"));
        const QList<QPair<QString, QString>> elements = rootChildren(xml);
        const QStringList expectedOrder{
            "auto_login_user", "server_host", "updata_url", "enterprise_login_url", "auto_run", "show_status",
            "thread_count", "block_size", "proxy_type", "proxy_server", "proxy_port", "proxy_user",
            "proxy_password", "user_experience", "write_log", "write_log_all", "auto_send_log", "sync_path",
            "delta_time", "language", "auto_start_task", "exit_alarm", "not_show_auto_start_task_hint",
            "not_show_exit_remind_unfinished_task", "proxyProtocolType", "fileCount"};
        QStringList names;
        for (const auto &element : elements)
            names << element.first;
        // Must pass before the lookups by index below: a mismatch ends the test here, so at(19)
        // cannot run past a shorter list.
        QCOMPARE(names, expectedOrder);
        QCOMPARE(elements.at(1).second, QStringLiteral("https://h/v1"));
        QCOMPARE(elements.at(4).second, QStringLiteral("0"));
        QCOMPARE(elements.at(5).second, QStringLiteral("1"));
        QCOMPARE(elements.at(7).second, QStringLiteral("256"));
        // Index 13 is user_experience, which this test never sets; an untouched flag is still
        // written, as 0.
        QCOMPARE(elements.at(13).second, QStringLiteral("0"));
        QCOMPARE(elements.at(19).second, QStringLiteral("2"));
        QVERIFY(xml.contains("<auto_login_user/>"));
        // Either spelling of an empty element is accepted, as XML gives both the same meaning.
        QVERIFY(xml.contains("<proxy_password></proxy_password>") || xml.contains("<proxy_password/>"));
    }

    void readsHandEditedValues_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        // Flags accept words as well as numbers, ignoring case and leading blanks, so " True" and
        // "007" both count as true.
        QTest::newRow("yes") << QByteArray("<show_status>yes</show_status>") << "isShowStatus" << QVariant(true);
        QTest::newRow("true") << QByteArray("<show_status> True</show_status>") << "isShowStatus" << QVariant(true);
        QTest::newRow("007") << QByteArray("<show_status>007</show_status>") << "isShowStatus" << QVariant(true);
        QTest::newRow("no") << QByteArray("<show_status>no</show_status>") << "isShowStatus" << QVariant(false);
        QTest::newRow("false") << QByteArray("<show_status>false</show_status>") << "isShowStatus" << QVariant(false);
        // Numbers take the leading digits and drop the rest: "8 threads" gives 8, and "abc", with
        // no digits, gives 0.
        QTest::newRow("8 threads") << QByteArray("<thread_count>8 threads</thread_count>") << "threadCount" << QVariant(8);
        QTest::newRow("abc") << QByteArray("<thread_count>abc</thread_count>") << "threadCount" << QVariant(0);
        QTest::newRow("negative") << QByteArray("<thread_count> -3</thread_count>") << "threadCount" << QVariant(-3);
        // 99999999999 exceeds INT_MAX, 2147483647, and is held at that limit instead of wrapping
        // round.
        QTest::newRow("huge") << QByteArray("<thread_count>99999999999</thread_count>") << "threadCount" << QVariant(INT_MAX);
        QTest::newRow("empty host") << QByteArray("<server_host/>") << "serverHost" << QVariant(QString(u""_qs));
        QTest::newRow("later wins") << QByteArray("<language>1</language><language>2</language>") << "lang" << QVariant(QStringLiteral("2"));
        // Element names must match exactly, so "Language" is ignored and lang keeps its null
        // string.
        QTest::newRow("case-sensitive") << QByteArray("<Language>2</Language>") << "lang" << QVariant(QString());
        QTest::newRow("entities") << QByteArray("<proxy_user>a&amp;b&lt;&#x4E2D;</proxy_user>") << "proxyUser" << QVariant(QStringLiteral("a&b<中"));
    }

    void readsHandEditedValues()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        // Any root element name is read; only its children count.
        writeAll(NDConfig::configFilePath(), "<?xml version=\"1.0\"?><OtherRoot>" + element + "</OtherRoot>");
        const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        QVERIFY(config);
        // Reads the field by its property name. A misspelt name in a row gives index -1 and an
        // invalid QVariant, which fails the comparison instead of passing unnoticed.
        const QVariant read = NDConfigInfoModel::staticMetaObject
                                  .property(NDConfigInfoModel::staticMetaObject.indexOfProperty(property.toLatin1()))
                                  .readOnGadget(&*config);
        QCOMPARE(read, value);
        // QString equality treats null and empty as equal, so whether the element was absent or
        // present needs a check of its own.
        if (value.typeId() == QMetaType::QString)
            QCOMPARE(read.toString().isNull(), value.toString().isNull());
        // The default address stays the bundle's whatever the user file says.
        QCOMPARE(config->defaultServerUrl(), QStringLiteral("https://box.nimbra.example/v1"));
        // A file without server_host falls back to the default address; the row that sets the
        // element itself is left out.
        if (property != QLatin1String("serverHost"))
            QCOMPARE(config->serverHost(), QStringLiteral("https://box.nimbra.example/v1"));
    }

    void anEditInPlaceIsReadAgain()
    {
        // Same size, same second: only the nanoseconds of the time tell the two apart.
        const QString path = NDConfig::configFilePath();
        writeAll(path, "<?xml version=\"1.0\"?><IxouhnPosp><language>1</language></IxouhnPosp>");
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->lang(), QStringLiteral("1"));
        // The repeated read must give the same value before the file changes, whether or not the
        // first result was kept.
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->lang(), QStringLiteral("1"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray text = file.readAll();
        // "<language>" is 10 characters long, so the offset lands on the digit. Overwriting that
        // one byte leaves the file size as it was.
        QVERIFY(file.seek(text.indexOf("<language>1") + 10));
        file.write("2");
        // Closing flushes the new digit to disk before the next read looks at the file.
        file.close();
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->lang(), QStringLiteral("2"));
    }

    void brokenFileGoesAside()
    {
        // The text stops inside <language>, after a complete server_host. The result must still
        // equal the template, so values read before the error may not leak into it.
        const QByteArray broken = "<IxouhnPosp><server_host>https://mine/v1</server_host><language>2";
        writeAll(NDConfig::configFilePath(), broken);
        const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        QVERIFY(config);
        QCOMPARE(*config, templateValues());
        QCOMPARE(readAll(NDConfig::configFilePath() + QStringLiteral(".bad")), broken);
        QCOMPARE(readAll(NDConfig::configFilePath()),
                 readAll(NDUtil::pathForResource(QStringLiteral("NimbraConfig.xml"))));

        // Once aside, the next read finds a sound file and leaves the copy alone.
        QCOMPARE(*NDConfig::getInfoFromXMLConfig(), templateValues());
        QCOMPARE(readAll(NDConfig::configFilePath() + QStringLiteral(".bad")), broken);
    }

    void controlCharactersNeverBreakTheFile()
    {
        NDConfigInfoModel model = *NDConfig::getInfoFromXMLConfig();
        // XML 1.0 forbids U+0001 but allows the tab, so the saved name loses the first and keeps
        // the second: "ab\tc".
        model.setProxyUser(QStringLiteral("a") + QChar(1) + QStringLiteral("b\tc"));
        QVERIFY(NDConfig::saveConfigInfo(model));
        const std::optional<NDConfigInfoModel> back = NDConfig::getInfoFromXMLConfig();
        QCOMPARE(back->proxyUser(), QStringLiteral("ab\tc"));
        QVERIFY(!QFile::exists(NDConfig::configFilePath() + QStringLiteral(".bad")));
    }

    void saveBesideConcurrentReaders()
    {
        NDConfigInfoModel first = *NDConfig::getInfoFromXMLConfig();
        first.setServerHost(QStringLiteral("https://first/v1"));
        NDConfigInfoModel second = first;
        second.setServerHost(QStringLiteral("https://second/v1"));
        // The 4000 extra characters give the two versions clearly different lengths, so a
        // half-written or mixed file would be likely to show.
        second.setSyncPath(QStringLiteral("x").repeated(4000));
        // Saved before the readers start, so that from their first read on just the two hosts
        // below are valid.
        QVERIFY(NDConfig::saveConfigInfo(first));

        std::atomic<bool> done = false;
        std::atomic<int> failures = 0;
        std::atomic<int> reads = 0;
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            // Readers only count in atomics; the Qt Test checks stay on the main thread, after the
            // join.
            readers.emplace_back([&] {
                while (!done) {
                    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
                    const QString host = config ? config->serverHost() : QString();
                    if (host != QLatin1String("https://first/v1") && host != QLatin1String("https://second/v1"))
                        ++failures;
                    ++reads;
                }
            });
        }
        for (int i = 0; i < 200; ++i)
            QVERIFY(NDConfig::saveConfigInfo(i % 2 ? first : second));
        // Saving may finish before the readers have done much, so they are kept going until 200
        // reads are counted.
        while (reads < 200)
            std::this_thread::yield();
        done = true;
        // The threads use the local variables by reference and must end before these go out of
        // scope.
        for (std::thread &reader : readers)
            reader.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY(!QFile::exists(NDConfig::configFilePath() + QStringLiteral(".bad")));
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a source file, not in
// a header.
NIMBRA_TEST(TestNDConfig)
#include "tst_NDConfig.moc"
