/*
 * Serves a tree of FileSystemItem nodes to a QTreeView, with each index carrying the bare pointer
 * of its node. The view's expanded signal leads through itemExpanded and listChildren to a
 * request, whose answer returns to applyListing and replaces the rows below that node. The list of
 * open nodes holds bare pointers too, so nodes leave it before their rows are removed.
 * setOutlineView makes the signal connections, and without it no row is listed. The delegate at
 * the end paints the rows from the model's roles.
 */
#include "DataSource.h"

#include "ItemBackground.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>

namespace {

const QString ShareOut = QStringLiteral("share_out");
const QString ShareIn = QStringLiteral("share_in");
const QString Self = QStringLiteral("self");

// Where a picker row paints its icon and its name.
constexpr int IconX = 14;
constexpr int IconY = 8;
constexpr int IconSize = 17;
// The icon ends at 14 + 17 = 31, which leaves 6 before the name. In a row 32 high it has 8 above
// it and 7 below.
constexpr int TextX = 37;

// Climbs the parent links from node. A node counts as below itself, and a null node gives false.
bool isBelowOrSame(const FileSystemItem *node, const FileSystemItem *ancestor)
{
    for (; node; node = node->parent()) {
        if (node == ancestor)
            return true;
    }
    return false;
}

} // namespace

DataSource::DataSource(QObject *parent)
    : QAbstractItemModel(parent)
{
}

DataSource::~DataSource() = default;

void DataSource::setOutlineView(QTreeView *view)
{
    // Must run before m_view is overwritten, or the old view would go on changing the expansion
    // list. It also keeps a view that is set twice from being connected twice.
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (!view)
        return;
    view->setModel(this);
    // A view does not own its delegate, so the delegate is parented to the view to be deleted with
    // it.
    view->setItemDelegate(new FolderTreeRowDelegate(view));
    view->setUniformRowHeights(true);
    view->setHeaderHidden(true);
    // A stretched last section would tie the only column to the viewport's width, and the widths
    // set on expansion would not hold.
    view->header()->setStretchLastSection(false);
    view->setColumnWidth(0, CellWidth);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(view, &QTreeView::expanded, this, &DataSource::itemExpanded);
    connect(view, &QTreeView::collapsed, this, &DataSource::itemCollapsed);
}

void DataSource::reloadRoots()
{
    // Each reload takes the next number. If reloads 1 and 2 overlap, the answer to 1 finds 2 here
    // and is dropped, whichever answer comes first.
    const quint64 generation = ++m_rootGeneration;
    QPointer<DataSource> self(this);
    FileSystemItem::loadRootData(FileSystemItem::rootSpaceTypes(), [self, generation](const QList<FileSystemItem::Ptr> &roots) {
        if (!self || self->m_rootGeneration != generation)
            return;
        self->setRoots(roots);
        Q_EMIT self->rootsLoaded();
    });
}

void DataSource::setRoots(QList<FileSystemItem::Ptr> roots)
{
    beginResetModel();
    // These are bare pointers into the old tree, whose nodes may go when m_roots is replaced on
    // the next line.
    m_expandItems.clear();
    m_roots = std::move(roots);
    m_spaceTitles.clear();
    for (const FileSystemItem::Ptr &root : std::as_const(m_roots))
        m_spaceTitles.insert(root->path_type(), NDUtil::pathWithPathType(root->path_type()));
    endResetModel();
}

bool DataSource::handlePrivilegeWithEntry(const Entry &entry)
{
    if (!entry.isDir.toBool())
        return false;
    if (entry.path.toText() != QLatin1String("/"))
        return true;
    // Only a path of "/" gets this far; a folder deeper in a space was accepted above. The share
    // roots are refused before the administrator test, so an administrator cannot choose them
    // either.
    const QString space = entry.path_type.toText();
    if (space == ShareOut || space == ShareIn)
        return false;
    return space == Self || NDUserSession::shareUserSession()->isAdministrator();
}

