/*
 * Wraps one calendar widget in a narrow margin and passes dates straight through, so the calendar
 * holds the only copy of the selection.
 */
#include "CalenderViewController.h"

#include <QCalendarWidget>
#include <QVBoxLayout>

CalenderViewController::CalenderViewController(QWidget *parent)
    : QWidget(parent)
    , m_picker(new QCalendarWidget(this))
{
    setObjectName(QStringLiteral("CalenderViewController"));
    m_picker->setObjectName(QStringLiteral("mExperyDatePicker"));
    m_picker->setGridVisible(false);
    m_picker->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_picker);
}

QDate CalenderViewController::date() const
{
    return m_picker->selectedDate();
}

void CalenderViewController::setDate(const QDate &date)
{
    // Reports selectionChanged but not clicked, which stays reserved for a day the user picks.
    m_picker->setSelectedDate(date);
}
