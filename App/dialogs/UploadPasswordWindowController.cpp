#include "UploadPasswordWindowController.h"

#include "NDUtilText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using NDUtil::localized;

QLineEdit *secureField(const QString &identifier, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(identifier);
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumWidth(220);
    return field;
}

} // namespace

UploadPasswordWindowController::UploadPasswordWindowController(QWidget *parent)
    : QDialog(parent, Qt::Sheet)
{
    setObjectName(QStringLiteral("UploadPasswordWindowController"));
    m_password1 = secureField(QStringLiteral("password1"), this);
    m_password2 = secureField(QStringLiteral("password2"), this);
    m_inputLabel = new QLabel(this);
    m_confirmLabel = new QLabel(this);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(m_inputLabel, m_password1);
    form->addRow(m_confirmLabel, m_password2);

    auto *buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    m_okButton->setDefault(true);
    // The buttons report; the opener decides when the sheet closes.
    connect(m_okButton, &QPushButton::clicked, this, &UploadPasswordWindowController::goOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &UploadPasswordWindowController::goCancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setTabOrder(m_password1, m_password2);

    translateLanguage();
}

void UploadPasswordWindowController::translateLanguage()
{
    m_inputLabel->setText(localized(QStringLiteral("Password")) + u':');
    m_confirmLabel->setText(localized(QStringLiteral("Confirm Password")) + u':');
    m_okButton->setText(localized(QStringLiteral("OK")));
    m_cancelButton->setText(localized(QStringLiteral("Cancel")));
}

void UploadPasswordWindowController::goOK()
{
    if (m_finishedBlock)
        m_finishedBlock(true);
}

void UploadPasswordWindowController::goCancel()
{
    if (m_finishedBlock)
        m_finishedBlock(false);
}
