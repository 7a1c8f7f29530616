/*
 * Fills the password sheet with two rows and passes its button clicks to one callback as true or
 * false. It neither compares the passwords nor closes itself.
 */
#include "UploadPasswordWindowController.h"

#include <QLabel>
#include <QPushButton>

UploadPasswordWindowController::UploadPasswordWindowController(QWidget *parent)
    : PasswordSheet(QStringLiteral("UploadPasswordWindowController"), parent)
{
    // Rows first, then addButtons, then translateLanguage, which writes to the labels and buttons
    // made by the earlier calls.
    m_password1 = addPasswordRow(m_inputLabel, QStringLiteral("password1"));
    m_password2 = addPasswordRow(m_confirmLabel, QStringLiteral("password2"));
    addButtons();
    // The buttons report; the opener decides when the sheet closes.
    connect(mOKButton(), &QPushButton::clicked, this, &UploadPasswordWindowController::goOK);
    connect(mCancelButton(), &QPushButton::clicked, this, &UploadPasswordWindowController::goCancel);
    translateLanguage();
}

void UploadPasswordWindowController::translateLanguage()
{
    m_inputLabel->setText(labelText(QStringLiteral("Password")));
    m_confirmLabel->setText(labelText(QStringLiteral("Confirm Password")));
    translateButtons();
}

void UploadPasswordWindowController::goOK()
{
    // Without a block a click does nothing and the sheet stays open.
    if (m_finishedBlock)
        m_finishedBlock(true);
}

void UploadPasswordWindowController::goCancel()
{
    if (m_finishedBlock)
        m_finishedBlock(false);
}
