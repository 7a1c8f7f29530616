/*
 * Keeps a tree of files and folders in a SQL database, addressed by space and path or by node id.
 * Public calls take the database lock and, where they change several rows, a transaction that
 * rolls back unless it is committed. Helpers such as liveNode, subtree, ensureFolder and
 * storeFileOver take no lock and count on their caller's. The lock is also taken again inside
 * calls that already hold it, so it must stay re-entrant. Content writes run from storeBlocks
 * through storeFileOver, which adds a revision; changes to the tree are logged by path for changes
 * to page through.
 */
#include "FileTree.h"

#include "ContentHash.h"
#include "ItemNames.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <limits>

namespace {

// readNode fetches these columns by index, so their order and its numbers must change together.
// The trailing space lets callers append a WHERE clause directly.
const char *const NodeColumns =
    "SELECT neid, owner, space, path, is_dir, bytes, hash, blocks, rev, rev_index, modified, creator, is_deleted,"
    " recycle_id, lock_uid, lock_until, access_mode FROM nodes ";

QString text(const SQLite::Column &column)
{
    return QString::fromStdString(column.getString());
}

Node readNode(SQLite::Statement &q)
{
    Node n;
    n.neid = q.getColumn(0).getInt64();
    n.owner = q.getColumn(1).getInt64();
    n.space = text(q.getColumn(2));
    n.path = text(q.getColumn(3));
    n.isDir = q.getColumn(4).getInt() != 0;
    n.bytes = q.getColumn(5).getInt64();
    n.hash = text(q.getColumn(6));
    const QString blocks = text(q.getColumn(7));
    // Splitting an empty string would give a list with one empty entry, so a node without blocks
    // is handled apart.
    n.blocks = blocks.isEmpty() ? QStringList() : blocks.split(QLatin1Char(','));
    n.rev = text(q.getColumn(8));
    n.revIndex = q.getColumn(9).getInt();
    n.modified = q.getColumn(10).getInt64();
    n.creator = q.getColumn(11).getInt64();
    n.isDeleted = q.getColumn(12).getInt() != 0;
    n.recycleId = q.getColumn(13).getInt64();
    const qint64 lockUntil = q.getColumn(15).getInt64();
    // A lock whose end has passed reads as no lock at all. Code that works on a Node can therefore
    // test lockUid alone, while SQL that looks at lock_uid must compare lock_until itself.
    n.lockUid = lockUntil > nowSeconds() ? q.getColumn(14).getInt64() : 0;
    n.accessMode = q.getColumn(16).getInt();
    return n;
}

// Bounds of the paths strictly below a folder, compared as bytes: whole components only.
QPair<std::string, std::string> below(const QString &path)
{
    // The root already ends in a slash, so appending another would match nothing. The lower bound
    // is compared with >, which leaves out the root itself.
    if (path == QLatin1String("/"))
        return {"/", "0"};
    // In byte order '0' comes directly after '/', so the range holds exactly the strings that
    // start with the path and a slash. For "/a" it runs from "/a/" to "/a0": "/a/b" is inside,
    // "/ab" and "/a.txt" are not.
    return {(path + QLatin1Char('/')).toStdString(), (path + QLatin1Char('0')).toStdString()};
}

QString newRev()
{
    // Revision names are compared only for equality and carry no order; rev_index does the
    // counting.
    return randomToken(8);
}

const Failure Locked{423, QStringLiteral("file locked"), QStringLiteral("The file is locked by another user")};

const Failure Conflict{409, QStringLiteral("file exists"), QStringLiteral("A file or folder with this name already exists")};

// Shares status 409 with Conflict, so only the error string tells a stale upload from a name that
// is taken.
const Failure RevisionConflict{409, QStringLiteral("revision conflict"),
                               QStringLiteral("The file was changed after the version this upload is based on")};

} // namespace

