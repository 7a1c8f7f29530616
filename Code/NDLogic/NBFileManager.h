#pragma once

#include "NDUtilFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// A failure reported as a value: the error domain, its code and a readable
// reason. File errors are in the domain "NSCocoaErrorDomain" with the codes
// listed in NBFileManager.
struct NDError
{
    QString domain;
    qint64 code = 0;
    QString message;

    bool isNull() const { return domain.isEmpty() && code == 0; }
};

// File and folder operations that report failure through their result and an
// optional error out-parameter, ranged reads and writes at a byte offset, and
// the free space of a volume. No state; every operation runs on the caller's
// thread.
class NBFileManager
{
public:
    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    enum ErrorCode : qint64 {
        NoSuchFileError = 4,
        ReadUnknownError = 256,
        ReadNoPermissionError = 257,
        ReadNoSuchFileError = 260,
        WriteUnknownError = 512,
        WriteNoPermissionError = 513,
        WriteInvalidFileNameError = 514,
        WriteFileExistsError = 516,
        WriteOutOfSpaceError = 640,
        WriteVolumeReadOnlyError = 642,
    };

    // The extension under which a folder target waits while it is replaced.
    static inline const QString OverwriteMarker = QStringLiteral("will_delete_nimbrabox");

    // An empty file where nothing existed (parent folders created first);
    // NoSuchFileError when something is already there.
    static bool createFile(const QString &path, NDError *error = nullptr);
    // True when a file or folder exists at the path afterwards.
    static bool createFolder(const QString &path, NDError *error = nullptr);
    // Moves the item to a new last component in the same folder.
    static bool rename(const QString &path, const QString &newName, NDError *error = nullptr);
    // Moves the item; fails when something exists at the target.
    static bool move(const QString &source, const QString &target, NDError *error = nullptr);
    // Moves the item; with forceCover an existing target is replaced. A file
    // (or a folder over an empty folder) replaces its target with one atomic
    // rename, so the target always holds either the old or the new item. A
    // target that a rename cannot replace (a folder, or a file where a folder
    // goes) is parked under the OverwriteMarker extension, put back if the
    // move fails, and removed once the source is in place. A missing source
    // fails and leaves the target untouched.
    static bool move(const QString &source, const QString &target, bool forceCover, NDError *error = nullptr);
    // Moves a file onto the target with one rename: a file there is replaced
    // atomically; a folder there is never replaced nor removed (the move
    // fails with WriteFileExistsError and the source stays).
    static bool replaceFile(const QString &source, const QString &target, NDError *error = nullptr);
    // Moves a file onto a target that is not there, with one rename that
    // replaces nothing. False when anything stands at the target, when the
    // file system cannot rename that way, or on any other failure: nothing
    // has moved then.
    static bool moveOntoNothing(const QString &source, const QString &target);
    // Copies the item with all of its contents; fails when the target exists.
    static bool copy(const QString &source, const QString &target, NDError *error = nullptr);
    // Removes the item with all of its contents.
    static bool remove(const QString &path, NDError *error = nullptr);
    static std::optional<NDUtil::FileAttributes> getInfo(const QString &path, NDError *error = nullptr);
    // The size attribute; -1 when the attributes cannot be read.
    static qint64 getSize(const QString &path, NDError *error = nullptr);
    // The children of a folder, hidden items left out.
    static std::optional<QList<QUrl>> contentOfDirectory(const QString &path, NDError *error = nullptr);

    // Up to `length` bytes from `offset` (fewer at the end of the file, none
    // past it) into `data`. ReadUnknownError when the file cannot be opened.
    static void readData(QByteArray &data, quint64 offset, quint64 length, const QString &path,
                         NDError *error = nullptr);
    // The same bytes as a result; NoSuchFileError when the file cannot be opened.
    static std::optional<QByteArray> readDataOffset(quint64 offset, quint64 length, const QString &path,
                                                    NDError *error = nullptr);
    // Writes all bytes at the offset, creating the file (and its folders) when
    // missing and extending it as needed.
    static void writeData(const QByteArray &data, quint64 offset, const QString &path, NDError *error = nullptr);

    // True when a file or folder exists at the path; isDir (optional) tells which.
    static bool isExistFile(const QString &path, bool *isDir = nullptr);
    // Free bytes on the volume that holds the path; -1 when unknown.
    static qint64 diskSpaceFree(const QString &path);
    static qint64 sysDiskFree();
};
