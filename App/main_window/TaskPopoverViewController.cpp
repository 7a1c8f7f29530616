/*
 * Stacks two labels and a right-aligned button in one column and hands the button's click to a
 * stored callback; both labels and the button start without text.
 */
#include "TaskPopoverViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TaskPopoverViewController::TaskPopoverViewController(QWidget *parent)
    : QWidget(parent)
    , m_transing(new QLabel(this))
    , m_complete(new QLabel(this))
    , m_detail(new QPushButton(this))
{
    setObjectName(QStringLiteral("TaskPopoverViewController"));
    m_transing->setObjectName(QStringLiteral("mTransingTextField"));
    m_complete->setObjectName(QStringLiteral("mCompleteTaskTextField"));
    m_detail->setObjectName(QStringLiteral("mDetailButton"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_transing);
    layout->addWidget(m_complete);
    layout->addWidget(m_detail, 0, Qt::AlignRight);
    connect(m_detail, &QPushButton::clicked, this, &TaskPopoverViewController::goTransferListAction);
}

void TaskPopoverViewController::goTransferListAction()
{
    // Calling an empty std::function throws std::bad_function_call, so a click before an action is
    // set does nothing.
    if (m_transferListAction)
        m_transferListAction();
}
