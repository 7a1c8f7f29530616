/*
 * Sets up stored tasks for a test and reads back what the window and the engine made of them. A
 * Fixture is started once; from then on store() writes rows and signs in again, which is how the
 * rows reach the managers. Posts gathers notifications for as long as it lives, beacons() gives
 * the statistics the service received, and the free functions work on a window's model by row
 * number, where row 0 is the newest task.
 */
#pragma once

#include "../engine/ManagerTestSupport.h"

#include "KRTransferListWindowController.h"
#include "NDNewSeverApi.h"
#include "NDTransferOperation.h"
#include "RefreshModel.h"
#include "TransferListModel.h"

#include <QItemSelectionModel>
#include <QTableView>

// What the transfer-list tests share: the managers signed in against the
// local service, stored task rows, and a recorder of what the list posts.
namespace TransferListTest {

inline NDTaskInfo download(const QString &id, const QString &remote, const QString &target, qint32 state,
                           qint64 size = 4096, qint64 total = 0)
{
    // The record helper knows neither id nor state, so both are set afterwards.
    NDTaskInfo task = EngineTest::downloadRecord(remote, target, size);
    task.setTaskId(id);
    task.setTask_state(state);
    task.setTotal_transferred_bytes(total);
    return task;
}

inline NDTaskInfo upload(const QString &id, const QString &local, const QString &remote, qint32 state,
                         qint64 size = 4096)
{
    // The upload record is made without a size; the default of 4096 or the caller's value is put
    // in below.
    NDTaskInfo task = EngineTest::uploadRecord(local, remote);
    task.setTaskId(id);
    task.setTask_state(state);
    task.setFileSize(size);
    return task;
}

// The "stopTransfer" and "refresh_modal_progress" posts, in order.
class Posts
{
public:
    Posts()
    {
        NotificationCenter &center = NotificationCenter::defaultCenter();
        center.addObserver(QStringLiteral("stopTransfer"), this, [this](const Notification &note) {
            stopped << note.object.value<NDTaskInfo>().taskId();
        });
        center.addObserver(kRefreshModalProgress, this, [this](const Notification &note) {
            reports << note.object.value<RefreshModel>();
        });
    }
    // Both observers capture this, so they must be gone before the two lists are.
    ~Posts() { NotificationCenter::defaultCenter().removeObserver(this); }

    QStringList stopped;
    QList<RefreshModel> reports;
};

// start() creates the recorder that store() dereferences, so it has to succeed first.
struct Fixture
{
    EngineTest::Service service;
    std::unique_ptr<ManagerTest::Recorder> recorder;

    bool start()
    {
        if (!service.start())
            return false;
        // Set before the sign-in, so that statistics requests go to the local service, where
        // beacons() finds them.
        NDNewSeverApi::setStatisticsEndpoint(service.harness.baseUrl() + QStringLiteral("/st.gif"));
        recorder = std::make_unique<ManagerTest::Recorder>();
        return ManagerTest::signInManagers(service.param, *recorder);
    }

    // Stores the rows and has the managers load them, as after a sign-in.
    bool store(const QList<NDTaskInfo> &tasks)
    {
        // Order counts: the last task stored becomes row 0 of the list.
        for (const NDTaskInfo &task : tasks)
            NDTransferOperation::insertTaskInfoToDb(task);
        return ManagerTest::signInManagers(service.param, *recorder);
    }

    QStringList beacons() const
    {
        QStringList labels;
        for (const RecordedRequest &beacon : service.harness.requests(QStringLiteral("/st.gif")))
            labels << beacon.queryItem(QStringLiteral("ac"));
        return labels;
    }
};

inline QString idAt(const KRTransferListWindowController &window, int row)
{
    // A row without a task gives an empty id instead of a null dereference.
    const TransferListModel::RowPtr task = window.model()->rowAt(row);
    return task ? task->task().taskId() : QString();
}

inline QStringList ids(const KRTransferListWindowController &window)
{
    QStringList list;
    for (int row = 0; row < window.model()->rowCount(); ++row)
        list << idAt(window, row);
    return list;
}

inline void select(KRTransferListWindowController &window, const QList<int> &rows)
{
    QItemSelectionModel *selection = window.mTransferTable()->selectionModel();
    // Cleared first, so the given rows replace the old selection and an empty list selects
    // nothing.
    selection->clearSelection();
    for (int row : rows)
        selection->select(window.model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

inline std::optional<qint32> engineState(const QString &taskId)
{
    // An empty result means the engine has no such task, which differs from a task in state 0.
    const std::optional<NDTaskInfo> task = NDTransferManager::getTaskInfo(taskId);
    return task ? std::optional<qint32>(task->task_state()) : std::nullopt;
}

} // namespace TransferListTest
