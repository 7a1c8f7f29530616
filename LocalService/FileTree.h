#pragma once

#include "BlockHolders.h"
#include "MetaDatabase.h"
#include "Outcome.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>
#include <optional>

// One tree of files: the company space "ent" is shared (owner 0); "self",
// "share_out" and "share_in" belong to each user.
struct SpaceRef
{
    qint64 owner = 0;
    QString name;
};

struct Node
{
    qint64 neid = 0;
    qint64 owner = 0;
    QString space;
    QString path;
    bool isDir = false;
    qint64 bytes = 0;
    QString hash;
    QStringList blocks;
    QString rev;
    int revIndex = 0;
    qint64 modified = 0;
    qint64 creator = 0;
    bool isDeleted = false;
    qint64 recycleId = 0;
    qint64 lockUid = 0;      // 0 when not locked (an expired lock reads as 0)
    int accessMode = 0;

    QString name() const { return path.section(QLatin1Char('/'), -1); }
    SpaceRef spaceRef() const { return SpaceRef{owner, space}; }
};

struct FileRevision
{
    QString rev;
    int revIndex = 0;
    qint64 bytes = 0;
    QString hash;
    QStringList blocks;
    qint64 modified = 0;
    qint64 userId = 0;
    QString op;
};

struct ChangePage
{
    QList<QPair<QString, std::optional<Node>>> entries;  // path key, current item or none (deleted)
    qint64 cursor = 0;
    bool hasMore = false;
    bool reset = false;
};

struct FolderStats
{
    qint64 dirs = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 modified = 0;
};

// The key a folder's listing is sorted by, after putting folders first.
enum class ListOrder { Name, Size, Modified };

class FileTree
{
public:
    // Every right, the edit right (all twelve bits) included: what an
    // owner holds on the items of the spaces the service gives out.
    static constexpr int AllAccess = 0xFFF;
    static constexpr int DownloadBit = 0x4;
    static constexpr int UploadBit = 0x2;

    // "/a//b/" -> "/a/b"; nothing for "." or ".." components or a NUL.
    static std::optional<QString> normalizePath(const QString &path);
    static bool isSpace(const QString &name);
    static QString parentOf(const QString &path);
    // The longest lock a user may take; a longer request is shortened.
    static constexpr qint64 MaxLockSeconds = qint64(366) * 24 * 3600;

    explicit FileTree(MetaDatabase &database);

    std::optional<Node> node(const SpaceRef &space, const QString &path);
    std::optional<Node> nodeById(qint64 neid);
    // One page of a folder's items: folders first, then by order (names case-insensitively),
    // equal keys by path and then by age, so that consecutive pages neither skip nor repeat.
    QList<Node> children(const SpaceRef &space, const QString &path, bool includeDeleted, ListOrder order,
                         bool descending, int offset, int limit);
    QList<Node> search(const SpaceRef &space, const QString &path, const QString &query);
    FolderStats stats(const Node &node);
    qint64 usedBytes(qint64 userId);

    Outcome<Node> makeFolder(const SpaceRef &space, const QString &path, qint64 user);
    // quota < 0: no limit. An overwrite that names the revision it was based
    // on (parentRev) is refused with a conflict when the file has moved on
    // from it since: someone else's newer version is never replaced unseen.
    Outcome<Node> storeFile(const SpaceRef &space, const QString &path, qint64 user, const QStringList &blocks,
                            qint64 bytes, bool overwrite, qint64 quota, const QString &parentRev = QString());
    // A sync client's commit: onto a file of the same content it answers that
    // file (no new revision); onto the revision the client last saw
    // (parentRev) it replaces; onto any other version it keeps both, the
    // upload under a free name beside it.
    Outcome<Node> storeSyncFile(const SpaceRef &space, const QString &path, qint64 user, const QStringList &blocks,
                                qint64 bytes, const QString &parentRev, qint64 quota);
    Outcome<Node> remove(const SpaceRef &space, const QString &path, qint64 user);
    Outcome<Node> undelete(const SpaceRef &space, const QString &path, qint64 user, qint64 quota);
    Outcome<Node> purge(const SpaceRef &space, const QString &path, qint64 user);
    Outcome<Node> move(const SpaceRef &from, const QString &fromPath, const SpaceRef &to, const QString &toPath,
                       qint64 user);
    // Copies to toPath, or to a free name beside it when toPath is taken.
    Outcome<Node> copy(const SpaceRef &from, const QString &fromPath, const SpaceRef &to, const QString &toPath,
                       qint64 user, qint64 quota);

