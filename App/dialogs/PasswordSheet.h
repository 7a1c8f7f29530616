#pragma once

#include <QDialog>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The frame of the sheets in which the user types passwords: masked fields
// with their labels one under the other, then OK and Cancel. A sheet only
// lays out and labels its controls; whoever opens it (window-modal, with
// open(), never a loop of its own) judges the fields.
class PasswordSheet : public QDialog
{
    Q_OBJECT

public:
    QPushButton *mOKButton() const { return m_okButton; }
    QPushButton *mCancelButton() const { return m_cancelButton; }

protected:
    PasswordSheet(const QString &name, QWidget *parent);

    // A masked field under the previous one, found by its readers through
    // the identifier; Tab moves on to it from the previous field.
    QLineEdit *addPasswordRow(QLabel *&label, const QString &identifier);
    // Puts OK and Cancel under the rows; called once, after the last row.
    void addButtons();
    void translateButtons();
    static QString labelText(const QString &key);

private:
    QFormLayout *m_form = nullptr;
    QLineEdit *m_lastField = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
