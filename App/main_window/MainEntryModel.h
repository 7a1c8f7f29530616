#pragma once

#include "Entry.h"
#include "EntryPages.h"
#include "MainWindowRights.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The folder on show as one table for both views: the list reads its
// columns, the icon view reads column 0 with MainCollectionView::EntryRole.
// The folder's entry and its children are held here once, the children as
// the pages they came in; pages of a large folder arrive as row insertions
// so selection and scroll survive.
class MainEntryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Name, Status, Modified, Size, Path };
    enum Role {
        DeletedRole = Qt::UserRole + 60,   // the name cell's strike line
        EditingRole,                        // the status cell shows "editing_online"
        ColumnRole,                         // the Column a section shows
    };
    // The sort keys, as the window's metaDataOrderBy names them.
    static inline const QString ByName = QStringLiteral("name");
    static inline const QString ByTime = QStringLiteral("mtime");
    static inline const QString BySize = QStringLiteral("size");

    explicit MainEntryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

    // A new listing: the folder and its first page. Any sort chosen for the
    // folder before ends with it.
    void setEntry(Entry entry);
    // A further page of the same folder; kept in the chosen sort, if any.
    void appendPage(QList<Entry> children);
    void clear();
    bool hasEntry() const { return m_entry.has_value(); }
    // The folder's own record; its children are entries().
    const std::optional<Entry> &entry() const { return m_entry; }
    // The folder's records as they arrived; rows show them in the sort's order.
    const EntryPages &entries() const { return m_records; }
    const Entry *entryAt(int row) const;
    // Every row's record, in the order shown.
    QList<const Entry *> rowEntries() const;
    // Changes the folder's record of the item (found by its neid, else its
    // path) and redraws its row; false when the folder holds no such item.
    bool changeEntry(const Entry &item, const std::function<void(Entry &)> &change);

    // The search results' path column, right after the name column.
    bool hasPathColumn() const { return m_columns.size() > 4; }
    void addPathTableColumn();
    void removePathTableColumn();
    Column columnAt(int section) const { return m_columns.value(section, Name); }
    void translate();

    // A click on a column's header: the five groups in their fixed order,
    // each sorted by the column's key in the direction its flag says, then
    // the flag flips. Answers whether anything was sorted.
    bool sortByColumn(Column column);
    // The groups of a folder in their order, each sorted by key; size sorts
    // only the files and the deleted items.
    static void sortEntryArray(QList<Entry> &entries, const QString &orderBy, bool ascending);
    // The same order as rows of the list: the first is the row shown first.
    static QList<int> sortedRows(const QList<Entry> &entries, const QString &orderBy, bool ascending);
    QString metaDataOrderBy() const { return m_orderBy; }

    // Row ranges (first, last), in any order, overlapping or not, as one
    // sorted list of disjoint ranges within the rows.
    using RowRanges = QList<std::pair<int, int>>;
    RowRanges mergedRanges(RowRanges ranges) const;
    static int rowsIn(const RowRanges &merged);
    // What the rights rules read of the rows in merged ranges, for a user who
    // is an administrator or not. Each record's checks are made once; a
    // large selection adds up counts kept per row, so its cost does not grow
    // with the rows it holds.
    SelectionFacts selectionFacts(const RowRanges &merged, bool administrator) const;

    // The path of the entries as the drag out and the row text carry them.
    static QString nameOf(const Entry &entry);

    // What a sort reads of a record, read once per record.
    struct SortKeys
    {
        int group = 3;          // team folders, shared folders, folders, files, deleted
        qint64 modified = 0;    // seconds since the epoch
        qint64 bytes = 0;
    };

private:
    QVariant display(int record, Column column) const;
    // Re-sorts after a page, moving the persistent indexes with their rows.
    void applySort();

    // What a record's cells show that costs a type lookup or a time zone
    // conversion, made when the record is first painted: a paint asks for
    // each cell several times, and every paint again.
    struct CellTexts
    {
        QString image;
        QString modified;
    };
    const CellTexts &cellTextsAt(int index) const;

    quint16 checksAt(int index) const;
    // The rows' order changed or rows came: the counts per row are stale.
    void rowsChanged() { m_checkCounts.clear(); }

    std::optional<Entry> m_entry;
    EntryPages m_records;
    // Row to record: sorting reorders these, never the records themselves.
    QList<int> m_rows;
    QList<SortKeys> m_keys;
    // Per record, the rights checks it fails (Unchecked until read), made
    // for the administrator flag below; per row, the failures of the rows
    // before it, so a range's counts are two lookups.
    static constexpr quint16 Unchecked = 0xffff;
    mutable QList<quint16> m_checks;
    mutable QList<SelectionFacts::Counts> m_checkCounts;
    mutable bool m_checksForAdministrator = false;
    // Only the records painted so far, by record index.
    mutable QHash<int, CellTexts> m_cellTexts;
    QList<Column> m_columns{Name, Status, Modified, Size};
    QString m_headers[5];
    QString m_orderBy = ByName;
    // The folder's chosen sort, while its pages still arrive.
    std::optional<std::pair<QString, bool>> m_activeSort;
    bool m_nameAscending = true;
    bool m_timeAscending = true;
    bool m_sizeAscending = true;
};