void DataSource::checkCurrentEntry(const Entry &entry, int index)
{
    QPointer<DataSource> self(this);
    NDUserSession::shareUserSession()->browsePath(
        entry.path_type.toText(), entry.path.toText(), entry.from.toText(), entry.prefix_neid.toText(),
        entry.neid.toText(), QStringLiteral("dir"), [self, index](const EntryResponse &answer) {
            // The place is checked when the answer arrives: the roots may have
            // been reloaded meanwhile.
            if (!self || !answer.succeeded() || !self->m_checkSelectItem || index < 0 || index > self->m_roots.size())
                return;
            self->m_checkSelectItem(answer.entry);
            // The handler is the caller's code and may have deleted this object or replaced the
            // roots, so both are tested again before index is used.
            if (!self || index > self->m_roots.size())
                return;
            const FileSystemItem::Ptr root = FileSystemItem::initWithPath(QStringLiteral("/"), answer.entry, nullptr);
            // With three roots, index 1 replaces the second root, index 3 skips the removal and
            // appends, and index 4 has already returned above.
            if (index < self->m_roots.size()) {
                self->forgetExpandedBelow(self->m_roots.at(index).get(), false);
                self->beginRemoveRows(QModelIndex(), index, index);
                self->m_roots.removeAt(index);
                self->endRemoveRows();
            }
            // The title has to be there before the row is inserted, since data() looks it up as
            // soon as the view asks for the new row.
            self->m_spaceTitles.insert(root->path_type(), NDUtil::pathWithPathType(root->path_type()));
            self->beginInsertRows(QModelIndex(), index, index);
            self->m_roots.insert(index, root);
            self->endInsertRows();
            self->m_selectItemEntry = answer.entry;
        });
}

// ---- Expansion -------------------------------------------------------------

void DataSource::itemExpanded(const QModelIndex &index)
{
    FileSystemItem *item = itemForIndex(index);
    if (!item)
        return;
    // Removing before prepending keeps a node from being listed twice when it is opened again.
    m_expandItems.removeAll(item);
    m_expandItems.prepend(item);
    // This only widens the column; narrowing is left to itemCollapsed.
    const int wanted = disclosureX(item) + CellWidth;
    if (wanted > columnWidth())
        setColumnWidth(wanted);
    // itemCollapsed sets the first-load mark again, which is what makes a reopened folder list
    // anew. The isListing test keeps a second request from starting while one is under way.
    if (item->isFirstLoad() && !item->isListing())
        listChildren(item);
}

void DataSource::itemCollapsed(const QModelIndex &index)
{
    FileSystemItem *item = itemForIndex(index);
    if (!item)
        return;
    forgetExpandedBelow(item, true);
    // Reopening lists the folder anew; an answer still on its way belongs to
    // the closed expansion and is dropped.
    item->cancelListing();
    item->setIsFirstLoad(true);

    // The collapsed node has already left the list, so only rows still open are measured. With
    // none left the column returns to 416.
    int wanted = CellWidth;
    for (const FileSystemItem *open : std::as_const(m_expandItems))
        wanted = qMax(wanted, disclosureX(open) + CellWidth);
    if (columnWidth() > wanted)
        setColumnWidth(wanted);
}

// collapseInView is true for a collapsed row, which stays in the view. Callers about to remove the
// rows pass false, as the view drops its state for removed rows itself.
void DataSource::forgetExpandedBelow(FileSystemItem *item, bool collapseInView)
{
    for (qsizetype i = m_expandItems.size() - 1; i >= 0; --i) {
        FileSystemItem *open = m_expandItems.at(i);
        if (!isBelowOrSame(open, item))
            continue;
        m_expandItems.removeAt(i);
        // The view would otherwise show the descendants open again, over
        // children that the next listing replaces.
        if (collapseInView && open != item && m_view)
            m_view->collapse(indexForItem(open));
    }
}

void DataSource::listChildren(FileSystemItem *item)
{
    QPointer<DataSource> self(this);
    item->requestChildren([self, item](const EntryResponse &answer) {
        // The node reports only while it is alive and this is its latest
        // listing; the picker may have closed since.
        if (self)
            self->applyListing(item, answer);
    });
}

