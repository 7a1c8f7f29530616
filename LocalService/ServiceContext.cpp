/*
 * Sets up the stores that the route groups share and answers the questions they have in common:
 * which space or item a request means, and whether a share stands in the way. Requests run on
 * several threads, so the state kept in memory sits behind three mutexes: one for the manifest and
 * update package, one for document locks, one for item marks. Getters return copies, so no caller
 * holds a lock afterwards.
 */
#include "ServiceContext.h"

#include "ContentHash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>

ServiceContext::ServiceContext(const ServiceOptions &opts)
    : options(opts)
    , database((QDir().mkpath(opts.dataDir), opts.dataDir + QStringLiteral("/service.db")))
    , accounts(database, opts.defaultQuota)
    , tree(database)
    , blocks(opts.dataDir + QStringLiteral("/blocks"))
    , jobThreshold(opts.jobThreshold)
    , deltaPageSize(opts.deltaPageSize)
    , m_manifest{{QStringLiteral("bundleVersion"), QStringLiteral("1")}}
{
    QFile::setPermissions(opts.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QJsonObject ServiceContext::manifest() const
{
    std::lock_guard lock(m_manifestMutex);
    return m_manifest;
}

void ServiceContext::setManifest(const QJsonObject &keys)
{
    std::lock_guard lock(m_manifestMutex);
    m_manifest = keys;
}

std::optional<ServiceContext::UpdatePackage> ServiceContext::updatePackage() const
{
    std::lock_guard lock(m_manifestMutex);
    return m_updatePackage;
}

void ServiceContext::setUpdatePackage(const QString &name, const QByteArray &content)
{
    std::optional<UpdatePackage> package;
    if (!name.isEmpty()) {
        package = UpdatePackage{name, content,
                                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())};
    }
    // The digest is worked out before the lock is taken, so readers don't wait while a large
    // package is hashed.
    std::lock_guard lock(m_manifestMutex);
    m_updatePackage = std::move(package);
}

Outcome<SpaceRef> ServiceContext::space(const HttpExchange &exchange, const QString &pathType) const
{
    const QString name = pathType.isEmpty() ? QStringLiteral("self") : pathType;
    if (!FileTree::isSpace(name))
        return badRequest(QStringLiteral("Unknown path_type \"%1\"").arg(name));
    // Owner 0 marks the space common to all users, which is also how visible() lets everyone
    // through. Any other space belongs to the caller, so exchange.user must be set.
    return SpaceRef{name == QLatin1String("ent") ? 0 : exchange.user->id, name};
}

Outcome<Node> ServiceContext::item(const HttpExchange &exchange, const QString &rawPath, const QString &pathType,
                                   const QString &neid)
{
    bool numeric = false;
    const qint64 id = neid.trimmed().toLongLong(&numeric);
    // A positive id wins and the path is ignored; an empty, zero or non-numeric one falls through
    // to the path. Deleted items and those of other users get the same "not found" as unknown ids.
    if (numeric && id > 0) {
        auto node = tree.nodeById(id);
        if (!node || node->isDeleted || !visible(*node, exchange.user->id))
            return notFound();
        return *node;
    }
    auto where = space(exchange, pathType);
    if (!where.ok())
        return where.failure();
    const auto path = FileTree::normalizePath(rawPath);
    if (!path)
        return badRequest(QStringLiteral("Invalid path"));
    // The root is built here without asking the tree.
    if (*path == QLatin1String("/")) {
        Node root;
        root.owner = where.value().owner;
        root.space = where.value().name;
        root.path = *path;
        root.isDir = true;
        root.accessMode = FileTree::AllAccess;
        return root;
    }
    auto node = tree.node(where.value(), *path);
    if (!node)
        return notFound();
    return *node;
}

// An unknown user gets a quota of 0.
qint64 ServiceContext::quotaOf(qint64 userId)
{
    const auto user = accounts.user(userId);
    return user ? user->quota : 0;
}

// Blocks are written before the file that names them; if one fails, no file is stored, though
// earlier blocks stay. Empty content makes a file with no blocks.
Outcome<Node> ServiceContext::storeContent(const SpaceRef &space, const QString &path, qint64 userId,
                                           const QByteArray &content)
{
    QStringList digests;
    for (qint64 offset = 0; offset < content.size(); offset += ContentHash::BlockSize) {
        const QByteArray block = content.mid(offset, ContentHash::BlockSize);
        digests << ContentHash::blockDigest(block);
        if (!blocks.put(digests.last(), block))
            return Failure{500, QStringLiteral("storage error"), QStringLiteral("A block could not be written")};
    }
    return tree.storeFile(space, path, userId, digests, content.size(), true, -1);
}

QString isoTime(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// Divides by 1024 until the value is below it or the units run out: 1000 gives "1000 bytes", 1536
// gives "1.50 KB".
QString sizeText(qint64 bytes)
{
    static const char *const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 bytes").arg(bytes)
                     : QStringLiteral("%1 %2").arg(QString::number(value, 'f', 2), QLatin1String(units[unit]));
}

bool ServiceContext::hasDocsLock(qint64 neid) const
{
    std::lock_guard lock(m_docsLockMutex);
    return m_docsLocks.contains(neid);
}

ServiceContext::ItemMarks ServiceContext::itemMarks(qint64 neid) const
{
    std::lock_guard lock(m_marksMutex);
    const auto found = m_itemMarks.find(neid);
    return found == m_itemMarks.end() ? ItemMarks() : found->second;
}

// Replaces the whole set: to change one flag, read the marks first and pass them back altered.
void ServiceContext::setItemMarks(qint64 neid, const ItemMarks &marks)
{
    std::lock_guard lock(m_marksMutex);
    m_itemMarks[neid] = marks;
}

// Walks from the item up to, but not including, the root: for /a/b/c.txt it checks the file, /a/b
// and /a. An unset "shared" mark counts as not shared.
std::optional<Failure> ServiceContext::shareConflict(const Node &node)
{
    const SpaceRef where = node.spaceRef();
    for (QString path = node.path; !path.isEmpty() && path != QLatin1String("/"); path = FileTree::parentOf(path)) {
        const std::optional<Node> step = path == node.path ? std::optional<Node>(node) : tree.node(where, path);
        if (step && itemMarks(step->neid).shared.value_or(false))
            return Failure{412, QStringLiteral("share conflict"),
                           QStringLiteral("The item is shared with other users, or lies in a shared folder; "
                                          "they will no longer find it there. Continue?")};
    }
    return std::nullopt;
}

// Locks are not counted: one release undoes any number of holds.
void ServiceContext::setDocsLock(qint64 neid, bool held)
{
    std::lock_guard lock(m_docsLockMutex);
    if (held)
        m_docsLocks.insert(neid);
    else
        m_docsLocks.erase(neid);
}