// Gives the form the path helpers rely on: one leading slash, no doubled slashes and no trailing
// one. "//a//b/" becomes "/a/b" and an empty path becomes "/". Dot components are refused, not
// resolved.
std::optional<QString> FileTree::normalizePath(const QString &path)
{
    if (path.contains(QChar(0)))
        return std::nullopt;
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
        parts << part;
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool FileTree::isSpace(const QString &name)
{
    // The match is exact and case-sensitive.
    return name == QLatin1String("ent") || name == QLatin1String("self") || name == QLatin1String("share_out")
        || name == QLatin1String("share_in");
}

QString FileTree::parentOf(const QString &path)
{
    // "/a/b" gives "/a", while "/a" and "/" both give "/". The root is its own parent, so a walk
    // upwards has to stop there explicitly.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

FileTree::FileTree(MetaDatabase &database)
    : m_database(database)
    , m_holders(database)
{
}

// Deleted rows may share a path with the live one, so the is_deleted condition is what makes a
// path name a single current item.
std::optional<Node> FileTree::liveNode(const SpaceRef &space, const QString &path)
{
    CachedStatement q(m_database, std::string(NodeColumns) + "WHERE owner = ? AND space = ? AND path = ? AND is_deleted = 0");
    q->bind(1, static_cast<int64_t>(space.owner));
    q->bind(2, space.name.toStdString());
    q->bind(3, path.toStdString());
    if (!q->executeStep())
        return std::nullopt;
    return readNode(*q);
}

std::optional<Node> FileTree::node(const SpaceRef &space, const QString &path)
{
    DatabaseLock lock(m_database);
    return liveNode(space, path);
}

// Finds deleted nodes too, unlike a lookup by path; callers that need a live one must check
// isDeleted.
std::optional<Node> FileTree::nodeById(qint64 neid)
{
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, std::string(NodeColumns) + "WHERE neid = ?");
    q->bind(1, static_cast<int64_t>(neid));
    if (!q->executeStep())
        return std::nullopt;
    return readNode(*q);
}

QList<Node> FileTree::children(const SpaceRef &space, const QString &path, bool includeDeleted, ListOrder order,
                               bool descending, int offset, int limit)
{
    // The sort key is assembled from fixed strings only, as a column name cannot be bound. The
    // entryname collation must be registered on the connection or the statement fails to prepare.
    std::string key = order == ListOrder::Size ? "bytes" : order == ListOrder::Modified ? "modified"
                                                                                         : "path COLLATE entryname";
    // Applies to the chosen key alone: folders still come before files, and ties still sort
    // upwards.
    if (descending)
        key += " DESC";
    DatabaseLock lock(m_database);
    // Path and neid break ties so that pages cut by LIMIT and OFFSET neither repeat nor skip rows
    // while the data stands still. The neid is needed because, with deleted items included,
    // several rows can have the same path.
    CachedStatement q(m_database, std::string(NodeColumns) + "WHERE owner = ? AND space = ? AND parent = ?"
                                      + (includeDeleted ? "" : " AND is_deleted = 0") + " ORDER BY is_dir DESC, "
                                      + key + ", path, neid LIMIT ? OFFSET ?");
    q->bind(1, static_cast<int64_t>(space.owner));
    q->bind(2, space.name.toStdString());
    q->bind(3, path.toStdString());
    q->bind(4, limit);
    q->bind(5, offset);
    QList<Node> result;
    while (q->executeStep())
        result.append(readNode(*q));
    return result;
}

// The folder itself is not in the result. A folder's path is a prefix of the paths below it, so it
// sorts ahead of its contents, and copy inserts parents first.
QList<Node> FileTree::subtree(const SpaceRef &space, const QString &path, bool deleted)
{
    const auto range = below(path);
    CachedStatement q(m_database, std::string(NodeColumns)
                                      + "WHERE owner = ? AND space = ? AND path > ? AND path < ? AND is_deleted = ? ORDER BY path");
    q->bind(1, static_cast<int64_t>(space.owner));
    q->bind(2, space.name.toStdString());
    q->bind(3, range.first);
    q->bind(4, range.second);
    q->bind(5, deleted ? 1 : 0);
    QList<Node> result;
    while (q->executeStep())
        result.append(readNode(*q));
    return result;
}

QList<Node> FileTree::search(const SpaceRef &space, const QString &path, const QString &query)
{
    DatabaseLock lock(m_database);
    QList<Node> hits;
    for (const Node &n : subtree(space, path, false)) {
        // Only the last path component is compared, so a matching folder does not bring in its
        // contents. An empty query returns the whole live subtree.
        if (query.isEmpty() || n.name().contains(query, Qt::CaseInsensitive))
            hits << n;
    }
    return hits;
}

// A file counts as one file with its own size. For a folder the sums cover what lies below it, not
// the folder: one subfolder and files of 10 and 20 bytes give 1 dir, 2 files and 30 bytes.
FolderStats FileTree::stats(const Node &node)
{
    DatabaseLock lock(m_database);
    FolderStats s;
    s.modified = node.modified;
    if (!node.isDir) {
        s.files = 1;
        s.bytes = node.bytes;
        return s;
    }
    // Counted by the database: a folder may hold many thousands of items.
    const auto range = below(node.path);
    // SUM over no rows is NULL, which COALESCE turns into 0 for an empty folder. MAX is left as
    // NULL, so that the folder's own time stands in that case.
    CachedStatement q(m_database, "SELECT COALESCE(SUM(is_dir), 0), COALESCE(SUM(1 - is_dir), 0),"
                                  " COALESCE(SUM(CASE WHEN is_dir THEN 0 ELSE bytes END), 0), MAX(modified)"
                                  " FROM nodes WHERE owner = ? AND space = ? AND path > ? AND path < ? AND is_deleted = 0");
    q->bind(1, static_cast<int64_t>(node.owner));
    q->bind(2, node.space.toStdString());
    q->bind(3, range.first);
    q->bind(4, range.second);
    if (q->executeStep()) {
        s.dirs = q->getColumn(0).getInt64();
        s.files = q->getColumn(1).getInt64();
        s.bytes = q->getColumn(2).getInt64();
        if (!q->getColumn(3).isNull())
            s.modified = qMax(s.modified, qint64(q->getColumn(3).getInt64()));
    }
    return s;
}

qint64 FileTree::usedBytes(qint64 userId)
{
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, "SELECT bytes FROM usage WHERE creator = ?");
    q->bind(1, static_cast<int64_t>(userId));
    // A user without a row has used nothing.
    return q->executeStep() ? q->getColumn(0).getInt64() : 0;
}

std::optional<Failure> FileTree::quotaFailure(qint64 user, qint64 addedBytes, qint64 quota)
{
    // A negative quota means no limit. Writes that add nothing pass even when the user is already
    // over the quota, so a file can still be replaced by a smaller one. With a quota of 100 and 90
    // used, adding 10 passes and adding 11 is refused.
    if (quota < 0 || addedBytes <= 0 || usedBytes(user) + addedBytes <= quota)
        return std::nullopt;
    return Failure{405, QStringLiteral("user space limit"), QStringLiteral("Not enough space left in your quota")};
}