    QList<FileRevision> revisions(qint64 neid);
    Outcome<Node> restoreRevision(qint64 neid, const QString &rev, qint64 user, qint64 quota);
    Outcome<Node> lock(qint64 neid, qint64 user, qint64 seconds);
    // A lock that holds until its owner releases it.
    Outcome<Node> lockWithoutEnd(qint64 neid, qint64 user);
    Outcome<Node> unlock(qint64 neid, qint64 user);
    void setAccessMode(qint64 neid, int mode);
    BlockHolders &blockHolders() { return m_holders; }

    ChangePage changes(const SpaceRef &space, const QString &root, const QString &cursor, int limit);

private:
    std::optional<Node> liveNode(const SpaceRef &space, const QString &path);
    QList<Node> subtree(const SpaceRef &space, const QString &path, bool deleted);
    Outcome<Node> ensureFolder(const SpaceRef &space, const QString &path, qint64 user);
    Outcome<Node> insertNode(const Node &node);
    // Judges the live item at a path, under the writers' lock, before a file
    // is stored there: an outcome to give instead of storing, or nothing, with
    // `replaces` telling whether the new file takes the item's place.
    using ReplaceRule = std::function<std::optional<Outcome<Node>>(const std::optional<Node> &existing,
                                                                   const QString &hash, bool &replaces)>;
    // A file's content stored at `path` (never the root) as the rule allows.
    Outcome<Node> storeBlocks(const SpaceRef &space, const QString &path, qint64 user, const QStringList &blocks,
                              qint64 bytes, qint64 quota, const ReplaceRule &rule);
    // A file's content stored at `path` over `existing`, the live item there
    // as read under the writers' lock that the caller holds. `hash` is the
    // content's hash, and `named` whether `path` passed the name rules: both
    // are worked out before the lock, which every upload's commit waits for.
    Outcome<Node> storeFileOver(std::optional<Node> existing, const SpaceRef &space, const QString &path, qint64 user,
                                const QStringList &blocks, const QString &hash, bool named, qint64 bytes,
                                bool overwrite, qint64 quota, const QString &overwriteOp = QStringLiteral("update"));
    // Whether `rev` is one of the file's own revisions other than its current one.
    bool isEarlierRevision(const Node &file, const QString &rev);
    QString freeName(const SpaceRef &space, const QString &path);
    void addRevision(const Node &node, qint64 user, const QString &op);
    void logChange(const SpaceRef &space, const QString &path);
    std::optional<Failure> lockedByOther(const Node &node, qint64 user);
    // Sets the node's lock owner and end (0 and 0: no lock), unless another
    // user holds it.
    Outcome<Node> setLock(qint64 neid, qint64 user, qint64 owner, qint64 until);
    // The same for a folder: no item below it may be locked by someone else.
    std::optional<Failure> lockedBelow(const Node &node, qint64 user);
    // Why the user may not remove or move the item: there is none, or
    // another user's lock lies on it or below it.
    std::optional<Failure> unchangeable(const std::optional<Node> &node, qint64 user);
    // Why an item may not be moved or copied ("moved", "copied") to the
    // path: the root cannot be replaced, and a folder cannot go into itself.
    static std::optional<Failure> refusedTarget(const SpaceRef &from, const QString &fromPath, const SpaceRef &to,
                                                const QString &toPath, const QString &verb);
    std::optional<Failure> lockedInRecycled(qint64 recycleId, qint64 user);
    std::optional<Failure> refusedSubtree(const QString &newRoot, const QString &oldRoot, const QList<Node> &items);

    std::optional<Failure> quotaFailure(qint64 user, qint64 addedBytes, qint64 quota);

    MetaDatabase &m_database;
    BlockHolders m_holders;
};