void DataSource::applyListing(FileSystemItem *item, const EntryResponse &answer)
{
    const QModelIndex parentIndex = indexForItem(item);
    // A failed answer leaves the tree as it is: children from an earlier listing keep their rows.
    if (!answer.succeeded()) {
        Q_EMIT childrenListed(parentIndex, false);
        return;
    }
    QList<FileSystemItem::Ptr> children = item->childFoldersOf(answer.entry);
    // Collapsing does not remove the children, so a reopened folder still has its old rows here.
    // The test also keeps an empty node from announcing the removal of rows 0 to -1, a range Qt
    // does not allow.
    if (item->numberOfChildren() > 0) {
        for (const FileSystemItem::Ptr &old : item->childrenItms())
            forgetExpandedBelow(old.get(), false);
        beginRemoveRows(parentIndex, 0, item->numberOfChildren() - 1);
        item->setListedChildren({});
        endRemoveRows();
    }
    // An empty folder is still handed to the node as a listing, but without announcing an
    // insertion, whose last row would be -1.
    if (children.isEmpty()) {
        item->setListedChildren({});
    } else {
        beginInsertRows(parentIndex, 0, int(children.size()) - 1);
        // rowCount() reads the node directly, so the node must receive its children between the
        // begin and end calls.
        item->setListedChildren(std::move(children));
        endInsertRows();
    }
    Q_EMIT childrenListed(parentIndex, true);
}

// Gives the x of the row's expansion arrow. For a depth() of 2 and an indentation of 20 it is 40
// when the roots have arrows and 20 when they do not; the column then needs 456 or 436. Without a
// view it is 0.
int DataSource::disclosureX(const FileSystemItem *item) const
{
    const int indentation = m_view ? m_view->indentation() : 0;
    const int depth = item->depth();
    const bool rootDecorated = !m_view || m_view->rootIsDecorated();
    return (rootDecorated ? depth : qMax(0, depth - 1)) * indentation;
}

int DataSource::columnWidth() const
{
    return m_view ? m_view->columnWidth(0) : CellWidth;
}

void DataSource::setColumnWidth(int width)
{
    if (m_view)
        m_view->setColumnWidth(0, width);
}

// ---- Model -----------------------------------------------------------------

FileSystemItem *DataSource::itemForIndex(const QModelIndex &index) const
{
    // An index of another model carries a pointer of that model's own kind, which the cast below
    // would misread.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<FileSystemItem *>(index.internalPointer());
}

QModelIndex DataSource::indexForItem(const FileSystemItem *item) const
{
    if (!item)
        return QModelIndex();
    // Stays -1 when neither the parent nor the root list knows the node, and the result is then an
    // invalid index.
    int row = -1;
    if (FileSystemItem *parent = item->parent()) {
        row = parent->indexOfChild(item);
    } else {
        for (int i = 0; i < m_roots.size(); ++i) {
            if (m_roots.at(i).get() == item)
                row = i;
        }
    }
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<FileSystemItem *>(item));
}

QModelIndex DataSource::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return QModelIndex();
    if (!parent.isValid())
        return row < m_roots.size() ? createIndex(row, 0, m_roots.at(row).get()) : QModelIndex();
    FileSystemItem *item = itemForIndex(parent);
    FileSystemItem *child = item ? item->childAtIndex(row) : nullptr;
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex DataSource::parent(const QModelIndex &child) const
{
    const FileSystemItem *item = itemForIndex(child);
    // A root has no parent node; indexForItem turns that null into the invalid index that marks
    // the top level.
    return item ? indexForItem(item->parent()) : QModelIndex();
}

int DataSource::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_roots.size());
    // Never lists: the listing starts on expansion.
    const FileSystemItem *item = itemForIndex(parent);
    // An unlisted folder reports 0 rows while hasChildren() says true. That pair lets the view
    // offer the arrow, and opening it starts the listing.
    return item ? item->numberOfChildren() : 0;
}

int DataSource::columnCount(const QModelIndex &) const
{
    return 1;
}

bool DataSource::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_roots.isEmpty();
    // Every folder can be opened: its children are known only once listed.
    const FileSystemItem *item = itemForIndex(parent);
    return item && item->isFolder();
}

