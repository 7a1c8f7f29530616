#pragma once

#include "KRWindowController.h"

#include <QList>
#include <QPointer>

class KRTransferDetailWindowController;
class NDProgressModelWindow;
class NDTaskInfo;
class QComboBox;
class QPushButton;
class QTableView;
class QTimer;
class TransferListModel;
struct Notification;

// The user's uploads and downloads: made at launch and kept hidden by the
// application delegate; every opening rebuilds the lists from the stored
// tasks. From then on the rows follow the engine's change notifications (a
// task added meanwhile appears first), and once a second the visible rows
// are repainted with their speeds.
// Every action works on the selected rows of the list shown.
class KRTransferListWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit KRTransferListWindowController(QWidget *parent = nullptr);
    ~KRTransferListWindowController() override;

    // Shows and fronts the window; showing it in any way rebuilds the lists.
    void showWindow();
    void setVisible(bool visible) override;

    TransferListModel *model() const { return m_model; }
    QTableView *mTransferTable() const { return m_table; }
    QComboBox *mTermButton() const { return m_termButton; }
    QPushButton *mStartButton() const { return m_startButton; }
    QPushButton *mPause() const { return m_pauseButton; }
    QPushButton *mDeleteButton() const { return m_deleteButton; }
    QPushButton *mDeleteCompletedButton() const { return m_deleteCompletedButton; }
    QPushButton *mDetailButton() const { return m_detailButton; }
    QTimer *timer() const { return m_timer; }
    // Made on the first "Transfer Detail" and kept.
    KRTransferDetailWindowController *detailController() const;
    // The delete's progress sheet while it runs.
    NDProgressModelWindow *progressWindow() const;

public Q_SLOTS:
    void loadTask();
    void timerFire();
    void translateLanguage();
    void goStartTask();
    void goPauseTask();
    void goDeleteTask();
    void goDeleteFinishTask();
    void goDetailTask();
    void goShowTermTask(int item);

protected:
    void windowDidLoad() override;

private:
    // A button of the bar: where it is kept, the key of its text and what a
    // click does.
    struct BarButton
    {
        QPushButton *KRTransferListWindowController::*field;
        const char *key;
        void (KRTransferListWindowController::*action)();
    };
    static const QList<BarButton> &barButtons();

    // The selected rows of the current list, ascending; rows beyond it are
    // not taken.
    QList<int> selectedRows() const;
    void taskStateDidChanged(const Notification &notification);
    void applyTaskChange(const NDTaskInfo &task);
    void logout();
    void loadProgressWindow();
    // The delete's job, run by the progress sheet as it is made; answers
    // how many tasks it deleted.
    int deleteTask();

    TransferListModel *m_model;
    QTableView *m_table = nullptr;
    QComboBox *m_termButton = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_deleteCompletedButton = nullptr;
    QPushButton *m_detailButton = nullptr;
    QTimer *m_timer = nullptr;
    QPointer<KRTransferDetailWindowController> m_controller;
    QPointer<NDProgressModelWindow> m_progressWindow;
    int m_deletedByJob = 0;
    // Whether the lists were built for the signed-in user: from then on
    // every change is shown, also of tasks that began since.
    bool m_listing = false;
};
