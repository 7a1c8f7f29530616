#pragma once

#include "Entry.h"
#include "KRWindowController.h"

class QLabel;

// The properties of one remote file: name, folder, size, current version,
// uploader, upload time and description. Name, folder, size, uploader and
// time come from the entry the opener hands over before the window loads;
// the current version and the description arrive with the file's revision
// list. A failed revision list changes nothing and tells nobody; an answer
// that arrives after the window closed is dropped. Server texts are shown as
// plain text. The window answers nobody. Main thread only.
class FilePropertyWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit FilePropertyWindowController(QWidget *parent = nullptr);

    Q_INVOKABLE void setMBoxData(const Entry &entry);
    const Entry &mBoxData() const { return m_entry; }

    QLabel *mFileName() const { return m_fileName; }
    QLabel *mPath() const { return m_path; }
    QLabel *mSize() const { return m_size; }
    QLabel *mVersion() const { return m_version; }
    QLabel *mCreatedUser() const { return m_createdUser; }
    QLabel *mCreatedTime() const { return m_createdTime; }
    QLabel *mDescription() const { return m_description; }
    // The revision list is on its way.
    bool isAsking() const { return m_asking; }

    void translateLanguage();

protected:
    void windowDidLoad() override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fill();

    Entry m_entry;
    bool m_hasEntry = false;
    bool m_filled = false;
    bool m_asking = false;
    bool m_closed = false;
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
