/*
 * Shows one sync folder as a tile and turns mouse and menu input into notifications. State comes
 * in through the state notice, which is queued to the main thread, where syncDiskFinished stores
 * it in the shared record and loadData redraws from that record. Commands go out through
 * postCommand with the same shared record as object. A tile without a record is laid out but never
 * subscribes, draws or posts.
 */
#include "SyncDiskCollectionViewItem.h"

#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskStateText.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The name is elided to TileWidth - 12 = 108, which is what the left and right layout margins of 6
// leave free.
constexpr int TileWidth = 120;
constexpr int TileHeight = 110;
constexpr int FolderIconSize = 56;
constexpr int StateIconSize = 18;

using NDUtil::localized;

// All measures are fractions of the box, so the drawing scales with it. In a box of 56 the front
// spans y 12.3 to 49.3 and the arrows centre on y 31.4, close to its middle.
void drawFolder(QPainter &painter, const QRectF &box, const QString &name)
{
    const QColor body(QStringLiteral("#5b9bd5"));
    QPainterPath tab;
    tab.addRoundedRect(QRectF(box.left(), box.top() + box.height() * 0.12, box.width() * 0.45, box.height() * 0.2), 3, 3);
    painter.fillPath(tab, body.darker(115));
    QPainterPath front;
    front.addRoundedRect(QRectF(box.left(), box.top() + box.height() * 0.22, box.width(), box.height() * 0.66), 4, 4);
    painter.fillPath(front, body);

    // The arrows tell the direction of the folder's sync at a glance.
    const QPointF c = box.center() + QPointF(0, box.height() * 0.06);
    const qreal a = box.width() * 0.16;
    painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // dir points from the centre to the tip, and y grows downwards, so up is -1. With a box of 56,
    // a is about 9: an up arrow has its tip at y 22.4 and its head strokes end near y 27.8.
    auto arrow = [&](qreal x, bool up) {
        const qreal dir = up ? -1 : 1;
        painter.drawLine(QPointF(x, c.y() - dir * a), QPointF(x, c.y() + dir * a));
        painter.drawLine(QPointF(x, c.y() + dir * a), QPointF(x - a * 0.5, c.y() + dir * a * 0.4));
        painter.drawLine(QPointF(x, c.y() + dir * a), QPointF(x + a * 0.5, c.y() + dir * a * 0.4));
    };
    if (name == QLatin1String("folder_bothway")) {
        arrow(c.x() - a * 0.6, true);
        arrow(c.x() + a * 0.6, false);
    } else if (name == QLatin1String("folder_uploadonly")) {
        arrow(c.x(), true);
    } else {
        // Any other folder name, not only the download one, ends up here.
        arrow(c.x(), false);
    }
}

// Names are matched by prefix, so their endings do not matter. The waiting name matches no prefix
// in either chain and so gets the grey disc with two clock hands, as would an unknown name.
void drawState(QPainter &painter, const QRectF &box, const QString &name)
{
    QColor colour(QStringLiteral("#9e9e9e"));
    if (name.startsWith(QLatin1String("sync_runing")))
        colour = QColor(QStringLiteral("#2e86de"));
    else if (name.startsWith(QLatin1String("sync_paused")))
        colour = QColor(QStringLiteral("#f0a30a"));
    else if (name.startsWith(QLatin1String("sync_complete")))
        colour = QColor(QStringLiteral("#3aa655"));
    else if (name.startsWith(QLatin1String("sync_error")))
        colour = QColor(QStringLiteral("#d9534f"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    const qreal r = box.width() * 0.22;
    if (name.startsWith(QLatin1String("sync_paused"))) {
        painter.drawLine(QPointF(c.x() - r * 0.5, c.y() - r), QPointF(c.x() - r * 0.5, c.y() + r));
        painter.drawLine(QPointF(c.x() + r * 0.5, c.y() - r), QPointF(c.x() + r * 0.5, c.y() + r));
    } else if (name.startsWith(QLatin1String("sync_complete"))) {
        painter.drawPolyline(QPolygonF({c + QPointF(-r, 0), c + QPointF(-r * 0.2, r * 0.8), c + QPointF(r, -r * 0.8)}));
    } else if (name.startsWith(QLatin1String("sync_error"))) {
        // An exclamation mark: the point below the stroke shows as a dot because the pen has round
        // caps.
        painter.drawLine(c + QPointF(0, -r), c + QPointF(0, r * 0.3));
        painter.drawPoint(c + QPointF(0, r * 0.9));
    } else if (name.startsWith(QLatin1String("sync_runing"))) {
        // Qt counts arc angles in sixteenths of a degree: the arc starts at 30 degrees and spans
        // 270, leaving a gap of 90.
        painter.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 30 * 16, 270 * 16);
    } else {
        painter.drawLine(c, c + QPointF(0, -r));
        painter.drawLine(c, c + QPointF(r * 0.8, 0));
    }
}

} // namespace