std::optional<Failure> FileTree::lockedByOther(const Node &node, qint64 user)
{
    // Relies on readNode having cleared an expired lock, so the end time needs no test here.
    if (node.lockUid == 0 || node.lockUid == user)
        return std::nullopt;
    return Locked;
}

// Anything that moves or deletes a folder takes its contents along, so one foreign lock anywhere
// below is enough to refuse. The node's own lock is tested first, and files stop there.
std::optional<Failure> FileTree::lockedBelow(const Node &node, qint64 user)
{
    if (auto failure = lockedByOther(node, user))
        return failure;
    if (!node.isDir)
        return std::nullopt;
    const auto range = below(node.path);
    // Reads the raw lock columns, hence the comparison with the current time: an expired lock
    // keeps its lock_uid in the table. Both 0 and the asking user count as not locked.
    CachedStatement q(m_database, "SELECT 1 FROM nodes WHERE owner = ? AND space = ? AND path > ? AND path < ?"
                                  " AND is_deleted = 0 AND lock_uid NOT IN (0, ?) AND lock_until > ? LIMIT 1");
    q->bind(1, static_cast<int64_t>(node.owner));
    q->bind(2, node.space.toStdString());
    q->bind(3, range.first);
    q->bind(4, range.second);
    q->bind(5, static_cast<int64_t>(user));
    q->bind(6, static_cast<int64_t>(nowSeconds()));
    if (!q->executeStep())
        return std::nullopt;
    return Locked;
}

// When this returns nothing, the node is known to exist; remove and move dereference their
// optional on that ground.
std::optional<Failure> FileTree::unchangeable(const std::optional<Node> &node, qint64 user)
{
    if (!node)
        return notFound();
    return lockedBelow(*node, user);
}

std::optional<Failure> FileTree::refusedTarget(const SpaceRef &from, const QString &fromPath, const SpaceRef &to,
                                              const QString &toPath, const QString &verb)
{
    if (toPath == QLatin1String("/"))
        return badRequest(QStringLiteral("The root cannot be replaced"));
    const bool sameSpace = from.owner == to.owner && from.name == to.name;
    // The added slash limits the test to real descendants: "/a" may not go to "/a/b" but may go to
    // "/ab". An equal path is let through, and the callers deal with it in their own ways.
    if (sameSpace && toPath.startsWith(fromPath + QLatin1Char('/')))
        return badRequest(QStringLiteral("A folder cannot be %1 into itself").arg(verb));
    return std::nullopt;
}

// Counterpart of lockedBelow for deleted items, which that query skips. It covers the whole group
// deleted together, not just one path.
std::optional<Failure> FileTree::lockedInRecycled(qint64 recycleId, qint64 user)
{
    CachedStatement q(m_database, "SELECT 1 FROM nodes WHERE recycle_id = ? AND is_deleted = 1"
                                  " AND lock_uid NOT IN (0, ?) AND lock_until > ? LIMIT 1");
    q->bind(1, static_cast<int64_t>(recycleId));
    q->bind(2, static_cast<int64_t>(user));
    q->bind(3, static_cast<int64_t>(nowSeconds()));
    if (!q->executeStep())
        return std::nullopt;
    return Locked;
}

// items: the subtree below oldRoot, which is to reappear below newRoot.
std::optional<Failure> FileTree::refusedSubtree(const QString &newRoot, const QString &oldRoot, const QList<Node> &items)
{
    // Below the new root only the longest path is tested, since the part after the old root is
    // carried over unchanged. Moving "/a" with "/a/x" and "/a/long" to "/b" tests "/b" and then
    // "/b/long".
    const Node *longest = nullptr;
    for (const Node &n : items) {
        if (!longest || n.path.size() > longest->path.size())
            longest = &n;
    }
    if (auto failure = ItemNames::refusal(newRoot))
        return failure;
    if (longest)
        return ItemNames::refusal(newRoot + longest->path.mid(oldRoot.size()));
    return std::nullopt;
}

namespace {

// A file's content as a node row and a revision row both hold it, bound to six
// placeholders from first on: bytes, hash, blocks, rev, rev_index, modified.
void bindContent(SQLite::Statement &q, int first, const Node &n)
{
    // The order matches the column lists of the node insert, the node update and the revision
    // insert; a change here has to be made in all three.
    q.bind(first, static_cast<int64_t>(n.bytes));
    q.bind(first + 1, n.hash.toStdString());
    q.bind(first + 2, n.blocks.join(QLatin1Char(',')).toStdString());
    q.bind(first + 3, n.rev.toStdString());
    q.bind(first + 4, n.revIndex);
    q.bind(first + 5, static_cast<int64_t>(n.modified));
}

} // namespace

Outcome<Node> FileTree::insertNode(const Node &n)
{
    // The recycle and lock columns start at 0 whatever the given node holds, so a copy of a locked
    // file starts unlocked.
    CachedStatement q(m_database,
                      "INSERT INTO nodes(owner, space, path, parent, is_dir, bytes, hash, blocks, rev, rev_index,"
                      " modified, creator, is_deleted, recycle_id, lock_uid, lock_until, access_mode)"
                      " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,0,0,0,0,?)");
    q->bind(1, static_cast<int64_t>(n.owner));
    q->bind(2, n.space.toStdString());
    q->bind(3, n.path.toStdString());
    q->bind(4, parentOf(n.path).toStdString());
    q->bind(5, n.isDir ? 1 : 0);
    // Fills placeholders 6 to 11, which is why the creator follows at 12.
    bindContent(*q, 6, n);
    q->bind(12, static_cast<int64_t>(n.creator));
    q->bind(13, n.accessMode);
    q->exec();
    Node stored = n;
    // Has to be read before logChange, whose own insert would replace the last row id.
    stored.neid = m_database.db().getLastInsertRowid();
    m_holders.noteFile(n.owner, n.blocks);
    logChange(n.spaceRef(), n.path);
    return stored;
}

