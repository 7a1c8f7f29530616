#include "ItemNames.h"

#include <QByteArray>
#include <QStringList>

namespace {

// The client sends a path percent-encoded, keeping only these besides
// letters and digits; some listings carry it twice (in the URL and in the
// query), and the request line of the service takes 8 KiB in all.
constexpr qsizetype MaxEncodedPath = 3584;

qsizetype encodedLength(const QByteArray &utf8)
{
    static const QByteArray Kept("-_.!~'()/:@=");
    qsizetype length = 0;
    for (char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || Kept.contains(c);
        length += plain ? 1 : 3;
    }
    return length;
}

bool hasControl(const QString &name)
{
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

std::optional<Failure> ItemNames::refusal(const QString &path)
{
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (hasControl(name))
            return badRequest(QStringLiteral("A name may not hold control characters"));
        if (name.toUtf8().size() > MaxNameBytes)
            return badRequest(QStringLiteral("A name may hold at most %1 bytes").arg(MaxNameBytes));
    }
    if (encodedLength(path.toUtf8()) > MaxEncodedPath)
        return badRequest(QStringLiteral("The path is too long"));
    return std::nullopt;
}
