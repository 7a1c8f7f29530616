/*
 * Percent-encodes text for paths and form values, and walks the text pairs of request parameters.
 * A table built at compile time decides which bytes stay, and both the quick check and the
 * encoding loop consult it, so they cannot disagree.
 */
#include "NDUtilUrl.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace NDUtil {

namespace {

// The bytes that stand for themselves.
constexpr std::array<bool, 256> KeptBytes = [] {
    std::array<bool, 256> kept{};
    for (int c = 'a'; c <= 'z'; ++c)
        kept[std::size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        kept[std::size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        kept[std::size_t(c)] = true;
    for (const char c : std::string_view("-_.!~'()/:@="))
        kept[std::size_t(static_cast<unsigned char>(c))] = true;
    return kept;
}();

bool isKept(char16_t c)
{
    // The range test comes first because a UTF-16 unit can exceed the table's 256 entries.
    return c < 0x80 && KeptBytes[c];
}

} // namespace

QString stringByURLEncodingStringParameter(const QString &text)
{
    // Every request encodes its path and its form values, and most of them
    // need nothing: those come back as they are, without a copy.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isKept(c.unicode()); }))
        return text;
    static constexpr char Hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    // Sized for the worst case, three characters per byte. "a é" is 4 bytes in UTF-8, so 12
    // characters are reserved and "a%20%C3%A9" uses 10.
    QString encoded(utf8.size() * 3, Qt::Uninitialized);
    QChar *out = encoded.data();
    for (const char c : utf8) {
        // A plain char may be signed; without the cast, bytes from 0x80 up could give a negative
        // index.
        const auto byte = static_cast<unsigned char>(c);
        if (KeptBytes[byte]) {
            *out++ = QLatin1Char(c);
            continue;
        }
        *out++ = QLatin1Char('%');
        *out++ = QLatin1Char(Hex[byte >> 4]);
        *out++ = QLatin1Char(Hex[byte & 0x0F]);
    }
    // Cuts off the uninitialised tail that the loop did not write.
    encoded.truncate(out - encoded.constData());
    return encoded;
}

void forEachTextParameter(const QVariant &params, const std::function<void(const QString &, const QString &)> &visit)
{
    const auto visitPairs = [&visit](const QVariantMap &pairs) {
        for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
            if (it.value().typeId() == QMetaType::QString)
                visit(it.key(), it.value().toString());
        }
    };
    if (params.typeId() == QMetaType::QVariantMap) {
        visitPairs(params.toMap());
    } else if (params.typeId() == QMetaType::QVariantList) {
        const QVariantList list = params.toList();
        // An element that is not a map converts to an empty one and adds no pairs.
        for (const QVariant &element : list)
            visitPairs(element.toMap());
    }
}

} // namespace NDUtil