QVariant DataSource::data(const QModelIndex &index, int role) const
{
    const FileSystemItem *item = itemForIndex(index);
    if (!item)
        return QVariant();
    // Decided by path and not by level, so a top-level node with any other path shows its own name
    // and icon.
    const bool spaceRoot = item->fullPath() == QLatin1String("/");
    switch (role) {
    case Qt::DisplayRole:
        return spaceRoot ? m_spaceTitles.value(item->path_type()) : item->relativePath();
    case FullPathRole:
        return item->fullPath();
    case ImageNameRole:
        // A space without an image name yields an empty string; rowImage() then returns a null
        // pixmap and the delegate draws the folder outline.
        if (spaceRoot)
            return NDUtil::getImageNameWithPathType(item->path_type(), false).value_or(QString());
        return NDUtil::getImageName(item->mBoxData());
    case Qt::SizeHintRole:
        return QSize(CellWidth, RowHeight);
    default:
        return QVariant();
    }
}

Qt::ItemFlags DataSource::flags(const QModelIndex &index) const
{
    const FileSystemItem *item = itemForIndex(index);
    if (!item)
        return Qt::NoItemFlags;
    // Rows that may not be chosen stay enabled, so a share root can still be opened to reach the
    // folders below it.
    Qt::ItemFlags result = Qt::ItemIsEnabled;
    if (handlePrivilegeWithEntry(item->mBoxData()))
        result |= Qt::ItemIsSelectable;
    return result;
}

// ---- Row painting ----------------------------------------------------------

namespace {

QPixmap rowImage(const QString &name)
{
    // Kept until the program ends and shared by all pickers. Failed loads are kept as null pixmaps
    // too, so an image added later is not picked up while the program runs.
    static QHash<QString, QPixmap> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QPixmap image;
    if (!name.isEmpty())
        image.load(NDUtil::pathForResource(QStringLiteral("images/") + name));
    cache.insert(name, image);
    return image;
}

// Until the image set is installed, a plain folder outline stands in.
void drawFolderGlyph(QPainter *painter, const QRectF &box, const QColor &color)
{
    QPainterPath path;
    // In a box of 17 x 17 the tab's top edge lies 4.25 down and runs to x 6.8, then slopes to 8.5
    // down at x 8.5, where the body's top edge begins.
    const qreal tab = box.height() * 0.25;
    path.moveTo(box.left(), box.top() + tab);
    path.lineTo(box.left() + box.width() * 0.4, box.top() + tab);
    path.lineTo(box.left() + box.width() * 0.5, box.top() + tab * 2);
    path.lineTo(box.right(), box.top() + tab * 2);
    path.lineTo(box.right(), box.bottom());
    path.lineTo(box.left(), box.bottom());
    path.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(color.darker(130));
    painter->setBrush(color);
    painter->drawPath(path);
    painter->restore();
}

} // namespace

void FolderTreeRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem panel = option;
    // The filled copy serves the background only; icon and name are placed by hand from the option
    // as it came.
    initStyleOption(&panel, index);
    drawItemBackground(painter, panel);

    const QRect cell = option.rect;
    const QRect iconBox(cell.left() + IconX, cell.top() + IconY, IconSize, IconSize);
    const QPixmap image = rowImage(index.data(DataSource::ImageNameRole).toString());
    if (!image.isNull())
        painter->drawPixmap(iconBox, image);
    else
        drawFolderGlyph(painter, iconBox, QColor(0x6c, 0xa6, 0xf0));

    QFont font = option.font;
    font.setPointSizeF(12);
    painter->save();
    painter->setFont(font);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // A cell 416 wide leaves 416 - 37 - 10 = 369 for the name. The lower bound of 0 keeps a very
    // narrow cell from giving a negative width.
    const QRect textBox(cell.left() + TextX, cell.top(), qMax(0, cell.width() - TextX - 10), cell.height());
    // Measured with the 12-point font the painter uses; the option's own metrics could cut the
    // name at the wrong place.
    const QString text = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                       textBox.width());
    painter->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

QSize FolderTreeRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The same for every row, as setUniformRowHeights() requires, and equal to what data() returns
    // for SizeHintRole.
    return QSize(DataSource::CellWidth, DataSource::RowHeight);
}
