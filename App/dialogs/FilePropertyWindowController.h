#pragma once

#include "ItemPropertyWindowController.h"

class QLabel;

// The properties of one remote file: name, folder, size, current version,
// uploader, upload time and description. Name, folder, size, uploader and
// time come from the entry the opener hands over before the window loads;
// the current version and the description arrive with the file's revision
// list.
class FilePropertyWindowController : public ItemPropertyWindowController
{
    Q_OBJECT

public:
    explicit FilePropertyWindowController(QWidget *parent = nullptr);

    QLabel *mFileName() const { return m_fileName; }
    QLabel *mPath() const { return m_path; }
    QLabel *mSize() const { return m_size; }
    QLabel *mVersion() const { return m_version; }
    QLabel *mCreatedUser() const { return m_createdUser; }
    QLabel *mCreatedTime() const { return m_createdTime; }
    QLabel *mDescription() const { return m_description; }

protected:
    void windowDidLoad() override;
    void fillEntry() override;

private:
    QLabel *m_fileName = nullptr;
    QLabel *m_path = nullptr;
    QLabel *m_size = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_createdUser = nullptr;
    QLabel *m_createdTime = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_folderNameTextField = nullptr;
    QLabel *m_folderPathTextField = nullptr;
    QLabel *m_folderSizeTextField = nullptr;
    QLabel *m_folderVersionTextField = nullptr;
    QLabel *m_upBodyTextField = nullptr;
    QLabel *m_upDateTextField = nullptr;
    QLabel *m_descriptionTextField = nullptr;
};
