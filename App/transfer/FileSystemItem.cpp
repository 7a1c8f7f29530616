/*
 * Builds a tree of server folders one level at a time. loadRootData() asks the session for "/" of
 * each space and wraps the answers as nodes without a parent; requestChildren() lists one folder
 * below them. A listing leaves the tree as it is: its callback turns the answer into nodes with
 * childFoldersOf() and installs them with setListedChildren(). Nodes own their children through
 * shared pointers and refer to their parent by a raw one, so a parent has to outlive its children.
 * A counter in each node decides whether a late answer still counts.
 */
#include "FileSystemItem.h"

#include "NDUserSession.h"
#include "TransferPaths.h"

namespace {

const QString FolderContent = QStringLiteral("dir");

} // namespace

FileSystemItem::FileSystemItem(const QString &path, const Entry &boxData, FileSystemItem *parent)
    : m_relativePath(TransferPaths::lastComponent(path))
    , m_pathType(boxData.path_type.toText())
    , m_parent(parent)
    , m_boxData(boxData)
{
    // Listings do not always repeat the space on every child.
    if (m_pathType.isEmpty() && parent)
        m_pathType = parent->path_type();
    // The record gets the inherited space too, because requestChildren() sends the record's
    // path_type, not m_pathType.
    if (m_boxData.path_type.isEmpty())
        m_boxData.path_type = m_pathType;
}

FileSystemItem::Ptr FileSystemItem::initWithPath(const QString &path, const Entry &boxData, FileSystemItem *parent)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared pointer has to own
    // the node from the start, since requestChildren() relies on weak_from_this().
    return Ptr(new FileSystemItem(path, boxData, parent));
}

QStringList FileSystemItem::rootSpaceTypes()
{
    const std::optional<NDUserInfo> user = NDUserSession::shareUserSession()->getLoginUserInfo();
    QStringList types{QStringLiteral("ent")};
    if (user && user->use_local_quota == QLatin1String("1"))
        types << QStringLiteral("self") << QStringLiteral("share_out");
    types << QStringLiteral("share_in");
    return types;
}

void FileSystemItem::loadRootData(const QStringList &spaceTypes, std::function<void(const QList<Ptr> &)> done)
{
    // Shared by the callbacks of one loadRootData() call and freed with the last of them. Each
    // slot belongs to one space type, which keeps the roots in order whichever answer comes first.
    struct Gathering
    {
        QList<Ptr> slots;
        int waiting = 0;
        std::function<void(const QList<Ptr> &)> done;
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->slots.resize(spaceTypes.size());
    // The full count is set before the first request, so an early answer cannot bring it to zero
    // while others are still to be sent.
    gathering->waiting = int(spaceTypes.size());
    gathering->done = std::move(done);
    // Without a request no callback would run, so the empty result is delivered here.
    if (spaceTypes.isEmpty()) {
        gathering->done({});
        return;
    }
    for (int i = 0; i < spaceTypes.size(); ++i) {
        const QString type = spaceTypes.at(i);
        NDUserSession::shareUserSession()->browsePath(
            type, QStringLiteral("/"), QString(), QString(), QString(), FolderContent,
            [gathering, i, type](const EntryResponse &answer) {
                // A failed listing leaves its slot null but is still counted below; otherwise one
                // failing space would keep `done` from running.
                if (answer.succeeded()) {
                    Entry root = answer.entry;
                    if (root.path_type.isEmpty())
                        root.path_type = type;
                    // The space's listing answers for a folder even when the
                    // answer leaves the flag out: a root is always one.
                    if (root.isDir.isEmpty())
                        root.isDir = NDScalar::boolean(true);
                    gathering->slots[i] = initWithPath(QStringLiteral("/"), root, nullptr);
                }
                // With three types the count goes 2, 1, 0, and only the answer that reaches 0 goes
                // on to collect the roots.
                if (--gathering->waiting > 0)
                    return;
                QList<Ptr> roots;
                for (const Ptr &root : std::as_const(gathering->slots)) {
                    if (root)
                        roots << root;
                }
                gathering->done(roots);
            });
    }
}

QString FileSystemItem::fullPath() const
{
    if (!m_parent)
        return m_relativePath;
    // Built recursively from the root down: "/" already ends in a slash, so child A gives "/A",
    // while B below it needs one added and gives "/A/B".
    const QString parentPath = m_parent->fullPath();
    return parentPath.endsWith(QLatin1Char('/')) ? parentPath + m_relativePath
                                                : parentPath + QLatin1Char('/') + m_relativePath;
}

int FileSystemItem::depth() const
{
    int levels = 0;
    // The node itself is not counted: a root has depth 0, its children 1.
    for (const FileSystemItem *node = m_parent; node; node = node->parent())
        ++levels;
    return levels;
}

FileSystemItem *FileSystemItem::childAtIndex(int index) const
{
    if (index < 0 || index >= m_children.size())
        return nullptr;
    return m_children.at(index).get();
}

int FileSystemItem::indexOfChild(const FileSystemItem *child) const
{
    for (int i = 0; i < m_children.size(); ++i) {
        if (m_children.at(i).get() == child)
            return i;
    }
    return -1;
}

void FileSystemItem::requestChildren(ListingResult arrived)
{
    if (!isFolder())
        return;
    // Taking a new number makes the answers of all earlier requests of this node stale.
    const quint64 generation = ++m_listingGeneration;
    m_listing = true;
    // A weak reference lets the node be destroyed while its listing is under way; a shared one
    // would keep it alive until the answer came.
    std::weak_ptr<FileSystemItem> weakSelf = weak_from_this();
    NDUserSession::shareUserSession()->browsePath(
        m_boxData.path_type.toText(), m_boxData.path.toText(), m_boxData.from.toText(),
        m_boxData.prefix_neid.toText(), m_boxData.neid.toText(), FolderContent,
        [weakSelf, generation, arrived = std::move(arrived)](const EntryResponse &answer) {
            const Ptr self = weakSelf.lock();
            if (!self || self->m_listingGeneration != generation)
                return;
            // Cleared before the callback runs, so that a new request started from inside it keeps
            // its own m_listing flag.
            self->m_listing = false;
            arrived(answer);
        });
}

void FileSystemItem::cancelListing()
{
    // The request itself goes on; only its number stops matching. If it took 3, the counter is now
    // 4 and its answer is dropped.
    ++m_listingGeneration;
    m_listing = false;
}

QList<FileSystemItem::Ptr> FileSystemItem::childFoldersOf(const Entry &listedFolder)
{
    QList<Ptr> folders;
    for (const Entry &child : listedFolder.entryArray) {
        if (!child.isDir.toBool())
            continue;
        folders << initWithPath(child.path.toText(), child, this);
    }
    return folders;
}

void FileSystemItem::setListedChildren(QList<Ptr> children)
{
    // A folder that has become empty shows no children: the listing replaces
    // what was there, even when it finds nothing.
    m_children = std::move(children);
    m_isFirstLoad = false;
}
