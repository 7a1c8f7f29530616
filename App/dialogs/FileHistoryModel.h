#pragma once

#include "Revision.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// The versions of one file as the version window lists them, newest first:
// row 0 is the current version. Texts are made when the list is set, in the
// language of that moment, never while painting. The date column is drawn by
// FileHistoryCellView, which reads whether the row shows its restore and
// download buttons from the roles below. Main thread only.
class FileHistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { VersionColumn = 0, DescriptionColumn = 1, DateColumn = 2, ColumnCount };
    enum Role { RecoverShownRole = Qt::UserRole + 1, DownloadShownRole };

    explicit FileHistoryModel(QObject *parent = nullptr);

    // The server's list, oldest first as it sends it.
    void setRevisions(const QList<Revision> &serverOrder, bool canDownload);
    const QList<Revision> &historyList() const { return m_rows; }
    const Revision *revisionAt(int row) const;

    // The column identifiers of the window's table.
    static QString identifierOf(int column);
    // The word a revision's operation reads as; empty for one outside the table.
    static QString operationKeyOf(const QString &op);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The header titles in the language of now.
    void translateLanguage();

private:
    QList<Revision> m_rows;
    QStringList m_versionTexts;
    QStringList m_descriptionTexts;
    QStringList m_dateTexts;
    QStringList m_headers;
    bool m_canDownload = false;
};
