/*
 * Checks process-wide settings through their public accessors. The engine limits are tested twice:
 * on the shared instance, which takes them from a property list, and on instances built from
 * hand-made maps, so that parsing and fallbacks can be driven row by row. The proxy and style
 * tests write to shared objects and read them back, so what those objects held before a test
 * matters.
 */
#include "EngineConfig.h"
#include "KRProxySetting.h"
#include "NDDictionaryHelper.h"
#include "NDStyleModel.h"
#include "TestRegistry.h"
#include "UserDefaults.h"

#include <QFile>
#include <QtTest>

// Engine limits from the property list (never below 1), the proxy switch in
// the user defaults and the enterprise style record.
class TestEngineConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bundledLimits()
    {
        const EngineConfig &config = EngineConfig::enginConfig();
        QCOMPARE(config.maxTransferCount(), 4);
        QCOMPARE(config.maxBlockCount(), 4);
        // "4MB" counts in steps of 1024: 4 * 1024 * 1024 = 4194304 bytes.
        QCOMPARE(config.downloadBlockSize(), Q_INT64_C(4194304));
        QCOMPARE(config.uploadBlockSize(), Q_INT64_C(4194304));
        // Equal addresses show that each call hands out the same instance, not a fresh copy.
        QCOMPARE(&EngineConfig::enginConfig(), &config);

        // The limits come from the file, not from the fallbacks.
        QFile file(EngineConfig::plistPath());
        // The counts fall back to 4 too, as the "nothing" row below shows, so the values above
        // cannot tell a loaded list from a missing one. Opening and parsing the list directly
        // settles that.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QVariantMap> plist = nd_dictionaryWithPlistData(file.readAll());
        QVERIFY(plist);
        QCOMPARE(plist->value("uploadBlockSize").toString(), QStringLiteral("4MB"));
        QCOMPARE(plist->value("maxBlockCount").toInt(), 4);
    }

    void limitsFromTheList_data()
    {
        QTest::addColumn<QVariantMap>("plist");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<qint64>("download");
        QTest::addColumn<qint64>("upload");

        // Qt Test checks the type of each streamed value against its column, so the constant is
        // held as a qint64.
        const qint64 fallback = EngineConfig::DefaultBlockSize;
        QTest::newRow("nothing") << QVariantMap() << 4 << 4 << fallback << fallback;
        // A count below one is replaced by the fallback, not raised to 1: both 0 and -3 give 4.
        QTest::newRow("below one") << QVariantMap{{"maxTransferCount", 0}, {"maxBlockCount", -3}} << 4 << 4
                                   << fallback << fallback;
        // Counts may be stored as text. The space before a unit is optional and fractions are
        // kept: 512 * 1024 = 524288 and 1.5 * 1048576 = 1572864.
        QTest::newRow("texts") << QVariantMap{{"maxTransferCount", "6"}, {"maxBlockCount", "2"},
                                              {"downloadBlockSize", "512 KB"}, {"uploadBlockSize", "1.5MB"}}
                               << 6 << 2 << qint64(524288) << qint64(1572864);
        // Without a known unit the number stands for bytes, so "2 Bytes" gives 2.
        QTest::newRow("bare and unknown unit") << QVariantMap{{"downloadBlockSize", "131072"}, {"uploadBlockSize", "2 Bytes"}}
                                               << 4 << 4 << qint64(131072) << qint64(2);
        // Neither a zero size nor a text without a number may become a block size of 0.
        QTest::newRow("zero and words") << QVariantMap{{"downloadBlockSize", "0MB"}, {"uploadBlockSize", "big"}}
                                        << 4 << 4 << fallback << fallback;
        // A plain number is taken as bytes. The missing upload size falls back on its own, without
        // affecting the download size.
        QTest::newRow("number") << QVariantMap{{"downloadBlockSize", 65536}} << 4 << 4 << qint64(65536) << fallback;
    }

    void limitsFromTheList()
    {
        QFETCH(QVariantMap, plist);
        QFETCH(int, transfers);
        QFETCH(int, blocks);
        QFETCH(qint64, download);
        QFETCH(qint64, upload);
        const EngineConfig config = EngineConfig::configWithDictionary(plist);
        QCOMPARE(config.maxTransferCount(), transfers);
        QCOMPARE(config.maxBlockCount(), blocks);
        QCOMPARE(config.downloadBlockSize(), download);
        QCOMPARE(config.uploadBlockSize(), upload);
    }

    void proxySwitch()
    {
        // The switch has to be off in the user defaults when this test begins.
        QVERIFY(!KRProxySetting::ProxyIsOn());
        KRProxySetting::setProxy(QStringLiteral("10.0.0.1"), 8080, QStringLiteral("u"), QStringLiteral("p"));
        KRProxySetting::TurnOnProxy();
        QVERIFY(KRProxySetting::ProxyIsOn());
        QCOMPARE(KRProxySetting::ProxyPort().toInt(), 8080);

        KRProxySetting::ClearProxySettings();
        QVERIFY(!KRProxySetting::ProxyIsOn());
        for (const char *key : {"ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword"})
            QVERIFY(!UserDefaults::standard().contains(QLatin1String(key)));
        // Clearing removes the four values but keeps the switch as an entry that reads as off.
        QVERIFY(UserDefaults::standard().contains(QStringLiteral("ProxyIsOn")));
    }

    void styleNamesOnlyTheirField()
    {
        NDStyleModel &style = NDStyleModel::shareStyleModel();
        // This value is the control: setting another field by name must leave it as it is.
        style.setCustom_company_space_en_name(QStringLiteral("Company"));
        QVERIFY(style.setValueForName(QStringLiteral("custom_main_color"), QStringLiteral("#abcdef")));
        // A name without a matching field is reported by false.
        QVERIFY(!style.setValueForName(QStringLiteral("custom_unknown"), QStringLiteral("x")));
        QCOMPARE(style.custom_main_color(), QStringLiteral("#abcdef"));
        QCOMPARE(style.custom_company_space_en_name(), QStringLiteral("Company"));
    }
};

NIMBRA_TEST(TestEngineConfig)
#include "tst_EngineConfig.moc"
