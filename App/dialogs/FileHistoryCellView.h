#pragma once

#include <QStyledItemDelegate>

// Draws the date cell of a version row: the date, then the "Restore" and
// "Download" buttons where the model shows them (FileHistoryModel's roles),
// in the cell's own coordinates. A click released on a shown button reports
// the row; the window decides what it does. Titles are looked up when the
// delegate is made or translated, never while painting. Main thread only.
class FileHistoryCellView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit FileHistoryCellView(QObject *parent = nullptr);

    // Where the parts sit in a cell whose rectangle is `cell`.
    static QRect dateRect(const QRect &cell);
    static QRect recoverRect(const QRect &cell);
    static QRect downloadRect(const QRect &cell);

    void translateLanguage();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    void goRecoverDatabox(int row);
    void goDownloadDatabox(int row);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    void paintButton(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                     const QString &title) const;

    QString m_recoverTitle;
    QString m_downloadTitle;
};
