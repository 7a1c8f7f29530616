#pragma once

#include "Entry.h"
#include "NDUserInfo.h"
#include "TaskStats.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// One local editing of a server file, for as long as it lasts: watches the
// scratch copy for saves and sends each back, and keeps the server's lease
// lock while the editor holds the file. Each save is based on the revision
// opened or last sent, so that a lost lock never lets it replace someone
// else's newer version unasked: the user chooses then between a copy beside
// it, overwriting it, or keeping the edit unsent. There is at most one per
// scratch path; it lives on the main thread and deletes itself when both its
// loops have ended. Whichever window opened the file, the loop is this one.
class EditSession : public QObject
{
    Q_OBJECT

public:
    // What the session asks of the window that shows a save going up.
    enum class UploadWindow {
        Show,    // made when there is none, then shown
        Close,   // closed when there is one
    };
    Q_ENUM(UploadWindow)

    struct Setup
    {
        Entry entry;
        QString localPath;
        std::optional<NDUserInfo> user;
        bool lock = false;                // lease the file while it is edited
        std::function<void()> refresh;    // after each lock or unlock answer
        // Shows or closes the window that shows a save going up and offers
        // Save as or retry when it fails; that window follows the upload
        // signals below. The application owns it: the session only says when.
        std::function<void(EditSession *, UploadWindow)> uploadWindow;
    };

    // Starts watching (and leasing, when asked) the path, or hands a running
    // session the new opening.
    static EditSession *start(const Setup &setup);
    static EditSession *forPath(const QString &localPath);
    static QList<EditSession *> all();

    // Paths whose saves have not reached the server yet (user default).
    static QStringList unsentPaths();
    static const char *const UnsentPathsKey;

    ~EditSession() override;

    QString localPath() const { return m_setup.localPath; }
    const Entry &entry() const { return m_setup.entry; }
    std::optional<NDUserInfo> user() const { return m_setup.user; }
    bool isWatching() const { return m_poll.isActive(); }
    bool isLeasing() const { return m_leasing; }
    bool isUploading() const { return !m_uploadTaskId.isEmpty(); }

    // Sends the file now, or right after the upload under way.
    void upload();
    // The revision the next save is based on: the one opened, then the one
    // last sent. The service refuses to let a save replace any other.
    QString parentRev() const { return m_parentRev; }
    // The upload window gave up the transfer under way.
    void cancelUpload();
    // Stops both loops (the application is going away, or a test is done).
    void stop();

Q_SIGNALS:
    // For the upload window: a save went up as this transfer, the transfer
    // moved on, the save was not sent.
    void uploadBegan(const QString &taskId);
    void uploadMoved(const TaskStats &stats);
    void uploadNotSent();

private:
    explicit EditSession(const Setup &setup);

    struct Stamp
    {
        qint64 seconds = -1;
        qint64 nanoseconds = -1;
        qint64 size = -1;
        bool operator==(const Stamp &) const = default;
    };
    static std::optional<Stamp> stampOf(const QString &path);

    // What an upload does with the file on the server.
    enum class Sending {
        Save,        // replaces the revision it is based on, and no other
        Overwrite,   // replaces whatever the server holds (the user said so)
        Copy,        // keeps the server's file and is stored beside it
    };

    void beginLease();
    void poll();
    void renewOrRelease();
    void releaseWhenIdle();
    void sendLock();
    void sendUnlock();
    void startUpload(Sending sending = Sending::Save);
    void taskChanged(const TaskStats &stats);
    void uploadEnded(bool sent, const QString &rev = QString());
    void uploadConflicted();
    void askAboutConflict();
    void leaseFailed();
    void refuseLinkedCopy(const QString &reason);
    void rememberUnsent(bool unsent);
    void endIfDone();
    void askUploadWindow(UploadWindow request);

    Setup m_setup;
    QTimer m_poll;
    QTimer m_lease;
    std::optional<Stamp> m_stamp;
    bool m_leasing = false;
    bool m_probing = false;
    bool m_unlockDue = false;
    QString m_uploadTaskId;
    Sending m_sending = Sending::Save;
    QString m_parentRev;
    bool m_uploadWaiting = false;
    bool m_asking = false;              // the user is asked about a newer version on the server
    bool m_leaseFailureTold = false;
    bool m_linkRefused = false;
};
