#pragma once

#include "Entry.h"
#include "NDUserInfo.h"
#include "TaskStats.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class EditOnLineWindowController;

// One local editing of a server file, for as long as it lasts: watches the
// scratch copy for saves and sends each back, and keeps the server's lease
// lock while the editor holds the file. There is at most one per scratch
// path; it lives on the main thread and deletes itself when both its loops
// have ended.
class EditSession : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        Entry entry;
        QString localPath;
        std::optional<NDUserInfo> user;
        bool lock = false;                // lease the file while it is edited
        std::function<void()> refresh;    // after each lock or unlock answer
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
    bool isWatching() const { return m_poll.isActive(); }
    bool isLeasing() const { return m_leasing; }
    bool isUploading() const { return !m_uploadTaskId.isEmpty(); }

    // Sends the file now, or right after the upload under way.
    void upload();
    // The upload window gave up the transfer under way.
    void cancelUpload();
    // Stops both loops (the application is going away, or a test is done).
    void stop();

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

    void beginLease();
    void poll();
    void renewOrRelease();
    void releaseWhenIdle();
    void sendLock();
    void sendUnlock();
    void startUpload();
    void taskChanged(const TaskStats &stats);
    void uploadEnded(bool sent);
    void rememberUnsent(bool unsent);
    void endIfDone();
    EditOnLineWindowController *uploadWindow();

    Setup m_setup;
    QTimer m_poll;
    QTimer m_lease;
    std::optional<Stamp> m_stamp;
    bool m_leasing = false;
    bool m_probing = false;
    bool m_unlockDue = false;
    QString m_uploadTaskId;
    bool m_uploadWaiting = false;
    QPointer<EditOnLineWindowController> m_uploadWindow;
};
