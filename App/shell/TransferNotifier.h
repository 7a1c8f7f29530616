#pragma once

#include "NDTaskInfo.h"
#include "PresenterSlot.h"
#include "SyncDisk.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// Shows a message in the desktop's notification area. The application hands
// it to its tray icon; tests replace it to record what would be shown.
class TrayNotificationPresenter
{
public:
    enum class Kind { Information, Warning };
    using Presenter = std::function<void(const QString &title, const QString &message, Kind kind)>;

    static TrayNotificationPresenter &shared();
    void setPresenter(Presenter presenter);   // empty: nothing is shown
    void present(const QString &title, const QString &message, Kind kind);

private:
    PresenterSlot<void(const QString &, const QString &, Kind)> m_presenter;
};

// Decides which ends of work the user is told of, when the setting "show the
// complete or failure message" is on: a transfer the user started that
// finishes or fails (once, not for each file inside a folder), and a sync
// folder that falls into a failure state (once per change of state). The
// sync's own file transfers are the folder's business and never notified.
// Main thread.
class TransferNotifier : public QObject
{
    Q_OBJECT

public:
    explicit TransferNotifier(QObject *parent = nullptr);
    ~TransferNotifier() override;

private:
    void taskStateChanged(const NDTaskInfo &task);
    void syncDiskStateChanged(const SyncDisk &disk);
    static bool isOn();

    // The end each task was last told with; a task that runs again is told again.
    QHash<QString, qint32> m_toldTaskState;
    QHash<QString, qint32> m_lastDiskState;
};
