/*
 * Checks the NDUtil helpers for translated text, data paths, emptiness, quoting, version numbers
 * and network state. The language tests work on the real configuration file: setLanguage() writes
 * a language code into it, and the lookups that follow have to answer in that language. cleanup()
 * deletes the file after each test, so no language carries over. The locale variables and the
 * shared Reachability backend belong to the whole process, so the tests that change them also put
 * them back.
 */
#include "NDConfig.h"
#include "NDUtilText.h"
#include "Reachability.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Loads the configuration, changes only its language and saves it. The load has to succeed without
// a file too, since cleanup() removes it between tests. QVERIFY returns from this helper only: a
// failure is recorded, but the calling test goes on with the language unchanged.
void setLanguage(const QString &lang)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    QVERIFY(config);
    config->setLang(lang);
    QVERIFY(NDConfig::saveConfigInfo(*config));
}

// Sets the locale variables for one test and puts the old values back.
class LocaleGuard
{
public:
    explicit LocaleGuard(const QByteArray &lang)
    {
        // The old values are stored in the order of names, and the destructor relies on that when
        // it restores them by index.
        for (const char *name : names)
            m_old << qgetenv(name);
        // LC_ALL and LC_MESSAGES take precedence over LANG, so they have to be gone for the given
        // value to count.
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang);
    }
    ~LocaleGuard()
    {
        for (int i = 0; i < 3; ++i) {
            // A null array stands for a variable that was not set; it is unset again instead of
            // being left behind with an empty value.
            if (m_old.at(i).isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], m_old.at(i));
        }
    }

private:
    static constexpr const char *names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QList<QByteArray> m_old;
};

} // namespace