// Takes a share of the owner's record, so state written here is visible to the owner. With a null
// record it stops after the layout and the empty menu, so the widget pointers are valid but
// nothing is observed or drawn.
SyncDiskCollectionViewItem::SyncDiskCollectionViewItem(std::shared_ptr<SyncDisk> disk, QWidget *parent)
    : TorvNSCollectionViewItemView(parent), m_syncDisk(std::move(disk))
{
    setFixedSize(TileWidth, TileHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 8, 6, 6);
    layout->setSpacing(2);

    auto *icons = new QWidget(this);
    icons->setFixedSize(FolderIconSize + StateIconSize / 2, FolderIconSize);
    m_collImageView = new QLabel(icons);
    m_collImageView->setGeometry(0, 0, FolderIconSize, FolderIconSize);
    // The state sits on the folder's lower right corner.
    m_stateImageView = new QLabel(icons);
    // The holder is 56 + 9 = 65 wide, so the badge sits at x 47, y 34 and sticks out 9 beyond the
    // folder's right edge.
    m_stateImageView->setGeometry(icons->width() - StateIconSize, FolderIconSize - StateIconSize - 4, StateIconSize,
                                  StateIconSize);
    // Each label needs an effect of its own, as a widget takes ownership of it. loadData casts
    // graphicsEffect() without a check, so neither label may be left without one.
    for (QLabel *icon : {m_collImageView, m_stateImageView})
        icon->setGraphicsEffect(new QGraphicsOpacityEffect(icon));
    layout->addWidget(icons, 0, Qt::AlignHCenter);

    m_syncDiskName = new QLabel(this);
    m_syncDiskName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(m_syncDiskName);

    m_menu = new QMenu(this);
    if (!m_syncDisk)
        return;
    QPointer<SyncDiskCollectionViewItem> self(this);
    // The engine reports from its own threads; the tile's folder and drawing
    // belong to the main thread, so the change is handed over there.
    NotificationCenter::defaultCenter().addObserver(
        SyncDiskNotice::stateChanged(), this, [self](const Notification &notice) {
            if (!notice.object.canConvert<SyncDisk>())
                return;
            const SyncDisk changed = notice.object.value<SyncDisk>();
            // The context is qApp, not the tile, so Qt does not drop the call when the tile is
            // destroyed. The QPointer, tested once the call runs on the main thread, covers that
            // case, and the change is captured by value so that it outlives the notice.
            QMetaObject::invokeMethod(
                qApp, [self, changed] {
                    if (self)
                        self->syncDiskFinished(changed);
                },
                Qt::QueuedConnection);
        });
    loadData();
}

SyncDiskCollectionViewItem::~SyncDiskCollectionViewItem()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// An empty name, for no record or an unlisted type, makes imageNamed return a null pixmap and the
// icon stay blank.
QString SyncDiskCollectionViewItem::folderImageName() const
{
    if (!m_syncDisk)
        return {};
    switch (m_syncDisk->syncType) {
    case SyncDiskTypeBothWays: return QStringLiteral("folder_bothway");
    case SyncDiskTypeUploadOnly: return QStringLiteral("folder_uploadonly");
    case SyncDiskTypeDownloadOnly: return QStringLiteral("folder_downloadonly");
    default: return {};
    }
}

