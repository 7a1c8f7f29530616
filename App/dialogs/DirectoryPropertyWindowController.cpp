/*
 * Builds the rows of a folder's property window and fills their labels in two passes.
 * windowDidLoad() makes the labels, and fillEntry() writes to them without null checks, so the
 * rows must exist before an entry is shown. fillEntry() first writes what m_entry holds, then asks
 * the server for folder information, whose answer adds the size and the counts.
 */
#include "DirectoryPropertyWindowController.h"

#include "HttpResponse.h"
#include "ItemPropertyTexts.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QLabel>

using NDUtil::localized;

DirectoryPropertyWindowController::DirectoryPropertyWindowController(QWidget *parent)
    : ItemPropertyWindowController("Property", parent)
{
    setObjectName(QStringLiteral("DirectoryPropertyWindowController"));
}

QString DirectoryPropertyWindowController::styleKeyOf(const Entry &entry)
{
    // The order decides when several tests hold: teamId "1" wins over dir_type, and a folder with
    // dir_type 2 that is also shared gets the cloud share key, not the share one.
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
    addRow("wName", m_nameTextField, m_name, "mName");
    addRow("Path", m_pathTextField, m_path, "mPath");
    addRow("Owner", m_creatorTextField, m_createPerson, "mCreatePerson");
    addRow("Date", m_createDateTextField, m_createDate, "mCreateDate");
    addRow("Contains", m_containsText, m_contains, "mContains");
    addRow("Size", m_sizeText, m_size, "mSize");
    addRow("Style", m_styleTextField, m_style, "mStyle");
    addRow("description", m_descTextField, m_desc, "mDesc", true);
    resize(420, 280);
    ItemPropertyWindowController::windowDidLoad();
}

void DirectoryPropertyWindowController::fillEntry()
{
    m_name->setText(ItemPropertyTexts::nameOf(m_entry));
    m_path->setText(ItemPropertyTexts::parentOf(m_entry));
    m_createDate->setText(ItemPropertyTexts::modifiedOf(m_entry));
    m_desc->setText(m_entry.desc.toText());
    if (m_entry.isDir.toBool())
        m_style->setText(localized(styleKeyOf(m_entry)));
    // Without a time the method ends here, so the owner, size and counts labels keep the text they
    // had.
    if (m_entry.modified.isEmpty())
        return;
    if (!m_entry.creator.isNull())
        m_createPerson->setText(m_entry.creator.toText());

    const Entry &item = m_entry;
    NDUserSession::shareUserSession()->getNDNewServerApi()->getFolderInfo(
        item.path.toText(), item.path_type.toText(), item.from.toText(), item.prefix_neid,
        whenAnswered<FolderInfoResponse>([this](const FolderInfoResponse &answer) {
            // An answer without folder information changes no label.
            if (!answer.folderInfo)
                return;
            const Folder_Info &info = *answer.folderInfo;
            if (!info.size.isEmpty())
                m_size->setText(info.size);
            // The four-argument arg() fills the places in one pass, so a percent sign inside a
            // value is not taken for a place. Counts of 3 and 2 give "3 file, 2 folder" before
            // translation.
            m_contains->setText(QStringLiteral("%1 %2, %3 %4")
                                    .arg(info.file_num, localized(QStringLiteral("file")), info.dir_num,
                                         localized(QStringLiteral("folder"))));
            NDUtil::setTextField(m_desc, m_entry.desc.toText());
        }));
}