// Stores the path only, not what happened to it: changes looks up the state when the log is read.
// Called within the transaction of the change, the entry disappears with it on rollback.
void FileTree::logChange(const SpaceRef &space, const QString &path)
{
    CachedStatement q(m_database, "INSERT INTO changes(owner, space, path) VALUES(?,?,?)");
    q->bind(1, static_cast<int64_t>(space.owner));
    q->bind(2, space.name.toStdString());
    q->bind(3, path.toStdString());
    q->exec();
}

// The history also holds the current content, as each new revision is written here right after the
// node. The node must already have its neid.
void FileTree::addRevision(const Node &n, qint64 user, const QString &op)
{
    CachedStatement q(m_database, "INSERT INTO revisions(neid, bytes, hash, blocks, rev, rev_index, modified,"
                                  " user_id, op) VALUES(?,?,?,?,?,?,?,?,?)");
    q->bind(1, static_cast<int64_t>(n.neid));
    bindContent(*q, 2, n);
    q->bind(8, static_cast<int64_t>(user));
    q->bind(9, op.toStdString());
    q->exec();
}

Outcome<Node> FileTree::ensureFolder(const SpaceRef &space, const QString &path, qint64 user)
{
    // Ends the recursion. The root is made up on the spot and no row is written for it, so its
    // neid is not that of a stored node.
    if (path == QLatin1String("/")) {
        Node root;
        root.owner = space.owner;
        root.space = space.name;
        root.path = path;
        root.isDir = true;
        root.accessMode = AllAccess;
        return root;
    }
    if (auto existing = liveNode(space, path)) {
        if (!existing->isDir)
            return Conflict;
        return *existing;
    }
    // Parents are settled before anything is inserted, so a file in the way is reported with no
    // folder created. For "/a/b/c" with only "/a" present, "/a/b" is inserted first and then
    // "/a/b/c".
    auto parent = ensureFolder(space, parentOf(path), user);
    if (!parent.ok())
        return parent;
    Node folder;
    folder.owner = space.owner;
    folder.space = space.name;
    folder.path = path;
    folder.isDir = true;
    folder.rev = newRev();
    folder.modified = nowSeconds();
    folder.creator = user;
    folder.accessMode = AllAccess;
    return insertNode(folder);
}

// A folder that already exists is returned as a success, not as a conflict. The name is checked
// here because ensureFolder does not check names.
Outcome<Node> FileTree::makeFolder(const SpaceRef &space, const QString &path, qint64 user)
{
    if (auto failure = ItemNames::refusal(path))
        return *failure;
    DatabaseLock lock(m_database);
    SQLite::Transaction transaction(m_database.db());
    auto result = ensureFolder(space, path, user);
    if (result.ok())
        transaction.commit();
    return result;
}

QString FileTree::freeName(const SpaceRef &space, const QString &path)
{
    const QString parent = parentOf(path);
    const QString name = path.section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start an extension: "a.txt" becomes "a (1).txt", but
    // ".profile" becomes ".profile (1)". Only the last dot counts, so "a.tar.gz" becomes "a.tar
    // (1).gz".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // Starts at 1 without trying the given path itself. The result stays free only as long as the
    // caller keeps the database lock.
    for (int i = 1;; ++i) {
        const QString candidate = (parent == QLatin1String("/") ? QString() : parent) + QLatin1Char('/') + base
            + QStringLiteral(" (%1)").arg(i) + ext;
        if (!liveNode(space, candidate))
            return candidate;
    }
}

// Shared path of both uploads. The rule sees the live node under the lock and either answers the
// call itself or sets whether an existing file is replaced. The lock is held until the write is
// done, so the node the rule judged is the one that is written.
Outcome<Node> FileTree::storeBlocks(const SpaceRef &space, const QString &path, qint64 user,
                                    const QStringList &blocks, qint64 bytes, qint64 quota, const ReplaceRule &rule)
{
    if (path == QLatin1String("/"))
        return badRequest(QStringLiteral("A file needs a name"));
    // Computed before the lock is taken, so other database work does not wait for it.
    const QString hash = ContentHash::fileHash(blocks);
    // Only noted here, not refused: storeFileOver enforces it for new files, so an existing file
    // whose name would now be refused can still be replaced.
    const bool named = !ItemNames::refusal(path);
    DatabaseLock lock(m_database);
    std::optional<Node> existing = liveNode(space, path);
    bool replaces = true;
    if (std::optional<Outcome<Node>> answer = rule(existing, hash, replaces))
        return std::move(*answer);
    return storeFileOver(std::move(existing), space, path, user, blocks, hash, named, bytes, replaces, quota);
}

Outcome<Node> FileTree::storeFile(const SpaceRef &space, const QString &path, qint64 user, const QStringList &blocks,
                                  qint64 bytes, bool overwrite, qint64 quota, const QString &parentRev)
{
    return storeBlocks(space, path, user, blocks, bytes, quota,
                       [&](const std::optional<Node> &existing, const QString &, bool &replaces)
                           -> std::optional<Outcome<Node>> {
                           // Without overwrite an existing file is left alone and the upload gets
                           // a free name beside it, so the revision it is based on does not
                           // matter.
                           replaces = overwrite;
                           if (existing && overwrite && isEarlierRevision(*existing, parentRev)) {
                               // The holder of a lock is the one to name, when there is one.
                               if (auto failure = lockedByOther(*existing, user))
                                   return *failure;
                               return RevisionConflict;
                           }
                           return std::nullopt;
                       });
}

