#pragma once

#include <QString>
#include <QStringList>

class Entry;
class MainCollectionView;

// What the breadcrumb asks of its owner: browse to the clicked folder.
class ZRPathViewDelegate
{
public:
    virtual ~ZRPathViewDelegate() = default;
    virtual void zrPathViewSelectPath(const QString &path) = 0;
};

// What the collection view hands its owner when files are dropped on it:
// only the local paths of the dropped file URLs, never anything else a drag
// may carry.
class MainCollectionViewDragDelegate
{
public:
    virtual ~MainCollectionViewDragDelegate() = default;
    virtual void collectionViewEndDragWithDragInfo(MainCollectionView *view, const QStringList &localPaths) = 0;
};

// The operations of the native main window that the shared controls call.
// The window implements them; the icon view finds them through its window,
// so tests can stand in with a window of their own.
class MainWindowOperations : public ZRPathViewDelegate, public MainCollectionViewDragDelegate
{
public:
    // Opens the folder, or previews or edits the file.
    virtual void openFileOrDirectoryByDoubleClick(const Entry &entry) = 0;
};
