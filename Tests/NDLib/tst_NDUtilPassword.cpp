/*
 * Checks how passwords are turned into their stored form and back, and the RC4 helpers beside it.
 * Encoding enciphers the text's code units and writes the result as base64; decoding reverses this
 * and returns nullopt for text that is no valid stored form. Fixed expected values guard
 * compatibility: if the cipher or the encoding changed, passwords already stored could no longer
 * be read. Separate cases hold the byte-wise RC4 to known vectors and show that the stored form
 * uses a different keystream.
 */
#include "NDUtilPassword.h"
#include "TestRegistry.h"

#include <QTest>

class TestNDUtilPassword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stored forms computed by a separate implementation of the cipher.
    void storedForm_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("stored");
        QTest::newRow("ascii") << QStringLiteral("password") << QStringLiteral("wobKbniJa7QVrFRT");
        QTest::newRow("printable") << QStringLiteral("P@ssw0rd!") << QStringLiteral("wqvCjhxLw7NMbMOLwos=");
        QTest::newRow("chinese") << QStringLiteral("中文密码Ab1") << QStringLiteral("5LuW5pWJ5a6p56C5w4UeLw==");
        // "û" equals the first keystream byte, so it enciphers to U+0000.
        QTest::newRow("enciphers to U+0000") << QStringLiteral("ûabc") << QStringLiteral("AMKvDVs=");
        // This row and the two placeholder texts below all encode to an empty result, meaning no
        // password.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("(null)") << QStringLiteral("(null)") << QString();
        QTest::newRow("<null>") << QStringLiteral("<null>") << QString();
    }

    void storedForm()
    {
        QFETCH(QString, password);
        QFETCH(QString, stored);
        QCOMPARE(NDUtil::encodePassword(password), stored);
        // The placeholder rows cannot make the round trip: "(null)" encodes to empty text, which
        // decodes to empty text and not to "(null)".
        if (stored.isEmpty())
            return;
        QCOMPARE(NDUtil::decodePassword(stored), password);
        // The cipher combines text and keystream by exclusive or, so applying it twice restores
        // the text.
        QCOMPARE(NDUtil::rc4EncryptPassword(NDUtil::rc4EncryptPassword(password)), password);
    }

    void nulCodeUnitSurvives()
    {
        const QString enciphered = NDUtil::rc4EncryptPassword(QStringLiteral("ûabc"));
        // A conversion that stopped at the zero code unit would give length 0 here.
        QCOMPARE(enciphered.size(), 4);
        QCOMPARE(enciphered.at(0), QChar(0));
        QCOMPARE(NDUtil::base64DecodedString(NDUtil::base64EncodedString(enciphered)), enciphered);
    }

    void invalidStoredForms_data()
    {
        QTest::addColumn<QString>("stored");
        // Qt's default base64 decoding skips foreign characters, which would let these texts
        // through; decoding has to be strict.
        QTest::newRow("line break") << QStringLiteral("wovCrxxL\nw7MTbMOL");
        QTest::newRow("space") << QStringLiteral("wovC rxxLw7MTbMOL");
        QTest::newRow("foreign character") << QStringLiteral("wovC$xxL");
        QTest::newRow("non-ascii") << QStringLiteral("wovCé");
        QTest::newRow("bad padding") << QStringLiteral("wo=vC");
        // This row is well-formed base64, so the refusal has to come from the later step that
        // reads the bytes as UTF-8.
        QTest::newRow("not UTF-8") << QStringLiteral("/w==");
    }

    void invalidStoredForms()
    {
        QFETCH(QString, stored);
        QCOMPARE(NDUtil::decodePassword(stored), std::nullopt);
    }

    void emptyStoredFormDecodesToEmptyText()
    {
        // An empty stored form is valid and differs from a failure: the optional holds a value,
        // and that value is empty.
        const auto decoded = NDUtil::decodePassword(QString());
        QVERIFY(decoded);
        QVERIFY(decoded->isEmpty());
    }

    // Published RC4 vectors and one from the command-line RC4.
    void standardRc4_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipherHex");
        QTest::newRow("Key") << QStringLiteral("Key") << QByteArray("Plaintext") << QByteArray("bbf316e8d940af0ad3");
        QTest::newRow("Wiki") << QStringLiteral("Wiki") << QByteArray("pedia") << QByteArray("1021bf0420");
        QTest::newRow("Secret") << QStringLiteral("Secret") << QByteArray("Attack at dawn")
                                << QByteArray("45a01f645fc35b383552544b9bf5");
        QTest::newRow("openssl 16-byte key") << QStringLiteral("0123456789abcdef") << QByteArray("Attack at dawn")
                                             << QByteArray("c51c34389e2580f97dd63effb7fd");
    }

    void standardRc4()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipherHex);
        QCOMPARE(NDUtil::rc4Key2(key, plain).toHex(), cipherHex);

        // The text form enciphers the low bytes and keeps the high ones.
        QString text = QString::fromLatin1(plain);
        // Gives the first character a high byte. For "Plaintext", P is 0x50 and becomes 0x4E50;
        // the first cipher byte is 0xBB, so 0x4EBB is expected.
        text[0] = QChar(char16_t(0x4E00 | text.at(0).unicode()));
        const QString enciphered = NDUtil::rc4Key(key, text);
        const QByteArray cipher = QByteArray::fromHex(cipherHex);
        QCOMPARE(enciphered.at(0).unicode(), char16_t(0x4E00 | quint8(cipher.at(0))));
        // Starts at 1 because the other characters have a zero high byte and must equal the cipher
        // bytes directly.
        for (qsizetype n = 1; n < cipher.size(); ++n)
            QCOMPARE(enciphered.at(n).unicode(), char16_t(quint8(cipher.at(n))));

    }

    // The stored form's cipher makes no exchange in its output step: its
    // keystream starts like RC4's but drifts away from it.
    void storedFormCipherIsNotRc4()
    {
        // Enciphering zeros yields the keystream itself, since x xor 0 is x. That lets the two
        // ciphers be compared byte by byte.
        const QByteArray zeros(256, '\0');
        const QByteArray rc4 = NDUtil::rc4Key2(QStringLiteral("qubexit"), zeros);
        const QString stored = NDUtil::rc4EncryptPassword(QString::fromLatin1(zeros));
        QCOMPARE(stored.at(0).unicode(), char16_t(quint8(rc4.at(0))));
        QVERIFY(stored != QString::fromLatin1(rc4));
    }

    // Only the first byte of the key is used, so "Kx" works like "K". RC4 repeats its key while
    // scheduling, which is why 16 copies of K give the same result.
    void oneByteKeyRc4()
    {
        // The command-line RC4 with "K" repeated 16 times schedules like "K" alone.
        QCOMPARE(NDUtil::rc4EncryptData("Attack at dawn", QStringLiteral("Kx"))->toHex(),
                 QByteArray("64783a3189c4783bba67ccff003a"));
        // An empty key has no first byte, so the call returns nullopt.
        QCOMPARE(NDUtil::rc4EncryptData("data", QString()), std::nullopt);
    }
};

NIMBRA_TEST(TestNDUtilPassword)
#include "tst_NDUtilPassword.moc"