bool FileTree::isEarlierRevision(const Node &file, const QString &rev)
{
    // An upload that names no revision or the current one is not stale. With history r1, r2, r3
    // and r3 current, r1 and r2 are earlier; an unknown name is not. Folders are passed on for
    // storeFileOver to refuse.
    if (file.isDir || rev.isEmpty() || rev == file.rev)
        return false;
    // A revision this file never had tells nothing of it (some uploads name
    // their folder's): only one of its own that was replaced since is stale.
    const QList<FileRevision> known = revisions(file.neid);
    return std::any_of(known.begin(), known.end(), [&](const FileRevision &r) { return r.rev == rev; });
}

Outcome<Node> FileTree::storeFileOver(std::optional<Node> existing, const SpaceRef &space, const QString &path,
                                      qint64 user, const QStringList &blocks, const QString &hash, bool named,
                                      qint64 bytes, bool overwrite, qint64 quota, const QString &overwriteOp)
{
    // Opened before the checks, so each early return below rolls back on its own.
    SQLite::Transaction transaction(m_database.db());
    QString target = path;
    if (existing && existing->isDir)
        return Conflict;
    if (existing && !overwrite) {
        target = freeName(space, path);
        // From here on the upload counts as a new file: the old one's lock, size and revision
        // number no longer matter.
        existing.reset();
    }
    // A path already found acceptable is not tested twice, but a name made by freeName has grown
    // and must be.
    if (!existing && (target != path || !named)) {
        if (auto failure = ItemNames::refusal(target))
            return *failure;
    }
    if (existing) {
        if (auto failure = lockedByOther(*existing, user))
            return *failure;
    }
    // Only the growth counts: replacing 30 bytes with 45 asks for 15 more.
    if (auto failure = quotaFailure(user, bytes - (existing ? existing->bytes : 0), quota))
        return *failure;
    auto parent = ensureFolder(space, parentOf(target), user);
    if (!parent.ok())
        return parent;

    // Starting from the existing row keeps its neid, creator and access mode, so the history stays
    // attached to the same node.
    Node file = existing ? *existing : Node();
    file.owner = space.owner;
    file.space = space.name;
    file.path = target;
    file.isDir = false;
    file.bytes = bytes;
    file.blocks = blocks;
    file.hash = hash;
    file.rev = newRev();
    file.revIndex = existing ? existing->revIndex + 1 : 1;
    file.modified = nowSeconds();
    if (!existing) {
        file.creator = user;
        file.accessMode = AllAccess;
        auto inserted = insertNode(file);
        // Takes over the stored node because its neid is needed for the revision below.
        file = inserted.value();
    } else {
        CachedStatement q(m_database, "UPDATE nodes SET bytes = ?, hash = ?, blocks = ?, rev = ?, rev_index = ?,"
                                      " modified = ? WHERE neid = ?");
        bindContent(*q, 1, file);
        q->bind(7, static_cast<int64_t>(file.neid));
        q->exec();
        m_holders.noteFile(space.owner, file.blocks);
        logChange(space, file.path);
    }
    // The given operation name applies only to a replacement; a new file is recorded as "create".
    addRevision(file, user, existing ? overwriteOp : QStringLiteral("create"));
    transaction.commit();
    return file;
}

Outcome<Node> FileTree::storeSyncFile(const SpaceRef &space, const QString &path, qint64 user,
                                      const QStringList &blocks, qint64 bytes, const QString &parentRev, qint64 quota)
{
    return storeBlocks(space, path, user, blocks, bytes, quota,
                       [&](const std::optional<Node> &existing, const QString &hash, bool &replaces)
                           -> std::optional<Outcome<Node>> {
                           if (existing && !existing->isDir) {
                               // The same content is already there, so the node is returned as it
                               // is, with no new revision, change entry or quota check.
                               if (existing->hash == hash)
                                   return *existing;
                               // Replaces only when the upload is based on the current revision.
                               // If the file is at r5 and the upload names r4 or nothing, both
                               // contents are kept: "a.txt" stays and the upload becomes "a
                               // (1).txt".
                               replaces = !parentRev.isEmpty() && parentRev == existing->rev;
                           }
                           return std::nullopt;
                       });
}

Outcome<Node> FileTree::remove(const SpaceRef &space, const QString &path, qint64 user)
{
    DatabaseLock lock(m_database);
    auto target = liveNode(space, path);
    if (auto failure = unchangeable(target, user))
        return *failure;
    SQLite::Transaction transaction(m_database.db());
    // Read before the update, which takes these rows out of the live subtree; their paths are
    // still needed for the log.
    const QList<Node> below_ = subtree(space, path, false);
    const auto range = below(path);
    // Everything removed together gets the neid of the removed item as its recycle_id: removing
    // folder 7 with files 8 and 9 marks all three with 7. Items below that were deleted earlier
    // keep their own id and stay a separate group.
    SQLite::Statement q(m_database.db(), "UPDATE nodes SET is_deleted = 1, recycle_id = ?, modified = ? WHERE owner = ?"
                                         " AND space = ? AND is_deleted = 0 AND (path = ? OR (path > ? AND path < ?))");
    q.bind(1, static_cast<int64_t>(target->neid));
    q.bind(2, static_cast<int64_t>(nowSeconds()));
    q.bind(3, static_cast<int64_t>(space.owner));
    q.bind(4, space.name.toStdString());
    q.bind(5, path.toStdString());
    q.bind(6, range.first);
    q.bind(7, range.second);
    q.exec();
    logChange(space, path);
    for (const Node &n : below_)
        logChange(space, n.path);
    transaction.commit();
    target->isDeleted = true;
    target->recycleId = target->neid;
    return *target;
}

