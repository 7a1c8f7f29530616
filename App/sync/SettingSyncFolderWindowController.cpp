/*
 * Builds the tabbed window that edits one sync folder's type, timing and file filter, and writes
 * the choices back into the record it shares with its opener. The constructor creates the widgets;
 * windowDidLoad later fills them from the record and drops one of the first two tabs, so the
 * create flag has to be set before the window loads. Types count from 1 while radios, texts and
 * pictures are indexed from 0, so the two differ by one throughout. Nothing here changes the
 * record before confirmAction, which also posts it.
 */
#include "SettingSyncFolderWindowController.h"

#include "KRWindowControl.h"
#include "NDPrivilege.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SyncDiskNotifications.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Side of the square type pictures; with the margins of 8 used in typePicture, an arrow runs from
// y 8 to y 32.
constexpr int TypeImageSize = 40;

using NDUtil::localized;

// The pictures of the three types, normal and highlighted.
const QString TypeImageNormal[3] = {QStringLiteral("syncdisk_syncType_ bisynchronous_normal"),
                                    QStringLiteral("syncdisk_syncType_uploadonly_normal"),
                                    QStringLiteral("synddisk_syncType_downloadonly_normal")};
const QString TypeImageHighlight[3] = {QStringLiteral("syncdisk_syncType_ bisynchronous_highlight"),
                                       QStringLiteral("syncdisk_syncType_uploadonly_highlight"),
                                       QStringLiteral("synddisk_syncType_downloadonly_highlight")};

// Draws the picture for a type index rather than loading it by name: index 0 gets an up arrow at x
// 13 and a down arrow at x 27, index 1 one up arrow and index 2 one down arrow, both at x 20. The
// names above only feed typeImageNames().
QPixmap typePicture(int index, bool highlight)
{
    QPixmap pixmap(TypeImageSize, TypeImageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = highlight ? QColor(QStringLiteral("#2e86de")) : QColor(QStringLiteral("#b0b0b0"));
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal mid = TypeImageSize / 2.0;
    auto arrow = [&](qreal x, bool up) {
        const qreal top = 8, bottom = TypeImageSize - 8;
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        // An up arrow has its tip at y 8 and its head strokes end at y 15; for a down arrow these
        // are 32 and 25.
        const qreal tip = up ? top : bottom, back = up ? top + 7 : bottom - 7;
        painter.drawLine(QPointF(x, tip), QPointF(x - 6, back));
        painter.drawLine(QPointF(x, tip), QPointF(x + 6, back));
    };
    if (index == 0) {
        arrow(mid - 7, true);
        arrow(mid + 7, false);
    } else {
        arrow(mid, index == 1);
    }
    return pixmap;
}

} // namespace

// A null folder is replaced by a fresh record, so m_syncDisk is never null and the other methods
// use it unchecked. A given record is shared, not copied: what confirmAction writes is seen by the
// opener too.
SettingSyncFolderWindowController::SettingSyncFolderWindowController(std::shared_ptr<SyncDisk> disk, QWidget *parent)
    : KRWindowController(parent), m_syncDisk(disk ? std::move(disk) : std::make_shared<SyncDisk>())
{
    // The order is that of the types: selectSyncDiskType reads entry type - 1.
    m_syncTypeDescriptionArray = {
        localized(QStringLiteral("Cloud and local content in the same folder will be in consistent. No matter changes "
                                 "happen in each side, it will be updated to the other side to ensure the data "
                                 "consistency.")),
        localized(QStringLiteral("Content of the local folder you selected  will be uploaded to cloud. The delete of "
                                 "local files or sub-folders will not impact cloud.")),
        localized(QStringLiteral("Content of the cloud folder you selected  will be downloaded to local. The delete of "
                                 "cloud files or sub-folders will not impact local.")),
    };
    // The list needs its three entries now, because setSyncTypeImageView assigns to them by index.
    m_typeImageNames = {TypeImageNormal[0], TypeImageNormal[1], TypeImageNormal[2]};
    buildControls();
}

