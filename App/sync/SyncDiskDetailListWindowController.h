#pragma once

#include "KRWindowController.h"
#include "NDTaskInfo.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"

#include <QList>

#include <optional>

class QPushButton;
class QTabWidget;
class QTableWidget;

// The files one sync folder is transferring now and has finished, with
// "Clear" for the finished list and pause/start for the folder. Without a
// folder, pause and start act on every stored folder. The owner keeps one
// window and re-targets it with windowWillActivation(); while the window is
// not shown, loads and task changes are ignored. Main thread only.
class SyncDiskDetailListWindowController : public KRWindowController
{
    Q_OBJECT

public:
    // At most this many finished rows are kept per folder.
    static constexpr int FinishedRowLimit = 500;
    static constexpr int SizeColumn = 3;
    static constexpr int StateColumn = 4;

    explicit SyncDiskDetailListWindowController(const std::optional<SyncDisk> &folder = std::nullopt,
                                                QWidget *parent = nullptr);
    ~SyncDiskDetailListWindowController() override;

    void windowWillActivation(const std::optional<SyncDisk> &folder);
    bool isFinishedTab() const;
    void loadData(bool finished);
    void tableReload();

    const QList<SyncDiskFile> &syncFileFinishedArray() const { return m_finished; }
    const QList<NDTaskInfo> &syncFileArray() const { return m_running; }
    std::optional<SyncDisk> currentSyncDisk() const { return m_folder; }
    bool currentWindowVisible() const { return m_visible; }

    QTabWidget *syncDetailTabView() const { return m_tabs; }
    QTableWidget *syncFinishedTableView() const { return m_finishedTable; }
    QTableWidget *syncUnFinishedTableView() const { return m_runningTable; }
    QPushButton *clearSyncItemsButton() const { return m_clear; }
    QPushButton *syncControllerButton() const { return m_control; }

public Q_SLOTS:
    void clearAllFinishedAction();
    void syncControlAction();

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void translateLanguage();
    void taskStateChanged(const NDTaskInfo &task);
    void updateRow(const NDTaskInfo &task, int column);
    void fillFinished();
    void fillRunning();
    void pauseOrResume(bool pause);
    QList<SyncDisk> targets() const;

    QList<SyncDiskFile> m_finished;
    QList<NDTaskInfo> m_running;
    std::optional<SyncDisk> m_folder;
    bool m_visible = false;
    bool m_reloadQueued = false;

    QTabWidget *m_tabs = nullptr;
    QTableWidget *m_finishedTable = nullptr;
    QTableWidget *m_runningTable = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_control = nullptr;
};
