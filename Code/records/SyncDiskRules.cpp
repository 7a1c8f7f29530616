/*
 * Maps paths between the local and remote roots of a sync folder, checks local paths for symbolic
 * links, and reads dates and sizes from text. Mapping and link check both cut a path into root and
 * remainder with remainderBelow and then examine the remainder, so they agree on what lies below a
 * root. Nothing is stored between calls, and apart from the lstat calls in linkRefusal no function
 * here touches the file system. Bad input gives a null string or an empty optional.
 */
#include "SyncDiskRules.h"

#include "NBLog.h"
#include "NDUtilJson.h"
#include "NDUtilSafeName.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringView>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// A root compared by its components: "/u/Box/" and "/u/Box" are one root.
QString normalisedRoot(const QString &root)
{
    QString text = root;
    // The length test keeps the root "/" from being cut down to an empty text.
    while (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// What follows the root inside the path ("" for the root itself, else a text
// beginning with "/"), or nothing when the path is not the root or below it.
std::optional<QString> remainderBelow(const QString &path, const QString &root)
{
    if (root.isEmpty() || !root.startsWith(u'/'))
        return std::nullopt;
    if (path == root)
        return QString();
    // The root "/" already ends in the separator that the general case looks for after the root,
    // so here the whole path is the remainder.
    if (root == QLatin1String("/"))
        return path.startsWith(u'/') ? std::optional<QString>(path) : std::nullopt;
    // The path starts with the root and differs from it, so it is longer and the index is in
    // range. The separator test refuses "/u/Boxer" below "/u/Box".
    if (!path.startsWith(root) || path.at(root.size()) != u'/')
        return std::nullopt;
    return path.mid(root.size());
}

// The leading "/" is dropped because the check takes a relative path; an empty remainder means the
// root itself and passes.
bool hasOnlyNamedComponents(const QString &remainder)
{
    return remainder.isEmpty() || NDUtil::isSafeRelativePath(QStringView(remainder).mid(1));
}

// Plain joining with the root "/" would give "//a" for the remainder "/a".
QString joined(const QString &root, const QString &remainder)
{
    if (root == QLatin1String("/"))
        return remainder.isEmpty() ? root : remainder;
    return root + remainder;
}

// Both directions share the rule: the path must be the root or lie below it
// by whole components, none of them empty, "." or "..".
QString mapped(const QString &path, const QString &fromRoot, const QString &toRoot, const char *direction)
{
    const QString from = normalisedRoot(fromRoot);
    const QString to = normalisedRoot(toRoot);
    const std::optional<QString> remainder = remainderBelow(path, from);
    // The remainder is checked before it is joined, so ".." cannot lead out of the target root. An
    // empty target root is refused as well, since joining would yield a path from the top of the
    // file system.
    if (!remainder || !hasOnlyNamedComponents(*remainder) || to.isEmpty()) {
        NBLogError(QStringLiteral("SyncDisk: %1 path %2 is not a path below %3; left alone")
                       .arg(QLatin1String(direction), path, from));
        return {};
    }
    return joined(to, *remainder);
}

// ok is cleared on failure and not set on success, so a caller can read several fields in a row
// and test it once at the end.
int twoDigits(QStringView text, qsizetype at, bool &ok)
{
    if (at + 2 > text.size() || !text.at(at).isDigit() || !text.at(at + 1).isDigit()) {
        ok = false;
        return 0;
    }
    return text.at(at).digitValue() * 10 + text.at(at + 1).digitValue();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    // January and February count as the end of the year before, which puts the leap day last in
    // the year.
    year -= month <= 2;
    // Rounds down for negative years too, so yearOfEra stays within 0 to 399.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, yearOfEra
    // 369, dayOfYear 306 and dayOfEra 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146097 + qint64(dayOfEra) - 719468;
}

} // namespace

namespace SyncDiskRules {

QString getRemotePath(const QString &localPath, const SyncDisk &disk)
{
    return mapped(localPath, disk.diskPath, disk.romteEntry.path.toText(), "local");
}

QString getLocalPath(const QString &remotePath, const SyncDisk &disk)
{
    return mapped(remotePath, disk.romteEntry.path.toText(), disk.diskPath, "remote");
}

std::optional<QString> linkRefusal(const QString &localPath, const QString &root, bool *found)
{
    // Set first, so that just the missing case below has to clear it; it also stays true when the
    // path is refused, where it tells nothing.
    if (found)
        *found = true;
    const QString base = normalisedRoot(root);
    const std::optional<QString> remainder = remainderBelow(localPath, base);
    if (!remainder || !hasOnlyNamedComponents(*remainder))
        return QStringLiteral("%1 is not a path below %2").arg(localPath, base);
    if (remainder->isEmpty())
        return std::nullopt;
    // Starts at the root without looking at it: a link at the root or above it is not refused,
    // only one below. For "/" the start is empty, so the first step gives "/a" and not "//a".
    QString walked = base == QLatin1String("/") ? QString() : base;
    for (const QStringView component : QStringView(*remainder).mid(1).split(u'/')) {
        walked += u'/';
        walked += component;
        struct stat info;
        // lstat looks at the link itself, where stat would follow it and hide it. The last
        // component is tested like the ones before it.
        if (::lstat(QFile::encodeName(walked).constData(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                return QStringLiteral("%1 is a symbolic link").arg(walked);
            continue;
        }
        // Nothing below a missing item or a file can be there either.
        if (errno == ENOENT || errno == ENOTDIR) {
            if (found)
                *found = false;
            return std::nullopt;
        }
        // Any other failure, such as a denied permission, refuses the path, since a link there
        // could not be ruled out.
        return QStringLiteral("%1 cannot be looked at (%2)").arg(walked, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return std::nullopt;
}

QString localMTimeText(const QDateTime &date)
{
    // The date is converted first, because the suffix states an offset of zero.
    return NDUtil::dateTimeText(date.toUTC()) + QStringLiteral(" +0000");
}

std::optional<qint64> byteCount(const NDScalar &value)
{
    // Nineteen digits are as many as the largest qint64 has. A sign, a blank or a decimal point
    // makes the text unreadable as a size.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,19}$"));
    if (value.isBoolean())
        return std::nullopt;
    if (value.isNumber())
        return value.toLongLong();
    if (value.isText() && digits.match(value.toText()).hasMatch())
        return value.toLongLong();
    return std::nullopt;
}

std::optional<qint64> instantSeconds(const QString &text)
{
    // Hand-parsed: a scan compares the times of every row of a folder.
    const QStringView view(text);
    // The length is tested first, because the fixed positions after it are read without further
    // checks.
    if (view.size() < 19 || view.at(4) != u'-' || view.at(7) != u'-' || view.at(13) != u':' || view.at(16) != u':'
        || (view.at(10) != u' ' && view.at(10) != u'T'))
        return std::nullopt;
    bool ok = true;
    const int century = twoDigits(view, 0, ok);
    const int yearInCentury = twoDigits(view, 2, ok);
    const int month = twoDigits(view, 5, ok);
    const int day = twoDigits(view, 8, ok);
    const int hour = twoDigits(view, 11, ok);
    const int minute = twoDigits(view, 14, ok);
    const int second = twoDigits(view, 17, ok);
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    // A fraction is skipped, not rounded, but a dot without digits makes the text invalid.
    qsizetype at = 19;
    if (at < view.size() && view.at(at) == u'.') {
        ++at;
        const qsizetype digits = at;
        while (at < view.size() && view.at(at).isDigit())
            ++at;
        if (at == digits)
            return std::nullopt;
    }
    if (at < view.size() && view.at(at) == u' ')
        ++at;
    // A text without a zone is taken as UTC, the same as "Z".
    qint64 offsetSeconds = 0;
    const QStringView zone = view.mid(at);
    if (zone == u"Z") {
    } else if (!zone.isEmpty()) {
        if (zone.at(0) != u'+' && zone.at(0) != u'-')
            return std::nullopt;
        // Accepts "+hh", "+hhmm" and "+hh:mm". A zone too short for its digits clears ok and is
        // refused.
        const int zoneHours = twoDigits(zone, 1, ok);
        int zoneMinutes = 0;
        if (zone.size() == 5)
            zoneMinutes = twoDigits(zone, 3, ok);
        else if (zone.size() == 6 && zone.at(3) == u':')
            zoneMinutes = twoDigits(zone, 4, ok);
        else if (zone.size() != 3)
            return std::nullopt;
        if (!ok || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        offsetSeconds = (zoneHours * 3600 + zoneMinutes * 60) * (zone.at(0) == u'-' ? -1 : 1);
    }
    const qint64 days = daysFromCivil(century * 100 + yearInCentury, unsigned(month), unsigned(day));
    // The offset is subtracted to reach UTC: "1970-01-01 02:00:00 +0200" gives 7200 - 7200 = 0.
    return days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
}

} // namespace SyncDiskRules