// Creates all four tabs whatever the mode. Values that depend on the record or the create flag are
// left to windowDidLoad, since the flag is set only after construction.
void SettingSyncFolderWindowController::buildControls()
{
    setWindowTitle(localized(QStringLiteral("Setting")));
    resize(460, 300);
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);

    auto *typeTab = new QWidget;
    auto *typeGrid = new QGridLayout(typeTab);
    auto *typeGroup = new QButtonGroup(typeTab);
    const QString typeKeys[3] = {QStringLiteral("BothWay"), QStringLiteral("Sync_Upload"), QStringLiteral("Sync_Download")};
    // Pointers to the members, so that one loop can create each radio and store it in its own
    // field.
    QRadioButton **radios[3] = {&m_bilateral, &m_upload, &m_download};
    for (int i = 0; i < 3; ++i) {
        m_typeImages[i] = new QLabel(typeTab);
        m_typeImages[i]->setAlignment(Qt::AlignCenter);
        typeGrid->addWidget(m_typeImages[i], 0, i, Qt::AlignCenter);
        auto *radio = new QRadioButton(localized(typeKeys[i]), typeTab);
        typeGroup->addButton(radio, i + 1);   // the id is the type
        typeGrid->addWidget(radio, 1, i, Qt::AlignCenter);
        *radios[i] = radio;
    }
    // idClicked is emitted for user clicks only, so the setChecked calls inside selectSyncDiskType
    // do not call it again.
    connect(typeGroup, &QButtonGroup::idClicked, this, &SettingSyncFolderWindowController::selectSyncDiskType);
    m_description = new QLabel(typeTab);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    typeGrid->addWidget(m_description, 2, 0, 1, 3);
    typeGrid->setRowStretch(2, 1);
    m_tabs->addTab(typeTab, localized(QStringLiteral("Sync Type")));

    auto *pathTab = new QWidget;
    auto *pathGrid = new QGridLayout(pathTab);
    m_remotePath = new QLabel(pathTab);
    m_localPath = new QLabel(pathTab);
    m_syncTypeValue = new QLabel(pathTab);
    for (QLabel *value : {m_remotePath, m_localPath, m_syncTypeValue}) {
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    pathGrid->addWidget(new QLabel(localized(QStringLiteral("Sync_Cloud Path")), pathTab), 0, 0, Qt::AlignTop);
    pathGrid->addWidget(m_remotePath, 0, 1);
    pathGrid->addWidget(new QLabel(localized(QStringLiteral("Local Path")), pathTab), 1, 0, Qt::AlignTop);
    pathGrid->addWidget(m_localPath, 1, 1);
    pathGrid->addWidget(new QLabel(localized(QStringLiteral("Sync Type")), pathTab), 2, 0, Qt::AlignTop);
    pathGrid->addWidget(m_syncTypeValue, 2, 1);
    pathGrid->setColumnStretch(1, 1);
    pathGrid->setRowStretch(3, 1);
    // This tab must stay at index 1, right after the type chooser, because windowDidLoad removes
    // one of the two by index. Both can carry the same title since only one of them remains.
    m_tabs->addTab(pathTab, localized(QStringLiteral("Sync Type")));

    auto *timeTab = new QWidget;
    auto *timeLayout = new QVBoxLayout(timeTab);
    // These two radios have no button group; they exclude each other because they share timeTab as
    // parent.
    m_auto = new QRadioButton(localized(QStringLiteral("Automaticly")), timeTab);
    m_manual = new QRadioButton(localized(QStringLiteral("Manually")), timeTab);
    timeLayout->addWidget(m_auto);
    timeLayout->addWidget(m_manual);
    timeLayout->addStretch(1);
    m_tabs->addTab(timeTab, localized(QStringLiteral("Sync Time")));

    auto *filterTab = new QWidget;
    auto *filterLayout = new QVBoxLayout(filterTab);
    auto *excluded = new QLabel(localized(QStringLiteral("Excluded file types")), filterTab);
    m_filterCheck = new QCheckBox(localized(QStringLiteral("Specific file types")), filterTab);
    m_filterField = new QLineEdit(filterTab);
    m_filterField->setPlaceholderText(QStringLiteral(".tmp;.log"));
    // toggled also fires when code changes the check mark, so isFilterFileAction runs during
    // windowDidLoad for a folder that has a filter.
    connect(m_filterCheck, &QCheckBox::toggled, this, &SettingSyncFolderWindowController::isFilterFileAction);
    filterLayout->addWidget(excluded);
    filterLayout->addWidget(m_filterCheck);
    filterLayout->addWidget(m_filterField);
    filterLayout->addStretch(1);
    m_tabs->addTab(filterTab, localized(QStringLiteral("File Filter")));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(localized(QStringLiteral("Cancel")), this);
    m_confirm = new QPushButton(localized(QStringLiteral("OK")), this);
    m_confirm->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &SettingSyncFolderWindowController::cancelAction);
    connect(m_confirm, &QPushButton::clicked, this, &SettingSyncFolderWindowController::confirmAction);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
}

// The modality is set before the window is brought to the front, as Qt does not apply a change of
// it to a window already visible.
void SettingSyncFolderWindowController::runModal()
{
    setWindowModality(Qt::ApplicationModal);
    KRWindowControl::front(this);
}

