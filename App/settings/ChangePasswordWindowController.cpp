#include "ChangePasswordWindowController.h"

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

ChangePasswordWindowController::ChangePasswordWindowController(QWidget *parent)
    : QDialog(parent, Qt::Sheet)
{
    setObjectName(QStringLiteral("ChangePasswordWindowController"));
    m_oldPassword = secureField(QStringLiteral("old"), this);
    m_newPassword = secureField(QStringLiteral("new1"), this);
    m_confirmPassword = secureField(QStringLiteral("new2"), this);
    m_oldLabel = new QLabel(this);
    m_newLabel = new QLabel(this);
    m_confirmLabel = new QLabel(this);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(m_oldLabel, m_oldPassword);
    form->addRow(m_newLabel, m_newPassword);
    form->addRow(m_confirmLabel, m_confirmPassword);

    auto *buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    m_okButton->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setTabOrder(m_oldPassword, m_newPassword);
    setTabOrder(m_newPassword, m_confirmPassword);

    translateLanguage();
}

void ChangePasswordWindowController::translateLanguage()
{
    m_oldLabel->setText(localized(QStringLiteral("Old Password")) + u':');
    m_newLabel->setText(localized(QStringLiteral("New Password")) + u':');
    m_confirmLabel->setText(localized(QStringLiteral("Confirm Password")) + u':');
    m_okButton->setText(localized(QStringLiteral("OK")));
    m_cancelButton->setText(localized(QStringLiteral("Cancel")));
    setWindowTitle(localized(QStringLiteral("Modify Password")));
}

void ChangePasswordWindowController::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Typing goes straight into the old password.
    m_oldPassword->setFocus(Qt::OtherFocusReason);
}
