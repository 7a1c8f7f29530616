/*
 * Builds a password sheet in stages: the constructor makes the form, rows are appended to it, and
 * addButtons sets up the outer layout that takes the form in. The button texts come last, because
 * translateButtons uses both buttons without a null check and so needs addButtons to have run.
 */
#include "PasswordSheet.h"

#include "NDUtilText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using NDUtil::localized;

PasswordSheet::PasswordSheet(const QString &name, QWidget *parent) : QDialog(parent, Qt::Sheet)
{
    setObjectName(name);
    m_form = new QFormLayout;
    m_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QLineEdit *PasswordSheet::addPasswordRow(QLabel *&label, const QString &identifier)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(identifier);
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumWidth(220);
    label = new QLabel(this);
    m_form->addRow(label, field);
    // The first row has no predecessor, so the tab chain starts with the second.
    if (m_lastField)
        setTabOrder(m_lastField, field);
    m_lastField = field;
    return field;
}

void PasswordSheet::addButtons()
{
    auto *buttons = new QDialogButtonBox(this);
    // Added without text; translateButtons fills it in and can run again after a change of
    // language.
    m_okButton = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    m_okButton->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(m_form);
    layout->addWidget(buttons);
}

void PasswordSheet::translateButtons()
{
    m_okButton->setText(localized(QStringLiteral("OK")));
    m_cancelButton->setText(localized(QStringLiteral("Cancel")));
}

QString PasswordSheet::labelText(const QString &key)
{
    return localized(key) + u':';
}