// Finished with failures and unavailable share the error picture; loadData tells them apart by
// dimming only the latter.
QString SyncDiskCollectionViewItem::stateImageName() const
{
    if (!m_syncDisk)
        return {};
    switch (m_syncDisk->workingState) {
    case SyncDiskStateWaiting: return QStringLiteral("sync_wait_syncmanager.png");
    case SyncDiskStateRunning: return QStringLiteral("sync_runing_syncmanager.png");
    case SyncDiskStatePaused: return QStringLiteral("sync_paused_syncmanager.png");
    case SyncDiskStateDone: return QStringLiteral("sync_complete_syncmanager.png");
    case SyncDiskStateDoneWithFailures:
    case SyncDiskStateUnavailable: return QStringLiteral("sync_error_syncmanager.png");
    default: return {};
    }
}

// The name selects a drawing routine; no image file is read. Names starting with "folder_" are
// drawn as folders, any other non-empty name as a state badge.
QPixmap SyncDiskCollectionViewItem::imageNamed(const QString &name, const QSize &size)
{
    if (name.isEmpty())
        return {};
    QPixmap pixmap(size);
    // A new QPixmap has undefined content, so it has to be cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (name.startsWith(QLatin1String("folder_")))
        drawFolder(painter, QRectF(QPointF(0, 0), size), name);
    else
        drawState(painter, QRectF(QPointF(0, 0), size), name);
    return pixmap;
}

// The label's text may be shortened with an ellipsis, so the full name is read from its tooltip,
// where loadData puts it.
QString SyncDiskCollectionViewItem::shownName() const
{
    return m_syncDiskName->toolTip();
}

// Compares ids only, because state notices carry a separate SyncDisk value and not this tile's
// record.
bool SyncDiskCollectionViewItem::isSyncDisk(const SyncDisk &disk) const
{
    return m_syncDisk && m_syncDisk->diskId == disk.diskId;
}

// Redraws everything from the record, so any change to the record shows only after this has run.
void SyncDiskCollectionViewItem::loadData()
{
    if (!m_syncDisk)
        return;
    m_shownFolderImage = folderImageName();
    m_shownStateImage = stateImageName();
    m_collImageView->setPixmap(imageNamed(m_shownFolderImage, QSize(FolderIconSize, FolderIconSize)));
    m_stateImageView->setPixmap(imageNamed(m_shownStateImage, QSize(StateIconSize, StateIconSize)));
    // A folder whose remote root has gone stays listed, dimmed, so it can still be deleted.
    m_iconAlpha = m_syncDisk->workingState == SyncDiskStateUnavailable ? 0.5 : 1.0;
    for (QLabel *icon : {m_collImageView, m_stateImageView})
        static_cast<QGraphicsOpacityEffect *>(icon->graphicsEffect())->setOpacity(m_iconAlpha);
    m_syncDiskName->setToolTip(m_syncDisk->diskName);
    // The tile has room for an icon and a name only; the rest is one hover away.
    setToolTip(NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Tile_Tooltip"))
                   .arg(m_syncDisk->diskName, syncDiskStateText(m_syncDisk->workingState),
                        QDir::toNativeSeparators(m_syncDisk->diskPath), m_syncDisk->romteEntry.path.toText()));
    m_syncDiskName->setText(
        m_syncDiskName->fontMetrics().elidedText(m_syncDisk->diskName, Qt::ElideRight, TileWidth - 12));
}

// Each tile receives the notices for all folders and drops those with another id. Only the working
// state is taken over; other differences in the reported value are ignored.
void SyncDiskCollectionViewItem::syncDiskFinished(const SyncDisk &changed)
{
    if (!isSyncDisk(changed))
        return;
    m_syncDisk->workingState = changed.workingState;
    loadData();
}

void SyncDiskCollectionViewItem::setSelected(bool selected)
{
    if (!m_syncDisk)
        return;
    setIsSelected(selected);
}

// Reacts to every mouse button, so a right press selects the tile as well. The tile is still used
// after both announcements, so their handlers must not delete it directly.
void SyncDiskCollectionViewItem::mousePressEvent(QMouseEvent *event)
{
    TorvNSCollectionViewItemView::mousePressEvent(event);
    if (!m_syncDisk)
        return;
    // The owner selects the tile first, then the click is announced.
    Q_EMIT clicked(this);
    NotificationCenter::defaultCenter().post(clickNotification(), QVariant::fromValue(m_syncDisk));
    setSelected(true);
}

