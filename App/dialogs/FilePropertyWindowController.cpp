/*
 * Builds the rows of a file's property window and fills them from the entry and from the file's
 * revision list. fillEntry() writes the entry's values at once and starts the request; the version
 * and description labels wait for the answer. The labels made in windowDidLoad() must exist first,
 * as they are used without null checks.
 */
#include "FilePropertyWindowController.h"

#include "HttpResponse.h"
#include "ItemPropertyTexts.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilText.h"

#include <QLabel>

FilePropertyWindowController::FilePropertyWindowController(QWidget *parent)
    : ItemPropertyWindowController("wProperty", parent)
{
    setObjectName(QStringLiteral("FilePropertyWindowController"));
}

void FilePropertyWindowController::windowDidLoad()
{
    addRow("wName", m_folderNameTextField, m_fileName, "mFileName");
    addRow("Path", m_folderPathTextField, m_path, "mPath");
    addRow("Size", m_folderSizeTextField, m_size, "mSize");
    addRow("Current Version", m_folderVersionTextField, m_version, "mVersion");
    addRow("Upload by", m_upBodyTextField, m_createdUser, "mCreatedUser");
    addRow("Upload time", m_upDateTextField, m_createdTime, "mCreatedTime");
    addRow("description", m_descriptionTextField, m_description, "mDescription", true);
    resize(420, 260);
    ItemPropertyWindowController::windowDidLoad();
}

void FilePropertyWindowController::fillEntry()
{
    m_fileName->setText(ItemPropertyTexts::nameOf(m_entry));
    m_path->setText(ItemPropertyTexts::parentOf(m_entry));
    m_size->setText(NDUtil::resultSizeForBytes(m_entry.bytes.toLongLong()));
    m_createdUser->setText(m_entry.creator.toText());

    const Entry &item = m_entry;
    NDUserSession::shareUserSession()->getNDNewServerApi()->revisionList(
        item.path.toText(), item.path_type.toText(), item.from, item.prefix_neid, QStringLiteral("1000"),
        whenAnswered<RevisionResponse>([this](const RevisionResponse &answer) {
            // The server sends the oldest revision first, so the last one is current: 1, 2, 3
            // shows 3. The emptiness test must come first, since last() needs an element.
            if (!answer.revisions.isEmpty() && !answer.revisions.last().version.isEmpty())
                m_version->setText(answer.revisions.last().version);
            // Taken from the entry, so it is shown even when the answer has no revisions.
            m_description->setText(m_entry.desc.toText());
        }));

    m_createdTime->setText(ItemPropertyTexts::modifiedOf(m_entry));
}
