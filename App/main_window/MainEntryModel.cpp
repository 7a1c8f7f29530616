/*
 * Shows a folder's records as a table in which a row is only an index into the records. Sorting
 * reorders that list of indexes and leaves the records in place, so sort keys, cell texts and
 * checks, which are kept by record index, stay valid through it. setEntry() starts a folder,
 * appendPage() adds to it and repeats the active sort, and clear() empties it. Selection facts are
 * worked out from row ranges that mergedRanges() has put in order first.
 */
#include "MainEntryModel.h"

#include "controls/ControlImages.h"
#include "controls/FileListCellDelegate.h"
#include "controls/MainCollectionView.h"
#include "NDPrivilegeOperate.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <QCollator>
#include <QFileInfo>
#include <QMimeData>

#include <algorithm>
#include <numeric>

namespace {

const QSize NameIconSize(32, 32);
const QSize BadgeSize(14, 14);
const QString RowsFormat = QStringLiteral("application/x-nimbrabox-main-rows");

bool isDeleted(const Entry &entry)
{
    return entry.isDeleted.toBool();
}

bool isFolder(const Entry &entry)
{
    return entry.isDir.toBool();
}

// Seconds since the epoch of a server time ("yyyy-MM-ddTHH:mm:ss" with "Z"
// or an offset), read by hand: a sort reads every entry's time once, and the
// general date parser would be most of the sort's cost.
qint64 modifiedKey(const Entry &entry)
{
    const QString text = entry.modified.toText();
    // The length is tested first, as at() must not read past the end.
    if (text.size() < 19 || text.at(4) != u'-' || text.at(10) != u'T')
        return 0;
    auto number = [&text](int from, int length) { return QStringView(text).mid(from, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    if (!date.isValid())
        return 0;
    // 2440588 is the Julian day of 1970-01-01, so the difference counts days since the epoch.
    qint64 seconds = (date.toJulianDay() - 2440588) * 86400 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
    qsizetype zone = 19;
    // Steps over a fraction of a second such as ".123" to reach the zone; the fraction does not
    // count in the key.
    while (zone < text.size() && (text.at(zone) == u'.' || text.at(zone).isDigit()))
        ++zone;
    // The offset is read as six characters, like "+08:00".
    if (zone + 5 < text.size() && (text.at(zone) == u'+' || text.at(zone) == u'-')) {
        const int offset = number(int(zone) + 1, 2) * 3600 + number(int(zone) + 4, 2) * 60;
        // A zone with "+" is ahead of UTC, so its offset is taken away; one with "-" is added.
        seconds -= text.at(zone) == u'+' ? offset : -offset;
    }
    return seconds;
}

// The group a record sorts in: team folders, shared folders, folders,
// files, deleted items.
int groupOf(const Entry &entry)
{
    // The order of the tests matters: a deleted folder belongs with the deleted items, and a team
    // folder that is also shared stays with the team folders.
    if (isDeleted(entry))
        return 4;
    if (isFolder(entry) && entry.teamId == QLatin1String("1"))
        return 0;
    if (isFolder(entry) && entry.isShared.toBool())
        return 1;
    return isFolder(entry) ? 2 : 3;
}

// Sorts one group of record indexes in place; equal keys keep their order.
// Each key is read once per record, not once per comparison. Records are a
// plain list or the model's pages.
template <typename Records>
void sortGroup(QList<int> &group, const Records &entries, const QList<MainEntryModel::SortKeys> &keys,
               const QString &orderBy, bool ascending)
{
    if (group.size() < 2)
        return;
    if (orderBy == MainEntryModel::ByName) {
        QCollator collator;
        // Digits compare as numbers, so "file2" comes before "file10".
        collator.setNumericMode(true);
        QList<std::pair<QString, int>> keyed;
        keyed.reserve(group.size());
        for (int index : group)
            keyed.append({entries.at(index).path.toText(), index});
        // Descending order tests for greater instead of reversing the result, so equal names keep
        // their order both ways.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
            const int order = collator.compare(a.first, b.first);
            return ascending ? order < 0 : order > 0;
        });
        for (qsizetype i = 0; i < keyed.size(); ++i)
            group[i] = keyed.at(i).second;
        return;
    }
    // An unknown order leaves the group as it came.
    if (orderBy != MainEntryModel::ByTime && orderBy != MainEntryModel::BySize)
        return;
    const bool byTime = orderBy == MainEntryModel::ByTime;
    std::stable_sort(group.begin(), group.end(), [&](int a, int b) {
        const qint64 first = byTime ? keys.at(a).modified : keys.at(a).bytes;
        const qint64 second = byTime ? keys.at(b).modified : keys.at(b).bytes;
        return ascending ? first < second : first > second;
    });
}

// The sort keys of the records from the given index on.
template <typename Records>
void appendSortKeys(QList<MainEntryModel::SortKeys> &keys, const Records &entries, qsizetype from)
{
    // A key's place is its record's index, so `from` must equal the number of keys already there.
    keys.reserve(entries.size());
    for (qsizetype index = from; index < entries.size(); ++index) {
        const Entry &entry = entries.at(index);
        keys.append({groupOf(entry), modifiedKey(entry), qint64(entry.bytes.toLongLong())});
    }
}

// The record indexes of order, grouped and sorted.
template <typename Records>
QList<int> sortedIndexes(const Records &entries, const QList<MainEntryModel::SortKeys> &keys, const QList<int> &order,
                         const QString &orderBy, bool ascending)
{
    // One list for each value groupOf() can return, 0 to 4.
    QList<int> groups[5];
    for (int index : order)
        groups[keys.at(index).group].append(index);
    // Folders show no size, so sorting by size leaves groups 0 to 2 in their present order. With a
    // 10 byte file, a folder and a 5 byte file as records 0, 1 and 2, ascending size gives 1, 2,
    // 0.
    const bool sizeOnly = orderBy == MainEntryModel::BySize;
    QList<int> sorted;
    sorted.reserve(order.size());
    for (int group = 0; group < 5; ++group) {
        if (!sizeOnly || group >= 3)
            sortGroup(groups[group], entries, keys, orderBy, ascending);
        // Groups are joined in the same order for both directions: descending files still come
        // after the folders.
        sorted.append(groups[group]);
    }
    return sorted;
}

} // namespace

