/*
 * Turns passwords into their stored text and back, and ciphers other text and bytes with standard
 * RC4. Encoding XORs a keystream into the text, then takes its UTF-8 bytes and writes them as
 * Base64; decoding undoes these steps in reverse order and gives nothing as soon as one fails.
 * Both ciphers start from the same key schedule and part ways in the output step. A fresh 256-byte
 * state is built for every call, so no keystream position carries over from one text to the next.
 */
#include "NDUtilPassword.h"
#include "NDUtilText.h"

#include <QStringDecoder>

#include <utility>

namespace NDUtil {

namespace {

const QString kPasswordKey = QStringLiteral("qubexit");

// Key bytes are the low bytes of the key's UTF-16 code units.
QByteArray keyBytes(const QString &key)
{
    QByteArray bytes(key.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < key.size(); ++i)
        bytes[i] = char(key.at(i).unicode() & 0xFF);
    return bytes;
}

void keySchedule(unsigned char state[256], const QByteArray &key)
{
    rc4_init(state, reinterpret_cast<const unsigned char *>(key.constData()), std::size_t(key.size()));
}

} // namespace

void rc4_init(unsigned char state[256], const unsigned char *key, std::size_t keyLength)
{
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key repeats as i runs on: with a 7-byte key, i = 7 takes key[0] again. The cast
        // wraps j at 256, which keeps it a valid index.
        j = static_cast<unsigned char>(j + state[i] + key[std::size_t(i) % keyLength]);
        std::swap(state[i], state[j]);
    }
}

void rc4_crypt(unsigned char state[256], unsigned char *data, std::size_t length)
{
    unsigned char i = 0;
    unsigned char j = 0;
    for (std::size_t n = 0; n < length; ++n) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + state[i]);
        std::swap(state[i], state[j]);
        data[n] ^= state[static_cast<unsigned char>(state[i] + state[j])];
    }
}

QString applyRC4(const QString &text, const QString &key)
{
    // Without key bytes, rc4_init would take a remainder by zero.
    if (key.isEmpty())
        return text;
    unsigned char state[256];
    keySchedule(state, keyBytes(key));
    QString result = text;
    unsigned char i = 0;
    unsigned char j = 0;
    for (QChar &unit : result) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + state[i]);
        // No exchange here: the state stays as the key schedule left it.
        const unsigned char k = state[static_cast<unsigned char>(state[i] + state[j])];
        // k is at most 0xFF, so a unit keeps its high byte. A surrogate thus stays a surrogate of
        // the same half, and the result survives the later trip through UTF-8.
        unit = QChar(char16_t(unit.unicode() ^ k));
    }
    return result;
}

QString rc4EncryptPassword(const QString &text)
{
    return applyRC4(text, kPasswordKey);
}

QString base64EncodedString(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

std::optional<QString> base64DecodedString(const QString &base64)
{
    // Tested before toLatin1 narrows the units. A misplaced "=" passes here and is left to the
    // strict decoder.
    for (const QChar c : base64) {
        const char16_t u = c.unicode();
        const bool inAlphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                             || u == '+' || u == '/' || u == '=';
        if (!inAlphabet)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The conversion runs only on assignment to a QString, so hasError means nothing before this
    // line.
    QString text = toUtf16(*decoded);
    if (toUtf16.hasError())
        return std::nullopt;
    return text;
}

QString encodePassword(const QString &password)
{
    if (IsEmpty(password))
        return QStringLiteral("");
    return base64EncodedString(rc4EncryptPassword(password));
}

std::optional<QString> decodePassword(const QString &stored)
{
    if (stored.isEmpty())
        return QStringLiteral("");
    const auto enciphered = base64DecodedString(stored);
    if (!enciphered)
        return std::nullopt;
    // Keystream bytes depend only on key and position, so a second XOR cancels the first.
    return rc4EncryptPassword(*enciphered);
}

QString rc4Key(const QString &key, const QString &text)
{
    if (key.isEmpty())
        return text;
    QByteArray low = keyBytes(text);
    unsigned char state[256];
    keySchedule(state, keyBytes(key));
    rc4_crypt(state, reinterpret_cast<unsigned char *>(low.data()), std::size_t(low.size()));
    QString result = text;
    // The quint8 cast stops a negative char from spreading ones into the high byte. Example:
    // 0x4E2D with keystream byte 0x0F becomes 0x4E22.
    for (qsizetype n = 0; n < result.size(); ++n)
        result[n] = QChar(char16_t((result.at(n).unicode() & 0xFF00) | quint8(low.at(n))));
    return result;
}

QByteArray rc4Key2(const QString &key, const QByteArray &bytes)
{
    if (key.isEmpty())
        return bytes;
    QByteArray result = bytes;
    unsigned char state[256];
    keySchedule(state, keyBytes(key));
    // The non-const data() detaches result first, so the caller's bytes stay as they were.
    rc4_crypt(state, reinterpret_cast<unsigned char *>(result.data()), std::size_t(result.size()));
    return result;
}

std::optional<QByteArray> rc4EncryptData(const QByteArray &bytes, const QString &key)
{
    const QByteArray keyUtf8 = key.toUtf8();
    if (keyUtf8.isEmpty())
        return std::nullopt;
    QByteArray result = bytes;
    unsigned char state[256];
    // A key "é" is 0xC3 0xA9 in UTF-8 and gives 0xC3 here, where keyBytes would give 0xE9.
    keySchedule(state, keyUtf8.left(1));
    rc4_crypt(state, reinterpret_cast<unsigned char *>(result.data()), std::size_t(result.size()));
    return result;
}

} // namespace NDUtil
