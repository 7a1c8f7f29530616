#pragma once

#include "Entry.h"
#include "KRWindowController.h"
#include "NDUserInfo.h"

#include <optional>

// The window that edits a server file in a local application. For now it
// holds the file and the user its opener hands it and shows a titled window.
class EditOnLineWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit EditOnLineWindowController(QWidget *parent = nullptr);

    void setEntryModel(const Entry &entry) { m_entry = entry; }
    std::optional<Entry> entryModel() const { return m_entry; }
    void setUserInfo(const std::optional<NDUserInfo> &user) { m_user = user; }

protected:
    void windowDidLoad() override;

private:
    std::optional<Entry> m_entry;
    std::optional<NDUserInfo> m_user;
};
