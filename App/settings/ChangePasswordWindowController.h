#pragma once

#include "PasswordSheet.h"

// The sheet in which the user types the old password and the new one twice.
// The settings window reads its fields by their object names "old", "new1"
// and "new2" and handles its buttons.
class ChangePasswordWindowController : public PasswordSheet
{
    Q_OBJECT

public:
    explicit ChangePasswordWindowController(QWidget *parent = nullptr);

    void translateLanguage();

    QLineEdit *mOldPasswrod() const { return m_oldPassword; }
    QLineEdit *mNewPassword() const { return m_newPassword; }
    QLineEdit *mConfirmPassword() const { return m_confirmPassword; }
    QLabel *mOldP() const { return m_oldLabel; }
    QLabel *mNewP() const { return m_newLabel; }
    QLabel *mOKPassword() const { return m_confirmLabel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_oldPassword = nullptr;
    QLineEdit *m_newPassword = nullptr;
    QLineEdit *m_confirmPassword = nullptr;
    QLabel *m_oldLabel = nullptr;
    QLabel *m_newLabel = nullptr;
    QLabel *m_confirmLabel = nullptr;
};
