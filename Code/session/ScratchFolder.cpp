/*
 * Maps remote paths to local copies and reaches those copies through a chain of folder
 * descriptors. openParent() walks from the root one component at a time, opening each folder
 * relative to the one before, and yields the last folder with the copy's name. refusal() and
 * setMode() then address the copy by that name within the open folder, so the folders above it are
 * not looked up by path again.
 */
#include "ScratchFolder.h"

#include "NDUtilSafeName.h"
#include "NDUtilText.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns one file descriptor, with -1 for none. It can be moved but not copied, so that each
// descriptor is closed once.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // The descriptor held before passes to the other object and is closed when that one is
        // destroyed; in openParent() this frees the folder just left.
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

QString reason(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// The folder that holds the copy, opened component by component below the
// root without following a link, and the copy's name in it.
struct Parent
{
    Descriptor folder;
    QByteArray name;
    // Unset together with an empty name means that a folder above the copy does not exist.
    std::optional<QString> refusal;
};

Parent openParent(const QString &path, bool makeFolders)
{
    Parent parent;
    const QString root = ScratchFolder::root();
    // The slash is part of the test: without it a neighbour such as "tmp2" beside the root "tmp"
    // would pass.
    if (!path.startsWith(root + QLatin1Char('/'))) {
        parent.refusal = QStringLiteral("%1 is not below the scratch folder").arg(path);
        return parent;
    }
    if (makeFolders && !QDir().mkpath(root)) {
        parent.refusal = QStringLiteral("the scratch folder %1 could not be made").arg(root);
        return parent;
    }
    // The root itself may well be reached through links (a home folder on
    // another disk); only what lies below it is ours to keep plain.
    parent.folder = Descriptor(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.folder.isOpen()) {
        parent.refusal = reason(root, errno);
        return parent;
    }
    const QStringList parts = path.mid(root.size() + 1).split(QLatin1Char('/'));
    // Stops before the last part, which is the copy itself: for "a/b/c.txt" it opens "a" and "b"
    // and leaves "c.txt" as the name.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        // O_NOFOLLOW guards the last component of a path only, so each call is given a single
        // component.
        Descriptor next(::openat(parent.folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen() && errno == ENOENT && makeFolders) {
            // EEXIST means the folder appeared in the meantime; the open below then decides
            // whether it is a real folder.
            if (::mkdirat(parent.folder.get(), name.constData(), 0755) != 0 && errno != EEXIST) {
                parent.refusal = reason(root + QLatin1Char('/') + parts.mid(0, i + 1).join(QLatin1Char('/')), errno);
                return parent;
            }
            next = Descriptor(::openat(parent.folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.isOpen()) {
            // Kept at once, since building the text below may change errno.
            const int error = errno;
            const QString where = root + QLatin1Char('/') + parts.mid(0, i + 1).join(QLatin1Char('/'));
            // A missing folder above a copy that was never made is no fault.
            if (error == ENOENT)
                return parent;
            // With O_DIRECTORY and O_NOFOLLOW together, a link can be reported as either error,
            // depending on the system.
            parent.refusal = error == ELOOP || error == ENOTDIR
                ? QStringLiteral("%1 is a link or not a folder").arg(where)
                : reason(where, error);
            return parent;
        }
        parent.folder = std::move(next);
    }
    parent.name = QFile::encodeName(parts.last());
    return parent;
}

} // namespace

QString ScratchFolder::root()
{
    // A cleaned path has no trailing slash, which the prefix tests against the root plus "/" rely
    // on.
    return QDir::cleanPath(NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra/tmp"));
}

std::optional<QString> ScratchFolder::pathFor(const QString &remotePath)
{
    QString relative = remotePath;
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (!NDUtil::isSafeRelativePath(relative))
        return std::nullopt;
    const QString base = root();
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + relative);
    // A path that cleans to the root itself, as an empty relative path would, names no copy and is
    // turned away here.
    if (!path.startsWith(base + QLatin1Char('/')))
        return std::nullopt;
    return path;
}

std::optional<QString> ScratchFolder::refusal(const QString &path, bool makeFolders)
{
    const Parent parent = openParent(path, makeFolders);
    // With a folder above missing there is no copy to object to, so the answer is none.
    if (parent.refusal || !parent.folder.isOpen() || parent.name.isEmpty())
        return parent.refusal;
    struct stat info {};
    if (::fstatat(parent.folder.get(), parent.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(reason(path, errno));
    // The link itself was examined, not its target, so a link fails this test as well.
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is a link or not a plain file").arg(path);
    return std::nullopt;
}

bool ScratchFolder::setMode(const QString &path, mode_t mode)
{
    const Parent parent = openParent(path, false);
    // Unlike in refusal(), a missing copy is a failure here.
    if (parent.refusal || !parent.folder.isOpen() || parent.name.isEmpty())
        return false;
    // Non-blocking, so that a pipe in the copy's place never waits for a writer.
    const Descriptor file(
        ::openat(parent.folder.get(), parent.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Acts on the descriptor whose type was just checked, so a file swapped in under the same name
    // is not touched.
    return ::fchmod(file.get(), mode) == 0;
}
