#pragma once

#include "NDUtilFile.h"

#include <QByteArrayView>
#include <QString>

#include <limits>
#include <optional>
#include <string>

class SyncDiskFile;

// What a sync row records of its local file, so that an edit is told from an
// untouched file without reading its bytes: the size, the modification and
// change times to the nanosecond and the inode. Archivers, copies that keep
// times and some editors put the modification time back after a rewrite; the
// change time they cannot put back. A save within the second of the last
// sync differs in the nanoseconds.
//
// The row keeps it in a column of its own (`localStamp`) beside `localMTime`,
// whose text to the second the skip rules and earlier versions of the program
// go on reading as before.
struct SyncFileStamp
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;

    static SyncFileStamp of(const NDUtil::FileAttributes &attributes);
    // The stored text: size, modification and change times and inode in
    // decimal, one blank apart. Nothing for any other text.
    static std::optional<SyncFileStamp> fromText(QByteArrayView text);
    QString text() const;
    // The same text as bytes, made without QString's formatting: a first
    // scan writes one for every item of the folder.
    std::string bytes() const;

    friend bool operator==(const SyncFileStamp &, const SyncFileStamp &) = default;

    // Stored when the file changed since its row was last known in step: it
    // matches no file until an upload, a download or a hash that agrees with
    // the server stores the file's stamp again. An empty column would read as
    // a row written before stamps were stored, which is compared to the second.
    static constexpr char kUnconfirmed[] = "changed";
};

// How a row's record of its file compares with the file on disk.
enum class SyncStampMatch {
    Different,         // changed, or the row cannot tell
    Same,              // the stamps are equal
    SameToTheSecond,   // a row written before stamps were stored, whose time agrees to the second
};

// A row's record of its file as read for a comparison.
struct SyncStoredStamp
{
    static constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();
    enum Kind : quint8 { Seconds, Full, Unconfirmed };

    // `stamp` is the row's stamp column, `localMTimeSeconds` its localMTime as
    // an instant (kNoTime when it does not read as one).
    static SyncStoredStamp read(QByteArrayView stamp, qint64 localMTimeSeconds);
    static SyncStoredStamp ofRow(const SyncDiskFile &row);

    SyncStampMatch match(const SyncFileStamp &file, qint64 fileSeconds) const;
    SyncStampMatch match(const NDUtil::FileAttributes &attributes) const;

    SyncFileStamp full;          // Full
    qint64 seconds = kNoTime;    // Seconds
    Kind kind = Unconfirmed;
};