Outcome<Node> FileTree::undelete(const SpaceRef &space, const QString &path, qint64 user, qint64 quota)
{
    DatabaseLock lock(m_database);
    // Several deleted items may have had this path; the one with the highest recycle_id is taken.
    SQLite::Statement find(m_database.db(), "SELECT recycle_id FROM nodes WHERE owner = ? AND space = ? AND path = ?"
                                            " AND is_deleted = 1 ORDER BY recycle_id DESC LIMIT 1");
    find.bind(1, static_cast<int64_t>(space.owner));
    find.bind(2, space.name.toStdString());
    find.bind(3, path.toStdString());
    if (!find.executeStep())
        return notFound(QStringLiteral("No deleted item at this path"));
    const qint64 recycleId = find.getColumn(0).getInt64();
    // Something new may have taken the path since the deletion. It is neither replaced nor
    // renamed.
    if (liveNode(space, path))
        return Conflict;

    // Adds up the files of the whole group, as they all come back together. COALESCE covers a
    // group of folders only.
    SQLite::Statement sum(m_database.db(), "SELECT COALESCE(SUM(bytes), 0) FROM nodes WHERE recycle_id = ? AND is_deleted = 1 AND is_dir = 0");
    sum.bind(1, static_cast<int64_t>(recycleId));
    sum.executeStep();
    if (auto failure = quotaFailure(user, sum.getColumn(0).getInt64(), quota))
        return *failure;

    SQLite::Transaction transaction(m_database.db());
    auto parent = ensureFolder(space, parentOf(path), user);
    if (!parent.ok())
        return parent;
    // The paths must be collected first, because the update clears the recycle_id that finds them.
    SQLite::Statement paths(m_database.db(), "SELECT path FROM nodes WHERE recycle_id = ? AND is_deleted = 1");
    paths.bind(1, static_cast<int64_t>(recycleId));
    QStringList restored;
    while (paths.executeStep())
        restored << text(paths.getColumn(0));
    SQLite::Statement q(m_database.db(), "UPDATE nodes SET is_deleted = 0, recycle_id = 0 WHERE recycle_id = ? AND is_deleted = 1");
    q.bind(1, static_cast<int64_t>(recycleId));
    q.exec();
    for (const QString &p : restored)
        logChange(space, p);
    transaction.commit();
    return *liveNode(space, path);
}

Outcome<Node> FileTree::purge(const SpaceRef &space, const QString &path, qint64 user)
{
    DatabaseLock lock(m_database);
    // A deleted item at the path is chosen before a live one. When both exist, the first purge
    // removes the deleted item and leaves the live one.
    SQLite::Statement find(m_database.db(), std::string(NodeColumns) + "WHERE owner = ? AND space = ? AND path = ?"
                                            " ORDER BY is_deleted DESC, recycle_id DESC LIMIT 1");
    find.bind(1, static_cast<int64_t>(space.owner));
    find.bind(2, space.name.toStdString());
    find.bind(3, path.toStdString());
    if (!find.executeStep())
        return notFound();
    const Node target = readNode(find);
    // The two cases check the same set of rows that is deleted afterwards: the recycle group or
    // the live subtree.
    if (auto failure = target.isDeleted ? lockedInRecycled(target.recycleId, user) : lockedBelow(target, user))
        return *failure;

    // Deleted items go with everything deleted alongside them; a live item with its live subtree.
    SQLite::Transaction transaction(m_database.db());
    QList<qint64> ids;
    // No change is logged for this group, since remove logged each path when the items stopped
    // being live.
    if (target.isDeleted) {
        SQLite::Statement q(m_database.db(), "SELECT neid FROM nodes WHERE recycle_id = ? AND is_deleted = 1");
        q.bind(1, static_cast<int64_t>(target.recycleId));
        while (q.executeStep())
            ids << q.getColumn(0).getInt64();
    } else {
        ids << target.neid;
        for (const Node &n : subtree(space, path, false)) {
            ids << n.neid;
            logChange(space, n.path);
        }
        logChange(space, path);
    }
    for (qint64 id : std::as_const(ids)) {
        // Each of these tables refers to the node by neid, so a new one that does the same needs
        // its statement here.
        for (const char *sql : {"DELETE FROM nodes WHERE neid = ?", "DELETE FROM revisions WHERE neid = ?",
                                "DELETE FROM deliveries WHERE neid = ?", "DELETE FROM bookmarks WHERE neid = ?"}) {
            SQLite::Statement q(m_database.db(), sql);
            q.bind(1, static_cast<int64_t>(id));
            q.exec();
        }
    }
    transaction.commit();
    return target;
}

