#include "NDServerTime.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace NDUtil {

QDateTime instantFromServerTime(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d{1,16}$"));
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})(?:[.,](\\d+))?\\s*(Z|[+-]\\d{2}:?\\d{2})$"));
    const QString trimmed = text.trimmed();
    if (digits.match(trimmed).hasMatch())
        return QDateTime::fromMSecsSinceEpoch(trimmed.toLongLong(), Qt::UTC);
    const QRegularExpressionMatch match = iso.match(trimmed);
    if (!match.hasMatch())
        return {};
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        QString numbers = zone.mid(1);
        numbers.remove(u':');
        const int hours = numbers.left(2).toInt();
        const int minutes = numbers.mid(2, 2).toInt();
        if (hours > 23 || minutes > 59)
            return {};
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    QDateTime instant(date, time, Qt::UTC);
    instant = instant.addSecs(-offsetSeconds);
    const QString fraction = match.captured(7);
    if (!fraction.isEmpty())
        instant = instant.addMSecs((fraction + QStringLiteral("00")).left(3).toInt());
    return instant;
}

} // namespace NDUtil
