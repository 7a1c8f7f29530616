#pragma once

#include "KRTableViewCell.h"

#include <functional>

class CellTextField;
class QPushButton;
class QAbstractButton;

// The status cell: a small logo, a status text and a "Detail" button whose
// action the owner supplies.
class FileListTableCellView02 : public KRTableViewCell
{
    Q_OBJECT

public:
    using DetailBlock = std::function<void(FileListTableCellView02 *cell, QAbstractButton *button)>;

    explicit FileListTableCellView02(const QSize &frame, QWidget *parent = nullptr);

    CellTextField *mTextField01() const { return m_textField01; }
    QPushButton *mButtonDetails() const { return m_buttonDetails; }
    void setMDetailBlock(DetailBlock block) { m_detailBlock = std::move(block); }

public Q_SLOTS:
    void goDetailButtonAction();

protected:
    void layoutParts() override;

private:
    CellTextField *m_textField01;
    QPushButton *m_buttonDetails;
    DetailBlock m_detailBlock;
};
