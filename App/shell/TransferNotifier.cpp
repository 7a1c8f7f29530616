/*
 * Turns state changes of transfers and sync folders into tray messages. The observers filter what
 * arrives and queue it to the notifier's own thread, where the last state of each task and disk is
 * remembered to keep repeats quiet. What is left goes through TrayNotificationPresenter, which
 * drops messages while no presenter is set.
 */
#include "TransferNotifier.h"

#include "NDConfig.h"
#include "NDTransferDefines.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskStateText.h"

#include <QPointer>

namespace {

using NDUtil::localized;

QString nameOf(const NDTaskInfo &task)
{
    // Empty sections are skipped, so "/docs/" gives "docs"; a path of slashes alone has no name
    // and is shown whole.
    const QString name = task.path().section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    return name.isEmpty() ? task.path() : name;
}

// A file inside a folder transfer, or a sync folder's own file, is part of
// something bigger that is told of as a whole.
bool isUsersOwnTransfer(const NDTaskInfo &task)
{
    const bool direct = task.direction() == NDTransferDirectionUpload || task.direction() == NDTransferDirectionDownload;
    return direct && task.parentTaskId().isEmpty();
}

bool isFailure(qint32 workingState)
{
    return workingState == SyncDiskStateDoneWithFailures || workingState == SyncDiskStateUnavailable;
}

} // namespace

TrayNotificationPresenter &TrayNotificationPresenter::shared()
{
    static TrayNotificationPresenter presenter;
    return presenter;
}

void TrayNotificationPresenter::setPresenter(Presenter presenter)
{
    m_presenter.set(std::move(presenter));
}

void TrayNotificationPresenter::present(const QString &title, const QString &message, Kind kind)
{
    // The call runs on a local copy, so replacing the presenter meanwhile does not disturb it.
    const Presenter presenter = m_presenter.get();
    if (presenter)
        presenter(title, message, kind);
}

TransferNotifier::TransferNotifier(QObject *parent) : QObject(parent)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const QPointer<TransferNotifier> self(this);
    // Both arrive on the main thread as a rule; a folder's state may come from
    // the sync's threads, and the memory of what was told is the main thread's.
    auto onMain = [self](std::function<void(TransferNotifier &)> work) {
        QMetaObject::invokeMethod(
            self.data(), [self, work = std::move(work)] {
                if (self)
                    work(*self);
            },
            Qt::QueuedConnection);
    };
    center.addObserver(Notice::taskStateChanged(), this, [onMain](const Notification &note) {
        if (!note.object.canConvert<NDTaskInfo>())
            return;
        // The task is copied because the queued work runs after this callback has returned.
        const NDTaskInfo task = note.object.value<NDTaskInfo>();
        if (isUsersOwnTransfer(task))
            onMain([task](TransferNotifier &notifier) { notifier.taskStateChanged(task); });
    });
    center.addObserver(SyncDiskNotice::stateChanged(), this, [onMain](const Notification &note) {
        if (!note.object.canConvert<SyncDisk>())
            return;
        const SyncDisk disk = note.object.value<SyncDisk>();
        onMain([disk](TransferNotifier &notifier) { notifier.syncDiskStateChanged(disk); });
    });
}

TransferNotifier::~TransferNotifier()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

bool TransferNotifier::isOn()
{
    // Read when needed: the settings window writes the file, not this object.
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    // A configuration that cannot be read counts as switched off.
    return config && config->isShowStatus();
}

void TransferNotifier::taskStateChanged(const NDTaskInfo &task)
{
    const qint32 state = task.task_state();
    if (state != NDTaskStateComplete && state != NDTaskStateError) {
        // A task that leaves its end state is forgotten, so one that fails, is restarted and fails
        // again is told of twice.
        m_toldTaskState.remove(task.taskId());
        return;
    }
    // The engine announces an end more than once (the row, then the list).
    if (m_toldTaskState.value(task.taskId()) == state)
        return;
    // Recorded before the setting is checked: an end reached while messages are off stays untold
    // if it is announced again after they are switched on.
    m_toldTaskState.insert(task.taskId(), state);
    if (!isOn())
        return;
    const bool upload = task.direction() == NDTransferDirectionUpload;
    if (state == NDTaskStateComplete) {
        TrayNotificationPresenter::shared().present(
            localized(upload ? "Notify_Upload_Finished" : "Notify_Download_Finished"), nameOf(task),
            TrayNotificationPresenter::Kind::Information);
        return;
    }
    TrayNotificationPresenter::shared().present(
        localized(upload ? "Notify_Upload_Failed" : "Notify_Download_Failed"),
        localized("Notify_Failed_Message")
            .arg(nameOf(task), NDUtil::ErrorDescription(task.error_Code(), task.message())),
        TrayNotificationPresenter::Kind::Warning);
}

void TransferNotifier::syncDiskStateChanged(const SyncDisk &disk)
{
    const auto last = m_lastDiskState.constFind(disk.diskId);
    // Must be worked out before the insert below overwrites the old state. A disk seen for the
    // first time counts as changed, so one that starts out failing is told of.
    const bool changed = last == m_lastDiskState.constEnd() || *last != disk.workingState;
    m_lastDiskState.insert(disk.diskId, disk.workingState);
    // Good states were recorded above too, so failing, recovering and failing again gives two
    // messages, while the same failure repeated gives one. isOn() comes last because it reads the
    // configuration, which is needless for changes that are not told.
    if (!changed || !isFailure(disk.workingState) || !isOn())
        return;
    TrayNotificationPresenter::shared().present(
        localized("Notify_Sync_Failed"),
        localized("Notify_Failed_Message").arg(disk.diskName, syncDiskStateText(disk.workingState)),
        TrayNotificationPresenter::Kind::Warning);
}
