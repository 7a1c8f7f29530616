#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// The form in which a remembered password is stored: a keystream cipher over
// the password's UTF-16 code units with a fixed key, then Base64 of the UTF-8
// bytes of the result. Stored texts only decode with exactly this cipher,
// whose output step differs from RC4's, so it must never change.
namespace NDUtil {

// The stored form; the empty text for an empty password, "(null)" or "<null>".
QString encodePassword(const QString &password);
// The password of a stored form; the empty text for an empty stored form;
// nothing when the form is not Base64 or its bytes are not UTF-8.
std::optional<QString> decodePassword(const QString &stored);

// applyRC4 with the fixed key; its own inverse.
QString rc4EncryptPassword(const QString &text);
// The stored form's cipher: RC4's key schedule over the low bytes of the key's
// code units, then an output step that never exchanges state entries, XORed
// into the low byte of every code unit. The key must not be empty.
QString applyRC4(const QString &text, const QString &key);

// Base64 (no line breaks) of the text's UTF-8 bytes.
QString base64EncodedString(const QString &text);
// The UTF-8 text of strict Base64; nothing for any character outside the
// alphabet and padding (white space included) or bytes that are not UTF-8.
std::optional<QString> base64DecodedString(const QString &base64);

// Standard RC4 over the low bytes of the text's code units, high bytes kept.
QString rc4Key(const QString &key, const QString &text);
// Standard RC4 over the bytes.
QByteArray rc4Key2(const QString &key, const QByteArray &bytes);
// Standard RC4 over the bytes keyed by one byte, the first of the key's UTF-8
// form; nothing for an empty key.
std::optional<QByteArray> rc4EncryptData(const QByteArray &bytes, const QString &key);

// RC4's key schedule into a 256-byte state (keyLength must not be 0), and its
// output step applied in place, both indices starting at 0.
void rc4_init(unsigned char state[256], const unsigned char *key, std::size_t keyLength);
void rc4_crypt(unsigned char state[256], unsigned char *data, std::size_t length);

} // namespace NDUtil
