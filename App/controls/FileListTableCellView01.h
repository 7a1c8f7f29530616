#pragma once

#include "KRTableViewCell.h"

class CellTextField;
class QFrame;

// The name cell of the file lists: icon, name, lock badge and a hidden
// separator line.
class FileListTableCellView01 : public KRTableViewCell
{
    Q_OBJECT

public:
    explicit FileListTableCellView01(const QSize &frame, QWidget *parent = nullptr);

    QLabel *mIsLockedImage() const { return m_isLockedImage; }
    CellTextField *mTextField() const { return m_textField; }
    QFrame *mBoxLine() const { return m_boxLine; }
    QLabel *addLockImage() const { return m_addLockImage; }
    QString mTextString() const { return m_textString; }
    void setMTextString(const QString &text) { m_textString = text; }

    // Shows the name with a lock right after it.
    void addLockImageWith(const QString &name);

protected:
    void layoutParts() override;

private:
    QLabel *m_isLockedImage;
    CellTextField *m_textField;
    QFrame *m_boxLine;
    QLabel *m_addLockImage = nullptr;
    QString m_textString;
};
