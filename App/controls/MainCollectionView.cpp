/*
 * Sets up an icon-mode list that turns keys, focus and clicks into notifications and dropped local
 * files into a call on the drag delegate. A drag leaving the view is marked with a token; the
 * enter, move and drop handlers all ask acceptsDrag(), and the drop uses the token to leave the
 * view's own items alone. m_dragIn links the drag handlers to paintEvent(), which tints the
 * background while it is set. Presses and double clicks both go through itemPressed() before
 * QListView handles them.
 */
#include "MainCollectionView.h"

#include "Entry.h"
#include "MainWindowOperations.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// Marks the data of a drag that started in a collection view: the process
// and the view, so a drop can tell its own drag from files of elsewhere.
const QString OwnDragFormat = QStringLiteral("application/x-nimbrabox-collection-drag");

// The view travels as a QObject pointer, so an observer has to take it out of the variant as
// QObject * and cast it from there.
void post(const QString &name, QWidget *view)
{
    NotificationCenter::defaultCenter().post(name, QVariant::fromValue<QObject *>(view));
}

} // namespace

MainCollectionView::MainCollectionView(QWidget *parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setAcceptDrops(true);
    // Drag events of a scroll area arrive at its viewport, so the viewport has to accept drops
    // too.
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    // A double click opens the entry; it never edits the name in place.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::StrongFocus);
}

// Keeps the order of the URLs and skips remote ones. Null data or data without URLs gives an empty
// list, which acceptsDrag() takes as nothing to drop.
QStringList MainCollectionView::localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

void MainCollectionView::setDragDelegate(MainCollectionViewDragDelegate *delegate)
{
    m_dragDelegate = delegate;
    m_dragDelegateObject = dynamic_cast<QObject *>(delegate);
    // Remembers that there was a QObject at all: a null QPointer alone could mean a deleted
    // delegate or one that never was a QObject.
    m_dragDelegateIsObject = m_dragDelegateObject != nullptr;
}

// Gives null once a QObject delegate has been deleted. The end of any other delegate goes
// unnoticed, so its owner must reset it with setDragDelegate(nullptr) first.
MainCollectionViewDragDelegate *MainCollectionView::dragDelegate() const
{
    if (m_dragDelegateIsObject && !m_dragDelegateObject)
        return nullptr;
    return m_dragDelegate;
}

// Process 4711 with the view at 0x7f10 gives "4711:7f10". The process number is needed because a
// view in another process may have the same address.
QByteArray MainCollectionView::dragToken() const
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' + QByteArray::number(quintptr(this), 16);
}

// The caller owns the result. It is never null: without a model, items or model data, an empty
// object carries the mark.
QMimeData *MainCollectionView::mimeDataForDrag(const QModelIndexList &indexes) const
{
    QMimeData *data = model() && !indexes.isEmpty() ? model()->mimeData(indexes) : nullptr;
    if (!data)
        data = new QMimeData;
    data->setData(OwnDragFormat, dragToken());
    return data;
}

// Replaces the base version so that the data carries the mark. The result of exec() is not used,
// so no rows are removed here after a move.
void MainCollectionView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeDataForDrag(indexes));
    drag->exec(supportedActions, defaultDropAction());
}

bool MainCollectionView::isOwnDrag(const QDropEvent *event) const
{
    // The source is known only for drags within this application; the token covers the case where
    // it is not reported.
    if (event->source() == this || event->source() == viewport())
        return true;
    const QMimeData *data = event->mimeData();
    return data && data->hasFormat(OwnDragFormat) && data->data(OwnDragFormat) == dragToken();
}

// An own drag passes even without local files; dropEvent() then ends it without calling the
// delegate.
bool MainCollectionView::acceptsDrag(const QDropEvent *event) const
{
    return isOwnDrag(event) || !localFiles(event->mimeData()).isEmpty();
}

