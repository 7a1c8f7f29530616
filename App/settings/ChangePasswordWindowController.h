#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The sheet in which the user types the old password and the new one twice.
// It only lays out and labels its controls; the settings window opens it
// window-modal (never with a nested loop), reads its fields by their object
// names "old", "new1" and "new2" and handles its buttons.
class ChangePasswordWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit ChangePasswordWindowController(QWidget *parent = nullptr);

    void translateLanguage();

    QLineEdit *mOldPasswrod() const { return m_oldPassword; }
    QLineEdit *mNewPassword() const { return m_newPassword; }
    QLineEdit *mConfirmPassword() const { return m_confirmPassword; }
    QPushButton *mOKButton() const { return m_okButton; }
    QPushButton *mCancelButton() const { return m_cancelButton; }
    QLabel *mOldP() const { return m_oldLabel; }
    QLabel *mNewP() const { return m_newLabel; }
    QLabel *mOKPassword() const { return m_confirmLabel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_oldPassword = nullptr;
    QLineEdit *m_newPassword = nullptr;
    QLineEdit *m_confirmPassword = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_oldLabel = nullptr;
    QLabel *m_newLabel = nullptr;
    QLabel *m_confirmLabel = nullptr;
};
