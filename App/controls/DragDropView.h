#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

class QMimeData;

// Told where the user dropped the dragged items: the owner downloads them
// into that folder.
class DragDropViewDelegate
{
public:
    virtual ~DragDropViewDelegate() = default;
    virtual void getDraggingDownloadPath(const QString &folder) = 0;
};

// Starts the drag of remote items out of a window. The drag carries an
// internal type that only the application's own folder targets accept: a
// target calls dropAtFolder() with its folder, and the view tells its
// delegate that folder. Released anywhere else, the drag does nothing.
class DragDropView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString DragFormat = QStringLiteral("application/x-nimbrabox-download-drag");

    explicit DragDropView(QWidget *parent = nullptr);
    ~DragDropView() override;

    // Not owned; it must outlive the view or be cleared.
    void setDelegate(DragDropViewDelegate *delegate) { m_delegate = delegate; }
    DragDropViewDelegate *delegate() const { return m_delegate; }

    // Drags from a 32 x 32 box centred on the pointer; returns when the drag
    // ends.
    void beginDrag();
    // The drag's data: which view it comes from.
    QMimeData *dragMimeData() const;
    // Hands the destination folder to the delegate; promises no names.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QUrl &destination);

    // For folder targets: whether the data is a drag of a live view of this
    // process, and delivering it to the folder. Anything else is not ours.
    static bool canAcceptDrop(const QMimeData *data);
    static bool dropAtFolder(const QMimeData *data, const QString &folder);

private:
    static DragDropView *sourceOf(const QMimeData *data);

    DragDropViewDelegate *m_delegate = nullptr;
    quint64 m_serial;
};