MainEntryModel::MainEntryModel(QObject *parent) : QAbstractTableModel(parent)
{
    translate();
}

int MainEntryModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MainEntryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const Entry *MainEntryModel::entryAt(int row) const
{
    // Null for a row outside the table. The pointer leads into the model's own records and must
    // not be kept past setEntry() or clear().
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return &m_records.at(m_rows.at(row));
}

bool MainEntryModel::changeEntry(const Entry &item, const std::function<void(Entry &)> &change)
{
    if (!m_entry)
        return false;
    const QString neid = item.neid.toText();
    const QString path = item.path.toText();
    for (qsizetype at = 0; at < m_records.size(); ++at) {
        Entry &record = m_records[at];
        // Matches by neid when the item has one, otherwise by path, and stops at the first match.
        if (neid.isEmpty() ? record.path.toText() != path : record.neid.toText() != neid)
            continue;
        change(record);
        // The picture and time text may come from what was just changed; they are made again when
        // next asked for.
        m_cellTexts.remove(int(at));
        m_checks.fill(Unchecked);
        rowsChanged();
        // The loop found a record index, while views need the row that shows it.
        const int row = int(m_rows.indexOf(int(at)));
        if (row >= 0)
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        return true;
    }
    return false;
}

QList<const Entry *> MainEntryModel::rowEntries() const
{
    QList<const Entry *> shown;
    shown.reserve(m_rows.size());
    for (int row = 0; row < m_rows.size(); ++row)
        shown.append(entryAt(row));
    return shown;
}

QString MainEntryModel::nameOf(const Entry &entry)
{
    const QString path = entry.path.toText();
    const QString name = path.section(u'/', -1);
    // "/a/b.txt" gives "b.txt"; a path ending in "/" has an empty last part and is shown whole.
    return name.isEmpty() ? path : name;
}

QVariant MainEntryModel::display(int record, Column column) const
{
    // Takes a record index, not a row; data() translates through m_rows before calling.
    const Entry &entry = m_records.at(record);
    switch (column) {
    case Name:
        return nameOf(entry);
    case Status:
        return QString();
    case Modified:
        return cellTextsAt(record).modified;
    case Size:
        // A folder's size is not what its children weigh: it shows none.
        return isFolder(entry) ? QString() : NDUtil::resultSizeForBytes(entry.bytes.toLongLong());
    case Path:
        return entry.path.toText();
    }
    return {};
}

