#pragma once

#include "CollectionEvent.h"
#include "Entry.h"

#include <QWidget>

#include <optional>

class CellTextField;
class QFrame;
class QLabel;

// The icon-mode item of a remote entry: type icon, share-link badge, name
// and a strike line for a deleted entry. Its parts take no clicks; the box
// reports them: one click posts "KeyDownCollection", a double click opens
// the entry through the window's MainWindowOperations, further clicks do
// nothing. The press then goes on to the collection view, which selects.
class IconViewBox : public QWidget
{
    Q_OBJECT

public:
    explicit IconViewBox(QWidget *parent = nullptr);

    // The entry shown; none leaves the box as it is.
    void setRepresentedObject(const std::optional<Entry> &entry);
    const std::optional<Entry> &representedObject() const { return m_entry; }

    QLabel *mIconDescription() const { return m_iconDescription; }
    CellTextField *mTextField() const { return m_textField; }
    QLabel *mImageView() const { return m_imageView; }
    QFrame *mDeletedLine() const { return m_deletedLine; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void pressed(QMouseEvent *event);
    void layoutParts();

    QLabel *m_iconDescription;
    CellTextField *m_textField;
    QLabel *m_imageView;
    QFrame *m_deletedLine;
    std::optional<Entry> m_entry;
    ClickCounter m_clicks;
};