// Rows are updated in place and keep their neid, so revisions and locks move along. Only live
// items move; deleted ones keep their old location. Unlike copy, a taken target is a conflict and
// no free name is sought.
Outcome<Node> FileTree::move(const SpaceRef &from, const QString &fromPath, const SpaceRef &to, const QString &toPath,
                             qint64 user)
{
    DatabaseLock lock(m_database);
    auto source = liveNode(from, fromPath);
    if (auto failure = unchangeable(source, user))
        return *failure;
    if (auto failure = refusedTarget(from, fromPath, to, toPath, QStringLiteral("moved")))
        return *failure;
    // Must come before the test for a taken target, where the item would conflict with itself.
    if (from.owner == to.owner && from.name == to.name && toPath == fromPath)
        return *source;
    if (liveNode(to, toPath))
        return Conflict;

    // Holds the old paths, which the name check and the change log need and the update overwrites.
    const QList<Node> moved = subtree(from, fromPath, false);
    if (auto failure = refusedSubtree(toPath, fromPath, moved))
        return *failure;
    SQLite::Transaction transaction(m_database.db());
    auto parent = ensureFolder(to, parentOf(toPath), user);
    if (!parent.ok())
        return parent;
    const auto range = below(fromPath);
    const int oldLength = fromPath.size();
    // Placeholders are numbered because several are used twice. The moved item gets its new parent
    // directly, while rows below have the old prefix swapped in path and parent alike. Moving "/a"
    // to "/x/b" turns "/a/c/d" with parent "/a/c" into "/x/b/c/d" with parent "/x/b/c".
    SQLite::Statement q(m_database.db(),
                        "UPDATE nodes SET owner = ?1, space = ?2, path = ?3 || substr(path, ?4 + 1),"
                        " parent = CASE WHEN path = ?5 THEN ?6 ELSE ?3 || substr(parent, ?4 + 1) END"
                        " WHERE owner = ?7 AND space = ?8 AND is_deleted = 0 AND (path = ?5 OR (path > ?9 AND path < ?10))");
    q.bind(1, static_cast<int64_t>(to.owner));
    q.bind(2, to.name.toStdString());
    q.bind(3, toPath.toStdString());
    q.bind(4, oldLength);
    q.bind(5, fromPath.toStdString());
    q.bind(6, parentOf(toPath).toStdString());
    q.bind(7, static_cast<int64_t>(from.owner));
    q.bind(8, from.name.toStdString());
    q.bind(9, range.first);
    q.bind(10, range.second);
    q.exec();
    // insertNode and storeFileOver note the blocks an owner receives; a move bypasses both, so it
    // is done here when the owner changes.
    if (to.owner != from.owner) {
        m_holders.noteFile(to.owner, source->blocks);
        for (const Node &n : moved)
            m_holders.noteFile(to.owner, n.blocks);
    }
    // Both places are logged: a reader of the old path finds no live node there, and a reader of
    // the new path finds the moved one.
    logChange(from, fromPath);
    logChange(to, toPath);
    for (const Node &n : moved) {
        logChange(from, n.path);
        logChange(to, toPath + n.path.mid(oldLength));
    }
    transaction.commit();
    return *liveNode(to, toPath);
}

// Copies rows, with block lists taken over as they are. The source's locks do not matter, as it is
// only read. Each copied file starts a history of its own, at index 1 with a "copy" entry, and
// belongs to the copying user.
Outcome<Node> FileTree::copy(const SpaceRef &from, const QString &fromPath, const SpaceRef &to, const QString &toPath,
                             qint64 user, qint64 quota)
{
    DatabaseLock lock(m_database);
    auto source = liveNode(from, fromPath);
    if (!source)
        return notFound();
    if (auto failure = refusedTarget(from, fromPath, to, toPath, QStringLiteral("copied")))
        return *failure;
    QList<Node> items{*source};
    // Listed in full before the first insert, so rows added by the copy cannot become part of what
    // is copied.
    items += subtree(from, fromPath, false);
    qint64 bytes = 0;
    for (const Node &n : std::as_const(items))
        bytes += n.isDir ? 0 : n.bytes;
    if (auto failure = quotaFailure(user, bytes, quota))
        return *failure;

    // Copying an item onto its own path also ends up here and gives a numbered duplicate beside
    // it.
    const QString target = liveNode(to, toPath) ? freeName(to, toPath) : toPath;
    if (auto failure = refusedSubtree(target, fromPath, items))
        return *failure;
    SQLite::Transaction transaction(m_database.db());
    auto parent = ensureFolder(to, parentOf(target), user);
    if (!parent.ok())
        return parent;
    for (Node n : std::as_const(items)) {
        n.owner = to.owner;
        n.space = to.name;
        // For the source itself the remainder is empty, giving the target. Copying "/a" to "/b"
        // turns "/a/c" into "/b/c".
        n.path = target + n.path.mid(fromPath.size());
        n.rev = newRev();
        n.revIndex = 1;
        n.modified = nowSeconds();
        n.creator = user;
        auto inserted = insertNode(n);
        if (!n.isDir)
            addRevision(inserted.value(), user, QStringLiteral("copy"));
    }
    transaction.commit();
    return *liveNode(to, target);
}

// Sorted by row id, with the current revision included. An unknown neid gives an empty list.
QList<FileRevision> FileTree::revisions(qint64 neid)
{
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "SELECT rev, rev_index, bytes, hash, blocks, modified, user_id, op FROM revisions"
                                         " WHERE neid = ? ORDER BY id");
    q.bind(1, static_cast<int64_t>(neid));
    QList<FileRevision> result;
    while (q.executeStep()) {
        FileRevision r;
        r.rev = text(q.getColumn(0));
        r.revIndex = q.getColumn(1).getInt();
        r.bytes = q.getColumn(2).getInt64();
        r.hash = text(q.getColumn(3));
        const QString blocks = text(q.getColumn(4));
        r.blocks = blocks.isEmpty() ? QStringList() : blocks.split(QLatin1Char(','));
        r.modified = q.getColumn(5).getInt64();
        r.userId = q.getColumn(6).getInt64();
        r.op = text(q.getColumn(7));
        result << r;
    }
    return result;
}

