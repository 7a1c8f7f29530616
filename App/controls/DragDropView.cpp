/*
 * Carries a drag from a view to a folder target without putting any file data into it. beginDrag()
 * packs a token of process id and serial into the mime data; a target hands that data to
 * dropAtFolder(), which finds the view again in a process-wide table and passes the folder to its
 * delegate. The constructor enters the view in the table and the destructor takes it out.
 */
#include "DragDropView.h"

#include "ControlImages.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QHash>
#include <QMimeData>
#include <QPointer>

namespace {

// The live views by serial: a drop names its view by process and serial, so
// a stale or foreign drag finds nothing.
QHash<quint64, QPointer<DragDropView>> &liveViews()
{
    static QHash<quint64, QPointer<DragDropView>> views;
    return views;
}

quint64 nextSerial()
{
    // A plain counter without a lock, as Qt widgets are created on the GUI thread only; the first
    // view gets 1.
    static quint64 serial = 0;
    return ++serial;
}

QByteArray tokenFor(quint64 serial)
{
    // Process 4120 and serial 3 give "4120:3", which sourceOf() splits at the colon.
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' + QByteArray::number(serial);
}

} // namespace

DragDropView::DragDropView(QWidget *parent) : QWidget(parent), m_serial(nextSerial())
{
    liveViews().insert(m_serial, this);
}

DragDropView::~DragDropView()
{
    liveViews().remove(m_serial);
}

QMimeData *DragDropView::dragMimeData() const
{
    auto *data = new QMimeData;
    data->setData(DragFormat, tokenFor(m_serial));
    return data;
}

void DragDropView::beginDrag()
{
    constexpr int Box = 32;
    // Qt deletes the drag object after exec(), and the drag owns its mime data, so neither is
    // deleted here.
    auto *drag = new QDrag(this);
    drag->setMimeData(dragMimeData());
    drag->setPixmap(ControlImages::image(QStringLiteral("other_50.png"), QSize(Box, Box)));
    drag->setHotSpot(QPoint(Box / 2, Box / 2));
    // The target does the work through dropAtFolder(); the result here has
    // nothing to add.
    drag->exec(Qt::CopyAction);
}

QStringList DragDropView::namesOfPromisedFilesDroppedAtDestination(const QUrl &destination)
{
    if (m_delegate && destination.isLocalFile())
        m_delegate->getDraggingDownloadPath(destination.toLocalFile());
    return {};
}

DragDropView *DragDropView::sourceOf(const QMimeData *data)
{
    if (!data || !data->hasFormat(DragFormat))
        return nullptr;
    const QList<QByteArray> parts = data->data(DragFormat).split(':');
    if (parts.size() != 2 || parts.at(0) != QByteArray::number(QCoreApplication::applicationPid()))
        return nullptr;
    bool ok = false;
    const quint64 serial = parts.at(1).toULongLong(&ok);
    return ok ? liveViews().value(serial).data() : nullptr;
}

bool DragDropView::canAcceptDrop(const QMimeData *data)
{
    return sourceOf(data) != nullptr;
}

bool DragDropView::dropAtFolder(const QMimeData *data, const QString &folder)
{
    DragDropView *view = sourceOf(data);
    if (!view || folder.isEmpty())
        return false;
    view->namesOfPromisedFilesDroppedAtDestination(QUrl::fromLocalFile(folder));
    // True means that a live view was found, even if it has no delegate to tell.
    return true;
}
