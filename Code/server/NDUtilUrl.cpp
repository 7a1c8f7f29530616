#include "NDUtilUrl.h"

namespace NDUtil {

QString stringByURLEncodingStringParameter(const QString &text)
{
    static const QByteArray kept = QByteArrayLiteral("-_.!~'()/:@=");
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
            || (byte >= '0' && byte <= '9') || kept.contains(c);
        if (plain) {
            encoded.append(c);
            continue;
        }
        encoded.append('%');
        encoded.append(hex[byte >> 4]);
        encoded.append(hex[byte & 0x0F]);
    }
    if (encoded.isEmpty())
        return text;
    return QString::fromLatin1(encoded);
}

} // namespace NDUtil