Outcome<Node> FileTree::restoreRevision(qint64 neid, const QString &rev, qint64 user, qint64 quota)
{
    DatabaseLock lock(m_database);
    auto current = nodeById(neid);
    if (!current || current->isDeleted || current->isDir)
        return notFound();
    for (const FileRevision &r : revisions(neid)) {
        if (r.rev != rev)
            continue;
        // Already the current content, so nothing is written and the history does not grow.
        if (r.rev == current->rev)
            return *current;
        // The history names a restore as one, not as an upload of the old content.
        return storeFileOver(current, current->spaceRef(), current->path, user, r.blocks, r.hash, true, r.bytes, true,
                             quota, QStringLiteral("restore"));
    }
    return Failure{404, QStringLiteral("revision not found"), QStringLiteral("This version of the file does not exist")};
}

Outcome<Node> FileTree::lock(qint64 neid, qint64 user, qint64 seconds)
{
    // Zero or negative durations become one second, and long ones are cut to the maximum. A holder
    // who locks again replaces the end, which may shorten the lock.
    return setLock(neid, user, user, nowSeconds() + qBound<qint64>(1, seconds, MaxLockSeconds));
}

Outcome<Node> FileTree::lockWithoutEnd(qint64 neid, qint64 user)
{
    // An end no clock reaches: every test of a lock compares its end with now.
    return setLock(neid, user, user, std::numeric_limits<qint64>::max());
}

Outcome<Node> FileTree::unlock(qint64 neid, qint64 user)
{
    // Another user's lock cannot be released this way while it lasts, because setLock refuses
    // first.
    return setLock(neid, user, 0, 0);
}

// user is the one asking, owner the one to record as holder, with 0 for none. An expired lock does
// not stand in the way, as nodeById already reads it as free. No revision or change entry is
// written.
Outcome<Node> FileTree::setLock(qint64 neid, qint64 user, qint64 owner, qint64 until)
{
    DatabaseLock lock_(m_database);
    auto target = nodeById(neid);
    if (!target || target->isDeleted)
        return notFound();
    if (auto failure = lockedByOther(*target, user))
        return *failure;
    SQLite::Statement q(m_database.db(), "UPDATE nodes SET lock_uid = ?, lock_until = ? WHERE neid = ?");
    q.bind(1, static_cast<int64_t>(owner));
    q.bind(2, static_cast<int64_t>(until));
    q.bind(3, static_cast<int64_t>(neid));
    q.exec();
    target->lockUid = owner;
    return *target;
}

// Neither the node's existence nor its locks are checked; an unknown neid changes nothing and is
// not reported.
void FileTree::setAccessMode(qint64 neid, int mode)
{
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "UPDATE nodes SET access_mode = ? WHERE neid = ?");
    q.bind(1, mode);
    q.bind(2, static_cast<int64_t>(neid));
    q.exec();
}

// The cursor is the sequence number up to which the caller has seen the log. An entry pairs a path
// with its live node at the time of reading, or with none if it is gone. A path changed twice can
// appear twice, with the same state.
ChangePage FileTree::changes(const SpaceRef &space, const QString &root, const QString &cursor, int limit)
{
    DatabaseLock lock(m_database);
    SQLite::Statement last(m_database.db(), "SELECT COALESCE(MAX(seq), 0) FROM changes");
    last.executeStep();
    // Taken across all spaces and under the same lock as the query below, so no entry can slip in
    // between the two.
    const qint64 newest = last.getColumn(0).getInt64();

    ChangePage page;
    bool valid = true;
    qint64 from = cursor.isEmpty() ? 0 : cursor.toLongLong(&valid);
    // A cursor that is no number, is negative or lies beyond the log cannot be continued. Reading
    // starts over and reset tells the caller; an empty cursor also starts at 0, but without the
    // flag.
    if (!valid || from < 0 || from > newest) {
        page.reset = true;
        from = 0;
    }
    const auto range = below(root);
    SQLite::Statement q(m_database.db(), "SELECT seq, path FROM changes WHERE owner = ? AND space = ? AND seq > ?"
                                         " AND (path = ? OR (path > ? AND path < ?)) ORDER BY seq LIMIT ?");
    q.bind(1, static_cast<int64_t>(space.owner));
    q.bind(2, space.name.toStdString());
    q.bind(3, static_cast<int64_t>(from));
    q.bind(4, root.toStdString());
    q.bind(5, range.first);
    q.bind(6, range.second);
    // One row more than asked for shows whether anything is left; it is not delivered.
    q.bind(7, limit + 1);
    qint64 lastSeq = from;
    while (q.executeStep()) {
        if (page.entries.size() == limit) {
            page.hasMore = true;
            break;
        }
        lastSeq = q.getColumn(0).getInt64();
        const QString path = text(q.getColumn(1));
        page.entries.append({path, liveNode(space, path)});
    }
    // On the last page the cursor jumps to the end of the log, past entries of other spaces and
    // folders. With a limit of 2, matches at 5, 8 and 12 and the newest entry at 20, the first
    // page ends with cursor 8 and the second with 20.
    page.cursor = page.hasMore ? lastSeq : newest;
    return page;
}