// The first press of the pair has already gone through mousePressEvent, so the tile is selected
// and announced before the command is posted.
void SyncDiskCollectionViewItem::mouseDoubleClickEvent(QMouseEvent *event)
{
    TorvNSCollectionViewItemView::mouseDoubleClickEvent(event);
    // As a file manager opens a folder: the same command as "Local Path".
    if (m_syncDisk && event->button() == Qt::LeftButton)
        syncDiskLocalPath();
}

// Selects the tile and offers what its state permits: a running folder gets no "Start", a paused
// one no "Pause", a waiting one gets both, and an unavailable one only "Delete" and "Setting".
QMenu *SyncDiskCollectionViewItem::menuWillOpen()
{
    m_menu->clear();
    setSelected(true);
    if (!m_syncDisk)
        return m_menu;
    const qint32 s = m_syncDisk->workingState;
    const bool gone = s == SyncDiskStateUnavailable;
    // The title doubles as the key for the localized text. The menu owns the actions added this
    // way, so the clear() above deletes those of the previous opening.
    auto add = [this](const QString &title, void (SyncDiskCollectionViewItem::*action)()) {
        m_menu->addAction(localized(title), this, action);
    };
    if (!gone && s != SyncDiskStateRunning)
        add(QStringLiteral("Start"), &SyncDiskCollectionViewItem::startSyncDisk);
    if (!gone && s != SyncDiskStatePaused)
        add(QStringLiteral("Pause"), &SyncDiskCollectionViewItem::pauseSyncDisk);
    add(QStringLiteral("Delete"), &SyncDiskCollectionViewItem::deleteSyncDisk);
    add(QStringLiteral("Setting"), &SyncDiskCollectionViewItem::syncDiskSettings);
    if (!gone) {
        add(QStringLiteral("Sync Details"), &SyncDiskCollectionViewItem::syncDiskDetails);
        add(QStringLiteral("Sync_Cloud Path"), &SyncDiskCollectionViewItem::syncDiskCloudPath);
        add(QStringLiteral("Local Path"), &SyncDiskCollectionViewItem::syncDiskLocalPath);
    }
    return m_menu;
}

// popup returns at once, so the menu has to outlive this call; it is a child of the tile and is
// reused.
void SyncDiskCollectionViewItem::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_syncDisk)
        return;
    menuWillOpen()->popup(event->globalPos());
}

// The object is the shared pointer, unlike the state notice, which carries a plain SyncDisk value;
// a receiver has to unpack the matching type.
void SyncDiskCollectionViewItem::postCommand(const QString &name)
{
    if (m_syncDisk)
        NotificationCenter::defaultCenter().post(name, QVariant::fromValue(m_syncDisk));
}

// Does not redraw: the badge changes only once a state notice for this folder arrives. The menu
// reads the record, so its next opening already leaves out "Start".
void SyncDiskCollectionViewItem::startSyncDisk()
{
    if (m_syncDisk)
        m_syncDisk->workingState = SyncDiskStateRunning;
    postCommand(startNotification());
}

// As with start, the record changes at once and the badge waits for the state notice.
void SyncDiskCollectionViewItem::pauseSyncDisk()
{
    if (m_syncDisk)
        m_syncDisk->workingState = SyncDiskStatePaused;
    postCommand(pauseNotification());
}

// This command and the four below leave the record unchanged; what follows is up to whoever
// observes the notification.
void SyncDiskCollectionViewItem::deleteSyncDisk() { postCommand(deleteNotification()); }
void SyncDiskCollectionViewItem::syncDiskSettings() { postCommand(showSettingsNotification()); }
void SyncDiskCollectionViewItem::syncDiskDetails() { postCommand(showDetailsNotification()); }
void SyncDiskCollectionViewItem::syncDiskCloudPath() { postCommand(showCloudPathNotification()); }
void SyncDiskCollectionViewItem::syncDiskLocalPath() { postCommand(showLocalPathNotification()); }