void SettingSyncFolderWindowController::windowDidLoad()
{
    // Creating drops the path tab (index 1), editing drops the type chooser (index 0). removeTab
    // does not delete the page, so the radios stay valid for confirmAction. Each run removes a
    // tab, so this must run once per window.
    m_tabs->removeTab(m_isCreateSettings ? 1 : 0);

    // When editing, the disabled radios still hold the stored timing, and confirmAction writes the
    // same value back.
    m_auto->setEnabled(m_isCreateSettings);
    m_manual->setEnabled(m_isCreateSettings);
    m_auto->setChecked(m_syncDisk->isAutoSync);
    m_manual->setChecked(!m_syncDisk->isAutoSync);

    m_remotePath->setText(NDUtil::pathWithPathType(m_syncDisk->romteEntry.path_type) + m_syncDisk->romteEntry.path);
    if (!m_syncDisk->diskPath.isEmpty())
        m_localPath->setText(m_syncDisk->diskPath);
    m_syncTypeValue->setText(m_syncDisk->syncTyoeDescription());

    // The check mark comes before the text, because the toggled handler may clear the field. An
    // empty filter leaves the box as it was, unchecked, and emits nothing, which is why the field
    // is disabled explicitly on the next line.
    m_filterCheck->setChecked(!NDUtil::IsEmpty(m_syncDisk->filterType));
    m_filterField->setEnabled(m_filterCheck->isChecked());
    if (m_filterCheck->isChecked())
        m_filterField->setText(m_syncDisk->filterType);

    setDefaultSyncDiskType();
    selectSyncDiskType(m_syncDisk->syncType);
    KRWindowController::windowDidLoad();
}

// Turns the type radios on or off by the access mode of the remote entry. Check marks are not
// touched here; selectSyncDiskType sets them afterwards.
void SettingSyncFolderWindowController::setDefaultSyncDiskType()
{
    const qint32 access = NDPrivilege::accessModeWithEntry(m_syncDisk->romteEntry);
    m_bilateral->setEnabled(NDPrivilege::canSync_Bilateral(access));
    m_upload->setEnabled(NDPrivilege::canUploader(access));
    m_download->setEnabled(NDPrivilege::canSync_Download(access));
}

// Serves both radio clicks and calls from code. A type outside 1 to 3 leaves all radios unchecked,
// all pictures normal and the description as it was.
void SettingSyncFolderWindowController::selectSyncDiskType(int type)
{
    // The radios share one group; clearing all of them needs it off for a moment.
    QButtonGroup *group = m_bilateral->group();
    group->setExclusive(false);
    m_bilateral->setChecked(type == SyncDiskTypeBothWays);
    m_upload->setChecked(type == SyncDiskTypeUploadOnly);
    m_download->setChecked(type == SyncDiskTypeDownloadOnly);
    // Needed again before the user clicks, or several types could stay checked at once.
    group->setExclusive(true);
    if (type >= 1 && type <= 3)
        m_description->setText(m_syncTypeDescriptionArray.at(type - 1));
    setSyncTypeImageView(type);
}

// Highlights the picture at index type - 1 and resets the others: type 2 highlights index 1, the
// upload picture.
void SettingSyncFolderWindowController::setSyncTypeImageView(int type)
{
    for (int i = 0; i < 3; ++i) {
        const bool highlight = type == i + 1;
        m_typeImageNames[i] = highlight ? TypeImageHighlight[i] : TypeImageNormal[i];
        m_typeImages[i]->setPixmap(typePicture(i, highlight));
    }
}

// Switching the filter off discards the typed text, so switching it on again starts with an empty
// field.
void SettingSyncFolderWindowController::isFilterFileAction()
{
    const bool on = m_filterCheck->isChecked();
    m_filterField->setEnabled(on);
    if (!on)
        m_filterField->clear();
}

void SettingSyncFolderWindowController::cancelAction()
{
    close();
}

// If no radio is checked, the record keeps the type it had. The fields are written before the
// post, so receivers find the new values.
void SettingSyncFolderWindowController::confirmAction()
{
    if (m_bilateral->isChecked())
        m_syncDisk->syncType = SyncDiskTypeBothWays;
    else if (m_upload->isChecked())
        m_syncDisk->syncType = SyncDiskTypeUploadOnly;
    else if (m_download->isChecked())
        m_syncDisk->syncType = SyncDiskTypeDownloadOnly;
    m_syncDisk->isAutoSync = m_auto->isChecked();
    // A filter switched off is no filter, whatever the field last held.
    m_syncDisk->filterType = m_filterCheck->isChecked() ? m_filterField->text() : QString();
    // The map carries the shared pointer itself, so a receiver must unpack a
    // std::shared_ptr<SyncDisk> and then works on this same record, not on a copy.
    QVariantMap object;
    object.insert(QStringLiteral("isCreateSyncDisk"), m_isCreateSettings);
    object.insert(QStringLiteral("syncDisk"), QVariant::fromValue(m_syncDisk));
    NotificationCenter::defaultCenter().post(SyncDiskNotice::typeChanged(), object);
    close();
}
