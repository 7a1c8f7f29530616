#pragma once

#include "NDTaskInfo.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Resumes the stored transfers that did not finish when the network comes
// back after having been lost. It belongs to the session, not to a window:
// the session starts it with the engines and stops it at logout, so whether
// transfers resume does not depend on which window happens to be open.
//
// The network watch reports on the main thread; everything here runs there.
class ResumeOnReconnect : public QObject
{
    Q_OBJECT

public:
    static ResumeOnReconnect &shared();

    // Subscribes to the network watch (once; a second start changes nothing).
    void start();
    void stop();
    bool isWatching() const { return m_token != 0; }

    // The watch's report: back online after having been offline resumes the
    // stored uploads and downloads that did not finish.
    void networkChanged(int status);
    // Ids of the stored transfers to resume: every state but complete.
    static QStringList tasksToResume(const QList<NDTaskInfo> &tasks);

Q_SIGNALS:
    // The stored transfers that a return of the network resumed.
    void transfersResumed(const QStringList &taskIds);

private:
    ResumeOnReconnect() = default;
    void resumeUnfinished();

    int m_token = 0;
    // Lost since the last return; kept across sign-ins like the network itself.
    bool m_wentOffline = false;
};
