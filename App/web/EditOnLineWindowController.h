#pragma once

#include "EditSession.h"
#include "Entry.h"
#include "KRWindowController.h"
#include "NDUserInfo.h"
#include "TaskStats.h"

#include <QPointer>

#include <optional>

class QLabel;
class QProgressBar;

// Edits a server file in a local application. The download window fetches
// the file into the scratch folder (or reuses an identical copy) and has the
// core open it into its editing loop (OnlineEditStart, EditSession), which
// sends every save back and holds the lease; then it closes. The loop asks
// for an upload window ("Saving") while a save goes up, which offers Save as
// / retry when that fails.
class EditOnLineWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit EditOnLineWindowController(QWidget *parent = nullptr);
    ~EditOnLineWindowController() override;

    void setEntryModel(const Entry &entry);
    std::optional<Entry> entryModel() const { return m_entry; }
    void setUserInfo(const std::optional<NDUserInfo> &user) { m_user = user; }
    std::optional<NDUserInfo> userInfo() const { return m_user; }
    // Told to refresh its listing after each lock or unlock answer (its slot RefreshMetaListDelegate()).
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    // The server's "file_lock_type"; a true value switches automatic locking on.
    void setAutomaticLocking(const QString &value) { m_automaticLocking = value; }
    QString automaticLocking() const { return m_automaticLocking; }
    bool isAutomaticLockingOn() const;
    void setIsUploadTask(bool upload) { m_isUploadTask = upload; }
    bool isUploadTask() const { return m_isUploadTask; }
    // The upload window follows the session's upload signals.
    void setSession(EditSession *session);
    // Shows or closes the upload window of a session (EditSession::Setup::uploadWindow).
    static void followUploadOf(EditSession *session, EditSession::UploadWindow request);
    void setTaskId(const QString &taskId) { m_taskId = taskId; }
    QString previewTaskId() const { return m_taskId; }
    bool isLocked() const { return m_isLocked; }

    // "Documents/nimbra/tmp" below the home folder, then the remote path; none
    // for a remote path that could leave that folder.
    static std::optional<QString> scratchPathFor(const QString &remotePath);

    // From the session of an upload window.
    void showTaskState(const TaskStats &stats);
    void uploadFailed();

    QLabel *labelTitle() const { return m_labelTitle; }
    QProgressBar *progress() const { return m_progress; }

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void start();
    void openCopy(const QString &path);
    void taskStateDidChanged(const TaskStats &stats);
    void downloadFailed();
    bool readOnly() const;
    void retry();
    void saveAs();
    void giveUpTransfer();
    void doClose();
    QString fileName() const;

    std::optional<Entry> m_entry;
    std::optional<NDUserInfo> m_user;
    QPointer<QObject> m_delegate;
    QPointer<EditSession> m_session;
    QString m_automaticLocking;
    QString m_previewFilePath;
    QString m_taskId;
    bool m_isUploadTask = false;
    bool m_isLocked = false;
    bool m_transferring = false;
    bool m_failureHandled = false;
    bool m_finishHandled = false;
    QLabel *m_labelTitle = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_imageviewLogo = nullptr;
};
