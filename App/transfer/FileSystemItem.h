#pragma once

#include "Entry.h"
#include "HttpResponse.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One node of a folder picker's tree of server folders: a space root ("/"
// of a space) or a folder below one. Files never become nodes.
//
// Every picker owns its own tree (the roots it loaded and, through them, every
// node), so two pickers never see or drop each other's nodes. Children are
// listed from the server asynchronously, when the picker asks for them; an
// answer that comes back for a node that is gone, or for a request that a
// newer one or cancelListing() has replaced, is dropped unseen. Main thread only.
class FileSystemItem : public std::enable_shared_from_this<FileSystemItem>
{
public:
    using Ptr = std::shared_ptr<FileSystemItem>;
    using ListingResult = std::function<void(const EntryResponse &)>;

    // path: the folder's path ("/" for a space root); the parent outlives its children.
    static Ptr initWithPath(const QString &path, const Entry &boxData, FileSystemItem *parent);

    // The spaces a user's picker shows, in order: "ent"; "self" and
    // "share_out" when the user has personal storage (use_local_quota "1");
    // "share_in". Without a signed-in user, "ent" and "share_in".
    static QStringList rootSpaceTypes();
    // Lists "/" of every space and answers the roots of those that listed,
    // in the order of the types. `done` runs once, after the last answer.
    static void loadRootData(const QStringList &spaceTypes, std::function<void(const QList<Ptr> &)> done);

    QString relativePath() const { return m_relativePath; }
    QString path_type() const { return m_pathType; }
    FileSystemItem *parent() const { return m_parent; }
    const Entry &mBoxData() const { return m_boxData; }
    // "/" for a root, "/A" for its child A, "/A/B" below that.
    QString fullPath() const;
    bool isFolder() const { return m_boxData.isDir.toBool(); }
    bool isRoot() const { return m_parent == nullptr; }
    int depth() const;

    // True until the folder has been listed; set again to have it listed anew.
    bool isFirstLoad() const { return m_isFirstLoad; }
    void setIsFirstLoad(bool firstLoad) { m_isFirstLoad = firstLoad; }

    // The child folders listed so far; nothing is listed here.
    const QList<Ptr> &childrenItms() const { return m_children; }
    int numberOfChildren() const { return int(m_children.size()); }
    FileSystemItem *childAtIndex(int index) const;
    int indexOfChild(const FileSystemItem *child) const;

    // Lists the folder (only a folder; answers nothing otherwise). `arrived`
    // gets the answer only while this request is the node's latest and the
    // node is alive; it then applies the answer itself (see takeListing()).
    void requestChildren(ListingResult arrived);
    // The answer of the request under way, if any, is dropped.
    void cancelListing();
    bool isListing() const { return m_listing; }
    // The child folders of a successful answer, made as this node's children
    // but not yet added.
    QList<Ptr> childFoldersOf(const Entry &listedFolder);
    // Replaces the children by a successful listing's folders; the folder
    // counts as listed.
    void setListedChildren(QList<Ptr> children);

    FileSystemItem(const FileSystemItem &) = delete;
    FileSystemItem &operator=(const FileSystemItem &) = delete;

private:
    FileSystemItem(const QString &path, const Entry &boxData, FileSystemItem *parent);

    QString m_relativePath;
    QString m_pathType;
    FileSystemItem *m_parent = nullptr;
    QList<Ptr> m_children;
    Entry m_boxData;
    bool m_isFirstLoad = true;
    bool m_listing = false;
    quint64 m_listingGeneration = 0;
};