void MainCollectionView::setDragIn(bool in)
{
    // Move events keep coming while the pointer is over the view, so only a real change repaints.
    if (m_dragIn == in)
        return;
    m_dragIn = in;
    viewport()->update();
}

void MainCollectionView::dragEnterEvent(QDragEnterEvent *event)
{
    // A refused drag gets no leave event, so only an accepted one tints.
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    setDragIn(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainCollectionView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDrag(event)) {
        setDragIn(false);
        event->ignore();
        return;
    }
    setDragIn(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainCollectionView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDragIn(false);
    event->accept();
}

void MainCollectionView::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the tint has to be cleared here, whether or not
    // the drop is taken.
    setDragIn(false);
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (isOwnDrag(event))
        return;
    if (MainCollectionViewDragDelegate *delegate = dragDelegate())
        delegate->collectionViewEndDragWithDragInfo(this, localFiles(event->mimeData()));
}

void MainCollectionView::paintEvent(QPaintEvent *event)
{
    // The painter must be gone before QListView::paintEvent() opens its own on the same viewport,
    // as a widget takes one active painter at a time; the block sees to that.
    if (m_dragIn) {
        // Under the items: the tint is the view's background.
        QPainter painter(viewport());
        painter.fillRect(event->rect(), QColor(247, 247, 247));
    }
    QListView::paintEvent(event);
}

// Works ahead of keyPressEvent(): each key press is posted first, then Backspace and plain
// printable characters stop here. Arrows, Return and command combinations go on to QListView.
bool MainCollectionView::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        CollectionEvent down;
        down.view = this;
        down.key = key->key();
        down.modifiers = key->modifiers();
        down.text = key->text();
        NotificationCenter::defaultCenter().post(KeyDownCollectionNotification, QVariant::fromValue(down));
        if (key->key() == Qt::Key_Backspace) {
            post(DeleteBackwardNotification, this);
            return true;
        }
        // Shift does not count as a command: Shift+A is swallowed like a, while Ctrl+A still
        // reaches the base class and selects all.
        const bool command = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool types = !key->text().isEmpty() && key->text().at(0).isPrint();
        if (types && !command)
            return true;   // typed characters insert nothing here
    }
    return QListView::event(event);
}

void MainCollectionView::keyboardSearch(const QString &)
{
    // Typing does not jump to items.
}

void MainCollectionView::focusInEvent(QFocusEvent *event)
{
    post(KeyAcceptsFirstResponderNotification, this);
    QListView::focusInEvent(event);
}

void MainCollectionView::mousePressEvent(QMouseEvent *event)
{
    // Reported before the base class runs, so the selection has not yet changed for this press
    // when the notification is posted.
    itemPressed(event);
    QListView::mousePressEvent(event);
}

void MainCollectionView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a double click as this event instead of a press, so the
    // counter would miss it without this call.
    itemPressed(event);
    QListView::mouseDoubleClickEvent(event);
}

void MainCollectionView::itemPressed(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // An item shown by its own IconViewBox has reported the click itself.
    if (event->button() != Qt::LeftButton || !index.isValid() || indexWidget(index))
        return;
    // A count of 1 posts the click and exactly 2 opens the entry; any higher count does neither.
    const int count = m_clicks.press(event, quintptr(qHash(index)) + 1);
    if (count == 1) {
        CollectionEvent click;
        click.view = this;
        click.modifiers = event->modifiers();
        click.clickCount = 1;
        NotificationCenter::defaultCenter().post(KeyDownCollectionNotification, QVariant::fromValue(click));
        return;
    }
    const QVariant entry = index.data(EntryRole);
    // Nothing opens when the row holds no Entry or the window does not implement
    // MainWindowOperations.
    if (count == 2 && entry.canConvert<Entry>()) {
        if (auto *window = dynamic_cast<MainWindowOperations *>(this->window()))
            window->openFileOrDirectoryByDoubleClick(entry.value<Entry>());
    }
}