QVariant MainEntryModel::data(const QModelIndex &index, int role) const
{
    const Entry *entry = index.isValid() ? entryAt(index.row()) : nullptr;
    if (!entry)
        return {};
    const Column column = columnAt(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return display(m_rows.at(index.row()), column);
    case Qt::DecorationRole:
        // Online editing is tested before the lock, so an item with both shows the editing
        // picture.
        if (column == Name)
            return ControlImages::image(cellTextsAt(m_rows.at(index.row())).image, NameIconSize);
        if (column == Status && entry->has_docs_lock.toBool())
            return ControlImages::image(QStringLiteral("editing_online"), NameIconSize);
        // A file someone locked would otherwise look free until an action on
        // it is refused.
        if (column == Status && NDPrivilegeOperate::isLockedWithEntry(entry))
            return ControlImages::image(QStringLiteral("addLock"), NameIconSize);
        return {};
    case FileListCellDelegate::LockRole:
        if (column == Name && !NDUtil::IsEmpty(entry->deliveryCode.toText()))
            return ControlImages::image(QStringLiteral("fileType-link"), BadgeSize);
        return {};
    case DeletedRole:
        return isDeleted(*entry);
    case EditingRole:
        return entry->has_docs_lock.toBool();
    case ColumnRole:
        return int(column);
    case MainCollectionView::EntryRole:
        return QVariant::fromValue(*entry);
    default:
        return {};
    }
}

QVariant MainEntryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_headers[m_columns.at(section)];
    if (role == ColumnRole)
        return int(m_columns.at(section));
    return {};
}

Qt::ItemFlags MainEntryModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the table itself, so drops go to the list as a whole; rows can
    // be dragged but take no drop.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList MainEntryModel::mimeTypes() const
{
    // Views also consult these types for incoming drops, hence the file list type, which
    // mimeData() does not fill.
    return {RowsFormat, QStringLiteral("text/uri-list")};
}

QMimeData *MainEntryModel::mimeData(const QModelIndexList &indexes) const
{
    // The remote paths of the dragged rows, for the window's own drag out;
    // nothing a file manager would read as local files.
    QStringList paths;
    QList<int> seen;
    for (const QModelIndex &index : indexes) {
        // A selected row arrives once per cell: cells (2,0), (2,1) and (3,0) must give two paths,
        // not three.
        if (seen.contains(index.row()))
            continue;
        seen.append(index.row());
        if (const Entry *entry = entryAt(index.row()))
            paths.append(entry->path.toText());
    }
    auto *data = new QMimeData;
    data->setData(RowsFormat, paths.join(u'\n').toUtf8());
    return data;
}

void MainEntryModel::setEntry(Entry entry)
{
    beginResetModel();
    m_records.clear();
    // The children are taken out before the entry itself is moved into m_entry, which then keeps
    // only the folder's own data.
    m_records.append(std::move(entry.entryArray));
    m_entry = std::move(entry);
    // A new folder starts in the order it was delivered, while the directions for the next header
    // click are kept.
    m_activeSort.reset();
    m_keys.clear();
    m_checks.clear();
    m_cellTexts.clear();
    rowsChanged();
    m_rows.resize(m_records.size());
    std::iota(m_rows.begin(), m_rows.end(), 0);
    endResetModel();
}

void MainEntryModel::appendPage(QList<Entry> children)
{
    if (!m_entry || children.isEmpty())
        return;
    // There is one row per record, so this is both the first new record index and the first new
    // row. With 100 records, a page of 50 becomes rows 100 to 149.
    const int first = int(m_records.size());
    beginInsertRows({}, first, first + int(children.size()) - 1);
    m_records.append(std::move(children));
    for (int index = first; index < m_records.size(); ++index)
        m_rows.append(index);
    rowsChanged();
    endInsertRows();
    // Sorted only after the insertion has ended, because a layout change must not be nested inside
    // it.
    if (m_activeSort)
        applySort();
}

