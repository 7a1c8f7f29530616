/*
 * Holds a file's revisions for a table view, together with ready-made texts for its three columns.
 * setRevisions() reverses the server's list and builds three text lists parallel to m_rows; data()
 * then just looks texts up by row. Row 0 is special throughout: it carries the current-version
 * mark and offers no restore.
 */
#include "FileHistoryModel.h"

#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <algorithm>

using NDUtil::localized;

FileHistoryModel::FileHistoryModel(QObject *parent) : QAbstractTableModel(parent)
{
    translateLanguage();
}

QString FileHistoryModel::identifierOf(int column)
{
    switch (column) {
    case VersionColumn:
        return QStringLiteral("version");
    case DescriptionColumn:
        return QStringLiteral("description");
    case DateColumn:
        return QStringLiteral("FileHistoryCellView");
    default:
        return QString();
    }
}

// The results are keys for localized(), not display text, so their spelling is part of the lookup.
// The comparison is case-sensitive, and two pairs of operations share a key: "modified" with
// "update", and "recovered" with "restore".
QString FileHistoryModel::operationKeyOf(const QString &op)
{
    if (op == QLatin1String("create"))
        return QStringLiteral("Creater");
    if (op == QLatin1String("modified") || op == QLatin1String("update"))
        return QStringLiteral("Update");
    if (op == QLatin1String("delete"))
        return QStringLiteral("Delete");
    if (op == QLatin1String("recovered") || op == QLatin1String("restore"))
        return QStringLiteral("Restore");
    if (op == QLatin1String("rename"))
        return QStringLiteral("Rename");
    if (op == QLatin1String("undelete"))
        return QStringLiteral("Undelete");
    return QString();
}

void FileHistoryModel::setRevisions(const QList<Revision> &serverOrder, bool canDownload)
{
    // The rows and texts change inside one model reset, so a view never reads them half built. The
    // reset also ends the life of pointers that revisionAt() gave out.
    beginResetModel();
    m_rows = serverOrder;
    // The server lists the current version last.
    std::reverse(m_rows.begin(), m_rows.end());
    m_canDownload = canDownload;
    m_versionTexts.clear();
    m_descriptionTexts.clear();
    m_dateTexts.clear();
    const QString current = QStringLiteral("(%1)").arg(localized(QStringLiteral("Current Version")));
    const QString from = localized(QStringLiteral("From"));
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const Revision &revision = m_rows.at(row);
        // Versions sent as 1, 2, 3 become rows 3, 2, 1, and row 0 reads "3(Current Version)"
        // before translation.
        m_versionTexts << (row == 0 ? revision.version + current : revision.version);
        const QString key = operationKeyOf(revision.op);
        // An operation outside the table leaves just the "From" word and the user.
        m_descriptionTexts << (key.isEmpty() ? QStringLiteral("%1 %2").arg(from, revision.user)
                                             : QStringLiteral("%1 %2 %3").arg(from, revision.user, localized(key)));
        m_dateTexts << NDUtil::dateFromServerDate(revision.modified.toText());
    }
    endResetModel();
}

const Revision *FileHistoryModel::revisionAt(int row) const
{
    // The pointer leads into m_rows and holds until the next setRevisions(). With three rows, 0 to
    // 2 give a revision, while -1 and 3 give null.
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

int FileHistoryModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent, which would be a cell, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FileHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    // The tool tip repeats the full text, which helps where a narrow column cuts it short.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case VersionColumn:
            return m_versionTexts.at(row);
        case DescriptionColumn:
            return m_descriptionTexts.at(row);
        case DateColumn:
            return m_dateTexts.at(row);
        default:
            return {};
        }
    case RecoverShownRole:
        // The current version is what the file already holds.
        return index.column() == DateColumn && row != 0;
    case DownloadShownRole:
        return index.column() == DateColumn && m_canDownload;
    default:
        return {};
    }
}

QVariant FileHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headers.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_headers.at(section);
}

void FileHistoryModel::translateLanguage()
{
    m_headers = {localized(QStringLiteral("Version Number")), localized(QStringLiteral("Description")),
                 localized(QStringLiteral("Date"))};
    // Tells an attached view to read the titles again. The row texts are not rebuilt here.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}
