#pragma once

#include "KRTableViewCell.h"

class CellTextField;

// A cell with one line of text, as the transfer, sync-folder and history
// lists show their columns.
class FileListTableCellViewText : public KRTableViewCell
{
    Q_OBJECT

public:
    explicit FileListTableCellViewText(const QSize &frame, QWidget *parent = nullptr);

    CellTextField *mTextField() const { return m_textField; }

protected:
    void layoutParts() override;

private:
    CellTextField *m_textField;
};
