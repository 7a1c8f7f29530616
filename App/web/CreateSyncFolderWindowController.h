#pragma once

#include "Entry.h"
#include "KRWindowController.h"

#include <functional>
#include <optional>

// The dialog that makes a sync folder of a cloud folder. For now it holds
// what its opener hands it and shows a titled window.
class CreateSyncFolderWindowController : public KRWindowController
{
    Q_OBJECT

public:
    using FinishedBlock = std::function<void()>;

    explicit CreateSyncFolderWindowController(QWidget *parent = nullptr);

    void setSyncFolderEntry(const Entry &entry) { m_entry = entry; }
    std::optional<Entry> syncFolderEntry() const { return m_entry; }
    // 2: the folder starts from a cloud folder.
    void setSyncFolderType(int type) { m_type = type; }
    int syncFolderType() const { return m_type; }
    void setFinishedBlock(FinishedBlock block) { m_finished = std::move(block); }

protected:
    void windowDidLoad() override;

private:
    std::optional<Entry> m_entry;
    int m_type = 0;
    FinishedBlock m_finished;
};