void MainEntryModel::clear()
{
    beginResetModel();
    m_entry.reset();
    m_records.clear();
    m_activeSort.reset();
    m_keys.clear();
    m_checks.clear();
    m_cellTexts.clear();
    m_rows.clear();
    rowsChanged();
    endResetModel();
}

void MainEntryModel::addPathTableColumn()
{
    if (hasPathColumn())
        return;
    // The path goes right after the first column, and views are told before the list changes.
    beginInsertColumns({}, 1, 1);
    m_columns.insert(1, Path);
    endInsertColumns();
}

void MainEntryModel::removePathTableColumn()
{
    if (!hasPathColumn())
        return;
    const int section = int(m_columns.indexOf(Path));
    beginRemoveColumns({}, section, section);
    m_columns.removeAt(section);
    endRemoveColumns();
}

void MainEntryModel::translate()
{
    m_headers[Name] = QStringLiteral("    %1").arg(NDUtil::getLocalizedStringBy(QStringLiteral("wName")));
    m_headers[Status] = NDUtil::getLocalizedStringBy(QStringLiteral("Status"));
    m_headers[Modified] = NDUtil::getLocalizedStringBy(QStringLiteral("Modified time"));
    m_headers[Size] = NDUtil::getLocalizedStringBy(QStringLiteral("Size"));
    m_headers[Path] = NDUtil::getLocalizedStringBy(QStringLiteral("Path"));
    // Lets views that already show the headers redraw them when the language changes.
    if (!m_columns.isEmpty())
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
}

QList<int> MainEntryModel::sortedRows(const QList<Entry> &entries, const QString &orderBy, bool ascending)
{
    QList<int> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    QList<SortKeys> keys;
    appendSortKeys(keys, entries, 0);
    return sortedIndexes(entries, keys, order, orderBy, ascending);
}

void MainEntryModel::sortEntryArray(QList<Entry> &entries, const QString &orderBy, bool ascending)
{
    // The rows name each index once, so the loop below can move every entry out without meeting an
    // emptied one.
    const QList<int> rows = sortedRows(entries, orderBy, ascending);
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    for (int row : rows)
        sorted.append(std::move(entries[row]));
    entries = std::move(sorted);
}

bool MainEntryModel::sortByColumn(Column column)
{
    bool *flag = nullptr;
    QString key;
    if (column == Name) {
        flag = &m_nameAscending;
        key = ByName;
    } else if (column == Modified) {
        flag = &m_timeAscending;
        key = ByTime;
    } else if (column == Size) {
        flag = &m_sizeAscending;
        key = BySize;
    }
    if (!flag)
        return false;
    m_orderBy = key;
    // The present direction is used and then flipped, so a second click on the same column sorts
    // the other way. Each column has its own flag: sorting by size does not turn the name order
    // round.
    m_activeSort = std::make_pair(key, *flag);
    *flag = !*flag;
    if (!m_entry)
        return true;
    applySort();
    return true;
}

void MainEntryModel::applySort()
{
    if (!m_entry || !m_activeSort)
        return;
    // Keys are read once per record: a later page adds its own.
    appendSortKeys(m_keys, m_records, m_keys.size());
    // Starts from the rows as they stand, and the sort is stable: sorting by name and then by time
    // leaves items with equal times in name order.
    const QList<int> sorted = sortedIndexes(m_records, m_keys, m_rows, m_activeSort->first, m_activeSort->second);
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Records stay where they are; only the rows' order changes, and the
    // views' selection and current row follow the records, not the places.
    QList<int> newRowOf(m_records.size());
    // The inverse of the sorted list: for 2, 0, 1 it holds row 1 for record 0, row 2 for record 1
    // and row 0 for record 2.
    for (int row = 0; row < sorted.size(); ++row)
        newRowOf[sorted.at(row)] = row;
    // Read after the signal above, since selection models may create persistent indexes in answer
    // to it.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        const bool known = index.isValid() && index.row() < m_rows.size();
        // Goes from old row to record to new row, so it must run while m_rows still has the old
        // order.
        after.append(known ? this->index(newRowOf.at(m_rows.at(index.row())), index.column()) : QModelIndex());
    }
    m_rows = sorted;
    rowsChanged();
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Clamps, sorts and joins ranges that overlap or touch. With ten rows, {5,7}, {-2,1}, {2,3} and
// {9,12} become {0,3}, {5,7} and {9,9}. An empty table leaves no range at all.
MainEntryModel::RowRanges MainEntryModel::mergedRanges(RowRanges ranges) const
{
    const int last = int(m_rows.size()) - 1;
    RowRanges merged;
    std::sort(ranges.begin(), ranges.end());
    for (auto [top, bottom] : ranges) {
        top = std::max(top, 0);
        bottom = std::min(bottom, last);
        if (top > bottom)
            continue;
        if (!merged.isEmpty() && top <= merged.last().second + 1)
            merged.last().second = std::max(merged.last().second, bottom);
        else
            merged.append({top, bottom});
    }
    return merged;
}

