#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

class NDUserInfo;
class QObject;
struct QMetaObject;

// Records as JSON text, size texts, date texts and small predicates.
namespace NDUtil {

// Pretty-printed JSON text of a dictionary or array: one member per line,
// two spaces of indent per level, " : " between key and value, every "/"
// written "\/", 64-bit integers exact. The databases search this text with
// LIKE patterns that rely on the " : " spacing, so the form must not change.
// A null QString for an invalid value or one that JSON cannot hold.
QString dictionaryToString(const QVariant &object);
QString dictionaryToString(const QVariantMap &dictionary);
// The text dictionaryToString gives the map of these members, written without
// making the map: the members come in the map's order, by key.
QString membersToString(const QList<std::pair<QString, QVariant>> &members);
// A text as that form writes it: quoted, with the same escapes.
void appendJsonQuoted(QString &out, QStringView text);

// The JSON object of the text; a text beginning with "[" arrives as
// {"data": <array>}. Nothing for a null or empty text or text that is not JSON.
std::optional<QVariantMap> stringToDictionary(const QString &jsonText);
// The same for text already in UTF-8, as databases hold it.
std::optional<QVariantMap> utf8ToDictionary(QByteArrayView jsonText);

// Only the named members of the JSON object in the text, those it has, each
// as QJsonValue::toVariant() gives it; nothing when the text is not a JSON
// object. For a reader of a few members of a long text (a file's metadata,
// once per file): the rest is checked but not converted.
std::optional<QVariantMap> jsonMembers(QByteArrayView jsonText, std::initializer_list<QLatin1String> names);

// The named members of the JSON object in the text, as the parser reads
// them, found by a plain scan that converts nothing else: nothing when the
// text is beyond that scan (escapes other than the simple ones, very long
// numbers, deep nesting, not an object), so the caller parses it in full. A
// look at a few members of a long answer before reading the whole.
std::optional<QJsonObject> scannedMembers(QByteArrayView jsonText, std::initializer_list<QLatin1String> names);

// The parsed object (map or list) of the text; an invalid QVariant when the
// text is not JSON.
QVariant dictionaryWithJsonString(const QString &jsonText);

// The properties declared by the object's own class (not its bases), by name,
// each through getObjectInternal(); a property without a value (an invalid
// value or a null text) becomes a JSON null.
QVariantMap convertObjectToDictionary(const QMetaObject *metaObject, const void *gadget);
QVariantMap convertObjectToDictionary(const QObject *object);
template<typename Gadget>
    requires(!std::is_pointer_v<Gadget>)
QVariantMap convertObjectToDictionary(const Gadget &gadget)
{
    return convertObjectToDictionary(&Gadget::staticMetaObject, &gadget);
}
// Texts, numbers and nulls as they are; lists and dictionaries converted
// member by member; gadgets and objects through convertObjectToDictionary().
QVariant getObjectInternal(const QVariant &value);

// Size texts: powers of 1,024, two decimals, a space and the unit
// ("1.50 KB", "1024.00 KB", "5.00 GB"). Computed in single precision.
QString resultSizeForBytes(qint64 bytes);
// "<used>/<total>" of two byte counts given as numbers or texts; a negative
// used count shows as "0".
QString capacityWithAll(const QVariant &total, const QVariant &used);
// A size text back to bytes: "4 MB", "4MB", "1.5 GB", "512 bytes"; a text
// without one of the (case-sensitive) units is read as a plain integer.
qint64 resultLengh(const QString &sizeText);
// "<number> <unit>" with the units kb, mb, gb in any case; 0 without a unit.
qint64 getSizeByString(const QString &sizeText);

// Date texts, all in the local time zone: "yyyy-MM-dd HH:mm:ss" and the date
// part "yyyy-MM-dd".
// A server time as the local time it names: "2024-05-01T08:30:00Z" and
// "2024-05-01T16:30:00+08:00" both give "2024-05-01 10:30:00" in Berlin;
// empty when the text is no instant (NDUtil::instantFromServerTime).
QString dateFromServerDate(const QString &serverDate);
// The local time a "yyyy-MM-dd HH:mm:ss" text names; invalid when the text
// does not fit the pattern.
QDateTime convertDateUTC(const QString &dateText);
QString currentDateAndTime();
QString currentDateTime();
QString currentDate();
// "yyyy:MM:dd HH:mm:ss" (colons in the date part) to a local time; invalid
// when it does not fit.
QDateTime convertStringToDate(const QString &dateText);
// The time as "yyyy-MM-dd HH:mm:ss" in its own zone, seconds cut, not rounded.
QString dateTimeText(const QDateTime &time);
QString stringWithDateSince1970NSNumber(qint64 milliseconds);

// Input predicates (whole-text matches unless said otherwise).
bool predicteEmail(const QString &text);
bool predicteTel(const QString &text);
bool predicteChinese(const QString &text);      // at least one CJK ideograph
bool is3DNumber(const QString &text);
bool isSecondPath3DFile(const QString &name);   // "part.asm.12", "x.PRT.3"
bool isContainsSting(const QString &needle, const QString &text);
bool isEqualwithFirstString(const QString &first, const QString &second);
// "email:<text>" for an e-mail address, else "phone:<text>".
QString loginUserName(const QString &text);
// The e-mail of the first user whose e-mail begins with the typed text; a
// null text when none does.
QString predicteUserName(const QString &typed, const QList<NDUserInfo> &users);
// White space, "-" and ":" removed: "2019-05-01 10:20" -> "201905011020".
QString getResultSting(const QString &text);
// The users by creation time, earliest first.
QList<NDUserInfo> sortArrayUsingComparatorArray(const QList<NDUserInfo> &users);
// Passwords are never kept with the user list: always a null text.
QString userPasswordForUsersArray(const QList<NDUserInfo> &users, const QString &email);

// Two hexadecimal digits ("0F", "aF") as a number; -1 when a character is not
// a hexadecimal digit.
int stringToInt(const QString &twoDigits);
// Length in bytes in the GB 18030 encoding: ASCII counts 1, CJK 2.
int wordsNumber(const QString &text);
// True exactly when the version is greater than the target, digit runs
// compared as numbers ("1.10" > "1.9").
bool compareVersion(const QString &version, const QString &targetVersion);

} // namespace NDUtil

// True for no value, a null value and an empty text ("(null)" is not empty).
bool nd_isEmptyWithString(const QVariant &object);