class TestNDUtilText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QFile::remove(NDConfig::configFilePath()); }

    // Codes "1" and "2" fix the language, and their rows use the opposite locale to show that it
    // is ignored. Code "0" follows the locale: zh_CN gives Chinese, while zh_TW falls to English
    // like en_US. Code "7" stands for no language and gives a null string.
    void localisedText_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("expected");
        const QString chinese = QStringLiteral("网络不可用");
        const QString english = QStringLiteral("Network Unavailable");
        QTest::newRow("Chinese") << "1" << QByteArray("en_US.UTF-8") << chinese;
        QTest::newRow("English") << "2" << QByteArray("zh_CN.UTF-8") << english;
        QTest::newRow("system zh_CN") << "0" << QByteArray("zh_CN.UTF-8") << chinese;
        QTest::newRow("system zh_TW") << "0" << QByteArray("zh_TW.UTF-8") << english;
        QTest::newRow("system en_US") << "0" << QByteArray("en_US.UTF-8") << english;
        QTest::newRow("no language") << "7" << QByteArray("zh_CN.UTF-8") << QString();
    }

    void localisedText()
    {
        QFETCH(QString, lang);
        QFETCH(QByteArray, locale);
        QFETCH(QString, expected);
        // It has to be a named object: a temporary would put the old locale back before the
        // lookups below.
        const LocaleGuard guard(locale);
        setLanguage(lang);
        QCOMPARE(NDUtil::getLocalizedStringBy(QStringLiteral("Network Unavailable")), expected);
        QCOMPARE(NDUtil::currentLanguageIsEnglish(), expected == QLatin1String("Network Unavailable"));
        // A key the table does not know comes back as itself in any language.
        const QString unknown = QStringLiteral("No such key & more");
        // Under code "7" the raw lookup gives a null string for this key as well.
        QCOMPARE(NDUtil::getLocalizedStringBy(unknown), expected.isNull() ? QString() : unknown);
        // What is shown is never blank: without a language, the key.
        const QString key = QStringLiteral("Network Unavailable");
        QCOMPARE(NDUtil::localized(key), expected.isNull() ? key : expected);
        QCOMPARE(NDUtil::localized(unknown), unknown);
    }

    // Edits the bytes of the file without going through NDConfig::saveConfigInfo, so a language
    // remembered from the save would still answer "Error" at the end. The replaced element has to
    // match what the save writes; otherwise nothing changes and the last comparison fails.
    void handEditTakesEffectAtNextLookup()
    {
        setLanguage(QStringLiteral("2"));
        QCOMPARE(NDUtil::getLocalizedStringBy(QStringLiteral("Error")), QStringLiteral("Error"));

        QFile file(NDConfig::configFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        text.replace("<language>2</language>", "<language>1</language>");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closing flushes the buffered bytes, so the next lookup reads the complete file.
        file.close();
        QCOMPARE(NDUtil::getLocalizedStringBy(QStringLiteral("Error")), QStringLiteral("错误"));
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("defaultMessage");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("network") << qint64(17091801) << QString() << "Network Unavailable" << "网络不可用";
        QTest::newRow("timeout") << qint64(17091802) << QString() << "Request timeout" << "请求超时";
        QTest::newRow("permission") << qint64(17091803) << QString() << "Permission Denied" << "没有权限";
        QTest::newRow("local space") << qint64(17091804) << QString() << "Insufficent local space" << "本地空间不足";
        QTest::newRow("remote space") << qint64(17091805) << QString() << "Insufficent remote space" << "云端空间不足";
        QTest::newRow("local file") << qint64(17091806) << QString() << "Local file not found" << "本地文件不存在";
        QTest::newRow("remote file") << qint64(17091807) << QString() << "Remote file not found" << "云端文件不存在";
        QTest::newRow("other, default ignored") << qint64(17090001) << "given" << "Error" << "错误";
        // A default message is handed back untranslated, so both languages expect the same text.
        QTest::newRow("unknown with default") << qint64(42) << "given" << "given" << "given";
        QTest::newRow("unknown without default") << qint64(42) << QString() << "" << "";
    }

    // The language changes between two calls with the same arguments, so a description has to be
    // looked up at each call.
    void errorDescriptions()
    {
        QFETCH(qint64, code);
        QFETCH(QString, defaultMessage);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        setLanguage(QStringLiteral("2"));
        const QString inEnglish = NDUtil::ErrorDescription(code, defaultMessage);
        QCOMPARE(inEnglish, english);
        // QCOMPARE takes a null and an empty QString as equal. This check makes the last row
        // demand an empty string that is not null.
        QVERIFY(!inEnglish.isNull());
        setLanguage(QStringLiteral("1"));
        QCOMPARE(NDUtil::ErrorDescription(code, defaultMessage), chinese);
    }

    void dataLocations()
    {
        const QString folder = QDir::homePath() + QStringLiteral("/Documents/nimbra/nimbraBox");
        QCOMPARE(NDUtil::getDocumentFilePath(), QDir::homePath() + QStringLiteral("/Documents"));
        QCOMPARE(NDUtil::getDatabaseFilePath(), folder + QStringLiteral("/NDTask.db"));
        QCOMPARE(NDUtil::getDBFilePath(), folder + QStringLiteral("/NDTransferTask.db"));
        QCOMPARE(NDUtil::getVersionPlistPath(), folder + QStringLiteral("/nimbrabox_version.xml"));
        QCOMPARE(NDUtil::getLogFilePath(), folder + QStringLiteral("/Nimbra_391.log"));
        // Covers the nimbraBox folder and its parent nimbra.
        for (const QString &path : {folder, QFileInfo(folder).path()}) {
            const QFileInfo info(path);
            QVERIFY(info.isDir());
            // In QFileDevice::Permissions the group bits are 0x0070 and the bits for others
            // 0x0007. Owner and user bits lie above the mask, so 0x7700 passes while 0x7750 leaves
            // 0x0050 and fails.
            QCOMPARE(info.permissions() & 0x0077, QFileDevice::Permissions()); // nothing for group and others
        }
        QVERIFY(NDUtil::pathForResource(QStringLiteral("default.xml")).endsWith(QLatin1String("/default.xml")));
        QVERIFY(NDUtil::pathForResource(QStringLiteral("no-such-resource")).isNull());
    }

    // Absence has several forms: an invalid QVariant, a nullptr, an empty string and the texts
    // "(null)" and "<null>". Zero, an empty list, a blank and the bare word "null" count as
    // values.
    void emptiness()
    {
        QVERIFY(NDUtil::IsEmpty(QVariant()));
        QVERIFY(NDUtil::IsEmpty(QVariant::fromValue(nullptr)));
        for (const char *text : {"", "(null)", "<null>"})
            QVERIFY2(NDUtil::IsEmpty(QString::fromLatin1(text)), text);
        QVERIFY(NDUtil::IsEmpty(QVariant(QString())));
        QVERIFY(!NDUtil::IsEmpty(QVariant(0)));
        QVERIFY(!NDUtil::IsEmpty(QStringLiteral("null")));
        QVERIFY(!NDUtil::IsEmpty(QStringLiteral(" ")));
        QVERIFY(!NDUtil::IsEmpty(QVariant(QVariantList())));

        QCOMPARE(NDUtil::checkNullValueForString(QVariant()), QString(u""_qs));
        QCOMPARE(NDUtil::checkNullValueForString(QVariant::fromValue(nullptr)), QString(u""_qs));
        QCOMPARE(NDUtil::checkNullValueForString(QVariant(qint64(12))), QStringLiteral("12"));
        // Only a missing value becomes the empty string here; the text "(null)" is kept, although
        // IsEmpty() counts it as empty.
        QCOMPARE(NDUtil::checkNullValueForString(QStringLiteral("(null)")), QStringLiteral("(null)"));
    }

    void namesAndQuoting()
    {
        // Encoding doubles each apostrophe, as SQL string literals need it.
        QCOMPARE(NDUtil::ocstringEncode(QStringLiteral("it's 'x'")), QStringLiteral("it''s ''x''"));
        QCOMPARE(NDUtil::ocstringEncode(QStringLiteral("(null)")), QStringLiteral("(null)"));
        QVERIFY(NDUtil::ocstringEncode(QString()).isNull());
        // Decoding leaves a doubled apostrophe as it is, so it is not the inverse of encoding.
        QCOMPARE(NDUtil::ocstringDecode(QStringLiteral("a''b")), QStringLiteral("a''b"));

        for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
            QVERIFY2(NDUtil::isIncludeSpecialCharact(QStringLiteral("a") + c + QStringLiteral("b")),
                     qPrintable(QString(c)));
        QVERIFY(!NDUtil::isIncludeSpecialCharact(QStringLiteral("my file-2 中文.txt")));

        // The extension is what follows the last dot, in any letter case; a bare "doc" has no dot
        // and so no extension.
        QVERIFY(NDUtil::isIBMDocsPreview(QStringLiteral("plan.DOCX")));
        QVERIFY(NDUtil::isIBMDocsPreview(QStringLiteral("a.b.xls")));
        QVERIFY(!NDUtil::isIBMDocsPreview(QStringLiteral("doc")));
        QVERIFY(!NDUtil::isIBMDocsPreview(QStringLiteral("a.pdf")));

        // The bytes are UTF-8, three for the Chinese character and one for the letter. The literal
        // is split because a hex escape takes every hex digit that follows, and "a" is one.
        QCOMPARE(NDUtil::convertStringToASCIICode(QStringLiteral("中a")), QByteArray("\xe4\xb8\xad" "a"));
        QCOMPARE(NDUtil::convertASCIIToString("\xe4\xb8\xad" "a"), QStringLiteral("中a"));
    }

    void systemVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        // Each part after the first takes two decimal digits: 10 * 10000 + 14 * 100 + 6 = 101406.
        QTest::newRow("three parts") << "10.14.6" << qint64(101406);
        // Missing parts count as zero up to three parts, so 10.10 becomes 101000 and can be
        // compared with 101406.
        QTest::newRow("two parts") << "10.10" << qint64(101000);
        QTest::newRow("short parts") << "10.7.5" << qint64(100705);
        QTest::newRow("one part") << "11" << qint64(110000);
        // A fourth part adds two more digits: 1020304 is 1, 02, 03, 04.
        QTest::newRow("four parts kept") << "1.2.3.4" << qint64(1020304);
        QTest::newRow("not a number") << "unknown" << qint64(0);
    }

    void systemVersion()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QCOMPARE(NDUtil::MacOSVersion(text), number);
    }

    void networkThroughReachability()
    {
        // The backend replaces the real network query with a fixed answer, and refresh() takes
        // that answer over before the check.
        Reachability::shared().setBackend([] { return Reachability::NotReachable; });
        Reachability::shared().refresh();
        QVERIFY(!NDUtil::connectedToNetwork());
        Reachability::shared().setBackend([] { return Reachability::ReachableViaWiFi; });
        Reachability::shared().refresh();
        QVERIFY(NDUtil::connectedToNetwork());
        // Reachability::shared() outlives the test, so the test's backend is taken out again.
        Reachability::shared().setBackend({});
    }
};

NIMBRA_TEST(TestNDUtilText)
#include "tst_NDUtilText.moc"
