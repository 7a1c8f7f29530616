#include "FilePropertyWindowController.h"

#include "HttpResponse.h"
#include "ItemPropertyTexts.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>

using NDUtil::localized;

FilePropertyWindowController::FilePropertyWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("FilePropertyWindowController"));
}

void FilePropertyWindowController::windowDidLoad()
{
    auto *form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    using ItemPropertyTexts::addRow;
    addRow(form, m_folderNameTextField, m_fileName, "mFileName");
    addRow(form, m_folderPathTextField, m_path, "mPath");
    addRow(form, m_folderSizeTextField, m_size, "mSize");
    addRow(form, m_folderVersionTextField, m_version, "mVersion");
    addRow(form, m_upBodyTextField, m_createdUser, "mCreatedUser");
    addRow(form, m_upDateTextField, m_createdTime, "mCreatedTime");
    addRow(form, m_descriptionTextField, m_description, "mDescription", true);
    resize(420, 260);
    if (m_hasEntry)
        fill();
    translateLanguage();
    KRWindowController::windowDidLoad();
}

void FilePropertyWindowController::setMBoxData(const Entry &entry)
{
    m_entry = entry;
    m_hasEntry = true;
    m_filled = false;
    if (isWindowLoaded())
        fill();
}

void FilePropertyWindowController::fill()
{
    if (m_filled)
        return;
    m_filled = true;
    m_fileName->setText(ItemPropertyTexts::nameOf(m_entry));
    m_path->setText(ItemPropertyTexts::parentOf(m_entry));
    m_size->setText(NDUtil::resultSizeForBytes(m_entry.bytes.toLongLong()));
    m_createdUser->setText(m_entry.creator.toText());

    m_asking = true;
    const QPointer<FilePropertyWindowController> self = this;
    const Entry &item = m_entry;
    NDUserSession::shareUserSession()->getNDNewServerApi()->revisionList(
        item.path.toText(), item.path_type.toText(), item.from, item.prefix_neid, QStringLiteral("1000"),
        [self](const RevisionResponse &answer) {
            if (!self)
                return;
            self->m_asking = false;
            // A closed window has nobody to show the answer to.
            if (self->m_closed || answer.errorInfo)
                return;
            if (!answer.revisions.isEmpty() && !answer.revisions.last().version.isEmpty())
                self->m_version->setText(answer.revisions.last().version);
            self->m_description->setText(self->m_entry.desc.toText());
        });

    m_createdTime->setText(ItemPropertyTexts::modifiedOf(m_entry));
}

void FilePropertyWindowController::translateLanguage()
{
    if (!isWindowLoaded())
        return;
    setWindowTitle(localized(QStringLiteral("wProperty")));
    const auto label = [](const char *key) { return localized(QLatin1String(key)) + QLatin1Char(':'); };
    m_folderNameTextField->setText(label("wName"));
    m_folderPathTextField->setText(label("Path"));
    m_folderSizeTextField->setText(label("Size"));
    m_folderVersionTextField->setText(label("Current Version"));
    m_upBodyTextField->setText(label("Upload by"));
    m_upDateTextField->setText(label("Upload time"));
    m_descriptionTextField->setText(label("description"));
}

void FilePropertyWindowController::changeEvent(QEvent *event)
{
    // The texts follow a language changed elsewhere each time the window comes to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        translateLanguage();
    KRWindowController::changeEvent(event);
}

void FilePropertyWindowController::closeEvent(QCloseEvent *event)
{
    m_closed = true;
    KRWindowController::closeEvent(event);
}
