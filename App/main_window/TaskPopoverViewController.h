#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The content of the transfer summary popover: the running and the finished
// transfer counts and a button that opens the transfer list. The main window
// fills the fields, titles the button and sets the action.
class TaskPopoverViewController : public QWidget
{
    Q_OBJECT

public:
    explicit TaskPopoverViewController(QWidget *parent = nullptr);

    QLabel *mTransingTextField() const { return m_transing; }
    QLabel *mCompleteTaskTextField() const { return m_complete; }
    QPushButton *mDetailButton() const { return m_detail; }
    void setTransferListActionBlock(std::function<void()> block) { m_transferListAction = std::move(block); }

public Q_SLOTS:
    void goTransferListAction();

private:
    QLabel *m_transing = nullptr;
    QLabel *m_complete = nullptr;
    QPushButton *m_detail = nullptr;
    std::function<void()> m_transferListAction;
};
