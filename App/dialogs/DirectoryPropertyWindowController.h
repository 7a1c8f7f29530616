#pragma once

#include "ItemPropertyWindowController.h"

class QLabel;

// The properties of one remote folder: name, parent path, owner, time,
// counts of files and folders, size, kind and description. Name, path,
// time, kind and the description as received come from the entry the opener
// hands over; owner is filled and the server's folder information asked for
// only when the entry has a time. The information brings size and counts and
// the description with its markup made text: server HTML never renders, and
// nothing it names (images, style sheets) is fetched or read.
class DirectoryPropertyWindowController : public ItemPropertyWindowController
{
    Q_OBJECT

public:
    explicit DirectoryPropertyWindowController(QWidget *parent = nullptr);

    // The folder's kind, by the first of its flags that holds.
    static QString styleKeyOf(const Entry &entry);

    QLabel *mName() const { return m_name; }
    QLabel *mPath() const { return m_path; }
    QLabel *mCreatePerson() const { return m_createPerson; }
    QLabel *mCreateDate() const { return m_createDate; }
    QLabel *mContains() const { return m_contains; }
    QLabel *mSize() const { return m_size; }
    QLabel *mStyle() const { return m_style; }
    QLabel *mDesc() const { return m_desc; }

protected:
    void windowDidLoad() override;
    void fillEntry() override;

private:
    QLabel *m_contains = nullptr;
    QLabel *m_sizeText = nullptr;
    QLabel *m_size = nullptr;
    QLabel *m_containsText = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_path = nullptr;
    QLabel *m_nameTextField = nullptr;
    QLabel *m_pathTextField = nullptr;
    QLabel *m_creatorTextField = nullptr;
    QLabel *m_createDateTextField = nullptr;
    QLabel *m_createPerson = nullptr;
    QLabel *m_createDate = nullptr;
    QLabel *m_styleTextField = nullptr;
    QLabel *m_style = nullptr;
    QLabel *m_descTextField = nullptr;
    QLabel *m_desc = nullptr;
};
