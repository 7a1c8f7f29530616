#pragma once

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Asks ext4 to place each folder made below `path` as it places folders at
// the top of the file system: in a group of its own with room to spare.
// ext4 without a journal passes over inodes freed in the last half minute
// when it makes a file, and its folders otherwise share the groups of their
// parent: a folder made among the thousands of files the previous run, or
// another program (the service storing its blocks), has just deleted makes
// every new file there scan past them, under the folder's lock. Whichever
// run made its files there would pay for it; spread, none does. Elsewhere it
// does nothing.
inline void spreadFoldersBelow(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_TOPDIR_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

// A folder of the run below `dir`; its name has a random part, since ext4
// starts the search for a spread folder's group at the hash of its name, and
// the same name would lead it each run to the group the last run's folder of
// that name has just freed.
inline QString spreadFolder(const QTemporaryDir &dir, const QString &name)
{
    return dir.filePath(name + QLatin1Char('-') + QString::number(QRandomGenerator::global()->generate(), 36));
}
