/*
 * Builds three password rows on the base sheet and keeps pointers to their fields and labels.
 * Creation order matters: the label pointers start out null and translateLanguage writes through
 * them, so the rows and buttons come first. translateLanguage can be called again later, since it
 * replaces texts only and leaves typed passwords alone.
 */
#include "ChangePasswordWindowController.h"

#include "NDUtilText.h"

#include <QLabel>
#include <QLineEdit>

using NDUtil::localized;

ChangePasswordWindowController::ChangePasswordWindowController(QWidget *parent)
    : PasswordSheet(QStringLiteral("ChangePasswordWindowController"), parent)
{
    m_oldPassword = addPasswordRow(m_oldLabel, QStringLiteral("old"));
    m_newPassword = addPasswordRow(m_newLabel, QStringLiteral("new1"));
    m_confirmPassword = addPasswordRow(m_confirmLabel, QStringLiteral("new2"));
    addButtons();
    translateLanguage();
}

void ChangePasswordWindowController::translateLanguage()
{
    m_oldLabel->setText(labelText(QStringLiteral("Old Password")));
    m_newLabel->setText(labelText(QStringLiteral("New Password")));
    m_confirmLabel->setText(labelText(QStringLiteral("Confirm Password")));
    translateButtons();
    setWindowTitle(localized(QStringLiteral("Modify Password")));
}

void ChangePasswordWindowController::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Typing goes straight into the old password.
    m_oldPassword->setFocus(Qt::OtherFocusReason);
}
