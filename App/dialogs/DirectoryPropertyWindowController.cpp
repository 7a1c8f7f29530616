#include "DirectoryPropertyWindowController.h"

#include "HttpResponse.h"
#include "ItemPropertyTexts.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>

using NDUtil::localized;

DirectoryPropertyWindowController::DirectoryPropertyWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("DirectoryPropertyWindowController"));
}

QString DirectoryPropertyWindowController::styleKeyOf(const Entry &entry)
{
    if (entry.teamId == QLatin1String("1"))
        return QStringLiteral("property team finder");
    const qint64 dirType = entry.dir_type.toLongLong();
    if (dirType == 2)
        return QStringLiteral("property cloud share finder");
    if (dirType == 4)
        return QStringLiteral("property cloud finder");
    // A null flag reads as false.
    if (entry.isShared.toBool())
        return QStringLiteral("property share finder");
    return QStringLiteral("property normal finder");
}

void DirectoryPropertyWindowController::windowDidLoad()
{
    auto *form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    using ItemPropertyTexts::addRow;
    addRow(form, m_nameTextField, m_name, "mName");
    addRow(form, m_pathTextField, m_path, "mPath");
    addRow(form, m_creatorTextField, m_createPerson, "mCreatePerson");
    addRow(form, m_createDateTextField, m_createDate, "mCreateDate");
    addRow(form, m_containsText, m_contains, "mContains");
    addRow(form, m_sizeText, m_size, "mSize");
    addRow(form, m_styleTextField, m_style, "mStyle");
    addRow(form, m_descTextField, m_desc, "mDesc", true);
    resize(420, 280);
    if (m_hasEntry)
        fill();
    translateLanguage();
    KRWindowController::windowDidLoad();
}

void DirectoryPropertyWindowController::setMBoxData(const Entry &entry)
{
    m_entry = entry;
    m_hasEntry = true;
    m_filled = false;
    if (isWindowLoaded())
        fill();
}

void DirectoryPropertyWindowController::fill()
{
    if (m_filled)
        return;
    m_filled = true;
    m_name->setText(ItemPropertyTexts::nameOf(m_entry));
    m_path->setText(ItemPropertyTexts::parentOf(m_entry));
    m_createDate->setText(ItemPropertyTexts::modifiedOf(m_entry));
    m_desc->setText(m_entry.desc.toText());
    if (m_entry.isDir.toBool())
        m_style->setText(localized(styleKeyOf(m_entry)));
    if (m_entry.modified.isEmpty())
        return;
    if (!m_entry.creator.isNull())
        m_createPerson->setText(m_entry.creator.toText());

    m_asking = true;
    const QPointer<DirectoryPropertyWindowController> self = this;
    const Entry &item = m_entry;
    NDUserSession::shareUserSession()->getNDNewServerApi()->getFolderInfo(
        item.path.toText(), item.path_type.toText(), item.from.toText(), item.prefix_neid,
        [self](const FolderInfoResponse &answer) {
            if (!self)
                return;
            self->m_asking = false;
            if (self->m_closed || answer.errorInfo || !answer.folderInfo)
                return;
            const Folder_Info &info = *answer.folderInfo;
            if (!info.size.isEmpty())
                self->m_size->setText(info.size);
            self->m_contains->setText(QStringLiteral("%1 %2, %3 %4")
                                          .arg(info.file_num, localized(QStringLiteral("file")), info.dir_num,
                                               localized(QStringLiteral("folder"))));
            NDUtil::setTextField(self->m_desc, self->m_entry.desc.toText());
        });
}

void DirectoryPropertyWindowController::translateLanguage()
{
    if (!isWindowLoaded())
        return;
    setWindowTitle(localized(QStringLiteral("Property")));
    const auto label = [](const char *key) { return localized(QLatin1String(key)) + QLatin1Char(':'); };
    m_nameTextField->setText(label("wName"));
    m_pathTextField->setText(label("Path"));
    m_creatorTextField->setText(label("Owner"));
    m_createDateTextField->setText(label("Date"));
    m_containsText->setText(label("Contains"));
    m_sizeText->setText(label("Size"));
    m_styleTextField->setText(label("Style"));
    m_descTextField->setText(label("description"));
}

void DirectoryPropertyWindowController::changeEvent(QEvent *event)
{
    // The texts follow a language changed elsewhere each time the window comes to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        translateLanguage();
    KRWindowController::changeEvent(event);
}

void DirectoryPropertyWindowController::closeEvent(QCloseEvent *event)
{
    m_closed = true;
    KRWindowController::closeEvent(event);
}
