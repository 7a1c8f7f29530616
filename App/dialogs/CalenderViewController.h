#pragma once

#include <QDate>
#include <QWidget>

class QCalendarWidget;

// The content of the expiry-date popover of the share-link windows: one
// calendar whose date the window sets and reads back.
class CalenderViewController : public QWidget
{
    Q_OBJECT

public:
    explicit CalenderViewController(QWidget *parent = nullptr);

    QCalendarWidget *mExperyDatePicker() const { return m_picker; }
    QDate date() const;
    void setDate(const QDate &date);

private:
    QCalendarWidget *m_picker = nullptr;
};