// Expects merged ranges, as overlapping ones would count their shared rows twice.
int MainEntryModel::rowsIn(const RowRanges &merged)
{
    int rows = 0;
    for (const auto &[top, bottom] : merged)
        rows += bottom - top + 1;
    return rows;
}

const MainEntryModel::CellTexts &MainEntryModel::cellTextsAt(int index) const
{
    // Looked up by record index and filled on first use, so only records that get shown cost a
    // date conversion. The result refers into the cache: use it before another lookup can add to
    // it.
    auto found = m_cellTexts.constFind(index);
    if (found == m_cellTexts.cend()) {
        const Entry &entry = m_records.at(index);
        found = m_cellTexts.insert(
            index, {NDUtil::getImageName(entry), NDUtil::dateFromServerDate(entry.modified.toText())});
    }
    return *found;
}

quint16 MainEntryModel::checksAt(int index) const
{
    // The caller must have sized m_checks to the records; Unchecked marks those not yet worked
    // out.
    quint16 &checks = m_checks[index];
    if (checks == Unchecked)
        checks = SelectionFacts::checksOf(m_records.at(index));
    return checks;
}

SelectionFacts MainEntryModel::selectionFacts(const RowRanges &merged, bool administrator) const
{
    // The ranges must come from mergedRanges(): rows are used as indexes without a further test,
    // and the first range has to hold the topmost row.
    SelectionFacts facts;
    facts.count = rowsIn(merged);
    if (!m_entry || facts.count == 0)
        return SelectionFacts();
    // Some checks depend on whether the user is an administrator.
    if (administrator != m_checksForAdministrator) {
        m_checks.clear();
        // The counts are sums of the checks, so they cannot outlive them.
        m_checkCounts.clear();
        m_checksForAdministrator = administrator;
    }
    // A later page made the records outgrow the checks; the new places start as Unchecked and the
    // earlier results stay.
    if (m_checks.size() < m_records.size())
        m_checks.resize(m_records.size(), Unchecked);
    facts.first = m_records.at(m_rows.at(merged.first().first));
    // A few rows are checked one by one: a click need not check the folder.
    constexpr int FewRows = 64;
    if (facts.count <= FewRows) {
        for (const auto &[top, bottom] : merged) {
            for (int row = top; row <= bottom; ++row)
                SelectionFacts::addTo(facts.failing, checksAt(m_rows.at(row)));
        }
        return facts;
    }
    // Place r holds the failures in the rows before r, hence one place more than rows. A sort
    // changes the order but not this size, so the counts must be emptied whenever rows move.
    if (m_checkCounts.size() != m_rows.size() + 1) {
        m_checkCounts.resize(m_rows.size() + 1);
        m_checkCounts[0] = {};
        for (int row = 0; row < m_rows.size(); ++row) {
            m_checkCounts[row + 1] = m_checkCounts.at(row);
            SelectionFacts::addTo(m_checkCounts[row + 1], checksAt(m_rows.at(row)));
        }
    }
    for (const auto &[top, bottom] : merged) {
        const SelectionFacts::Counts &before = m_checkCounts.at(top);
        const SelectionFacts::Counts &through = m_checkCounts.at(bottom + 1);
        // The failures in a range are a difference of two sums, whatever its length. If rows 0 to
        // 3 fail a check as 1, 0, 1, 1, the sums are 0, 1, 1, 2, 3, and rows 1 to 2 give 2 - 1 =
        // 1.
        for (int check = 0; check < SelectionFacts::CheckCount; ++check)
            facts.failing[check] += through[check] - before[check];
    }
    return facts;
}
