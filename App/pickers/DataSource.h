#pragma once

#include "FileSystemItem.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

#include <QTreeView>

// The folder tree of a picker: the user's spaces at the root, their folders
// below, shown in a QTreeView. Which folders may be chosen is decided here
// (flags() leaves the others unselectable).
//
// Each DataSource owns its own tree. A folder is listed asynchronously when
// its row is expanded, once per expansion; collapsing it forgets the listing
// (the next expansion lists it again) and drops an answer still on its way.
// Rows are 32 points high; the column is kept at least 416 points beyond the
// deepest expanded row's disclosure indicator. Main thread only.
class DataSource : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 32;
    static constexpr int CellWidth = 416;

    enum Role {
        FullPathRole = Qt::UserRole + 1,
        ImageNameRole,                  // the icon's image name
    };

    explicit DataSource(QObject *parent = nullptr);
    ~DataSource() override;

    // Shows this tree in the view: model, row delegate, row height, the
    // column's width and the expansion bookkeeping. The view is not owned.
    void setOutlineView(QTreeView *view);
    QTreeView *outlineView() const { return m_view; }

    // Lists the spaces of the signed-in user and replaces the roots once all
    // have answered (rootsLoaded). An earlier reload still under way is dropped.
    void reloadRoots();

    // Whether the folder may be chosen: a folder, not the root of a share
    // space, and for anyone but an administrator no space root but "self".
    static bool handlePrivilegeWithEntry(const Entry &entry);

    // Lists the entry's folder and, when it lists and a checkSelectItem
    // handler is set, hands the handler the listed entry, makes it the root
    // at `index` (the place after the last root appends; beyond that nothing
    // changes) and keeps it as selectItemEntry().
    void checkCurrentEntry(const Entry &entry, int index);
    void setCheckSelectItem(std::function<void(const Entry &)> handler) { m_checkSelectItem = std::move(handler); }
    std::optional<Entry> selectItemEntry() const { return m_selectItemEntry; }

    // The expanded nodes, the most recently expanded first.
    QList<FileSystemItem *> expandItems() const { return m_expandItems; }
    FileSystemItem *itemForIndex(const QModelIndex &index) const;
    QModelIndex indexForItem(const FileSystemItem *item) const;
    int rootCount() const { return int(m_roots.size()); }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void rootsLoaded();
    // A folder's listing was applied (succeeded) or left it unlisted (failed).
    void childrenListed(const QModelIndex &parent, bool succeeded);

private:
    void itemExpanded(const QModelIndex &index);
    void itemCollapsed(const QModelIndex &index);
    void listChildren(FileSystemItem *item);
    void applyListing(FileSystemItem *item, const EntryResponse &answer);
    void forgetExpandedBelow(FileSystemItem *item, bool collapseInView);
    int disclosureX(const FileSystemItem *item) const;
    void setRoots(QList<FileSystemItem::Ptr> roots);
    void setColumnWidth(int width);
    int columnWidth() const;

    QList<FileSystemItem::Ptr> m_roots;
    // Space titles read once per root load: each lookup reads the configuration.
    QHash<QString, QString> m_spaceTitles;
    QList<FileSystemItem *> m_expandItems;
    QPointer<QTreeView> m_view;
    std::function<void(const Entry &)> m_checkSelectItem;
    std::optional<Entry> m_selectItemEntry;
    quint64 m_rootGeneration = 0;
};

// Paints a picker row: the icon at 14, 8 (17 x 17) and the name from x 37,
// in the system font of 12 points.
class FolderTreeRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
