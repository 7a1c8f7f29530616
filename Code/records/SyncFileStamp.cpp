/*
 * Writes a file's stamp as text, reads it back and compares a stored one with the file as it is
 * now. The text is four decimal numbers parted by single blanks: size, modification time, change
 * time and inode, in the order that both bytes and fromText rely on. A row with a stamp is
 * compared on all of them; a row without one falls back to its modification time in whole seconds.
 */
#include "SyncFileStamp.h"

#include "SyncDiskFile.h"
#include "SyncDiskRules.h"

#include <charconv>

namespace {

// Hand-read: a scan reads the stamp of every row of a folder.
bool readNumber(QByteArrayView text, qsizetype &at, quint64 &value)
{
    const qsizetype first = at;
    value = 0;
    while (at < text.size() && text.at(at) >= '0' && text.at(at) <= '9') {
        const quint64 digit = quint64(text.at(at) - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 just fits quint64, and a 6 is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++at;
    }
    // At least one digit is required, and leading zeros count towards the limit of 20.
    return at > first && at - first <= 20;
}

bool readSigned(QByteArrayView text, qsizetype &at, qint64 &value)
{
    const bool negative = at < text.size() && text.at(at) == '-';
    if (negative)
        ++at;
    quint64 magnitude = 0;
    if (!readNumber(text, at, magnitude) || magnitude > quint64(std::numeric_limits<qint64>::max()))
        return false;
    value = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

bool readBlank(QByteArrayView text, qsizetype &at)
{
    if (at >= text.size() || text.at(at) != ' ')
        return false;
    ++at;
    return true;
}

} // namespace

SyncFileStamp SyncFileStamp::of(const NDUtil::FileAttributes &attributes)
{
    return SyncFileStamp{attributes.size, attributes.modificationNanoseconds, attributes.changeNanoseconds,
                         attributes.inode};
}

std::optional<SyncFileStamp> SyncFileStamp::fromText(QByteArrayView text)
{
    SyncFileStamp stamp;
    qsizetype at = 0;
    // The final test refuses anything left after the inode, so a text matches as a whole or not at
    // all.
    if (!readSigned(text, at, stamp.size) || !readBlank(text, at) || !readSigned(text, at, stamp.modifiedNs)
        || !readBlank(text, at) || !readSigned(text, at, stamp.changedNs) || !readBlank(text, at)
        || !readNumber(text, at, stamp.inode) || at != text.size())
        return std::nullopt;
    return stamp;
}

std::string SyncFileStamp::bytes() const
{
    // A 64-bit number takes at most 20 characters, sign included, and one more holds the blank.
    char buffer[4 * 21];
    char *at = buffer;
    const auto put = [&](auto value, bool blank) {
        at = std::to_chars(at, buffer + sizeof buffer, value).ptr;
        if (blank)
            *at++ = ' ';
    };
    put(size, true);
    put(modifiedNs, true);
    put(changedNs, true);
    put(inode, false);
    return std::string(buffer, at);
}

QString SyncFileStamp::text() const
{
    return QString::fromLatin1(bytes());
}

// A stamp that is present but unreadable does not fall back to the seconds: it keeps the initial
// kind.
SyncStoredStamp SyncStoredStamp::read(QByteArrayView stamp, qint64 localMTimeSeconds)
{
    SyncStoredStamp stored;
    if (stamp.isEmpty()) {
        stored.kind = Seconds;
        stored.seconds = localMTimeSeconds;
    } else if (const std::optional<SyncFileStamp> full = SyncFileStamp::fromText(stamp)) {
        stored.kind = Full;
        stored.full = *full;
    }
    return stored;
}

SyncStoredStamp SyncStoredStamp::ofRow(const SyncDiskFile &row)
{
    // A time that cannot be read becomes kNoTime, which match treats as different from every file.
    return read(row.localStamp.toUtf8(), SyncDiskRules::instantSeconds(row.localMTime).value_or(kNoTime));
}

SyncStampMatch SyncStoredStamp::match(const SyncFileStamp &file, qint64 fileSeconds) const
{
    switch (kind) {
    case Full:
        return full == file ? SyncStampMatch::Same : SyncStampMatch::Different;
    case Seconds:
        // Without the first test, a file whose time happened to equal kNoTime would pass as
        // unchanged.
        return seconds != kNoTime && seconds == fileSeconds ? SyncStampMatch::SameToTheSecond
                                                            : SyncStampMatch::Different;
    case Unconfirmed:
        break;
    }
    return SyncStampMatch::Different;
}

SyncStampMatch SyncStoredStamp::match(const NDUtil::FileAttributes &attributes) const
{
    // Whole seconds, to compare with the row times, whose fractions instantSeconds drops.
    return match(SyncFileStamp::of(attributes), attributes.modificationDate.toSecsSinceEpoch());
}
