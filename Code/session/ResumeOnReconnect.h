#pragma once

#include "NDTaskInfo.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Resumes the stored transfers that did not finish when the network comes
// back after having been lost. It belongs to the session, not to a window:
// while a user is signed in (started with the engines, stopped at logout) it
// hears every change the reachability watch sees, and the session's own
// network check reports here too, so whether transfers resume does not depend
// on which window happens to be open.
//
// Main thread, where the session's watch runs.
class ResumeOnReconnect : public QObject
{
    Q_OBJECT

public:
    static ResumeOnReconnect &shared();

    // A sign-in starts from what the network is now: its own start resumes
    // the stored transfers anyway.
    void start();
    void stop();
    bool isWatching() const { return m_watching; }

    // One check of the network watch: back online after having been offline
    // resumes the stored uploads and downloads that did not finish.
    void networkChanged(bool reachable);
    // Ids of the stored transfers to resume: every state but complete (an
    // instant upload that finished is as done as a complete one).
    static QStringList tasksToResume(const QList<NDTaskInfo> &tasks);
    // Resumes them now.
    void resumeUnfinished();

Q_SIGNALS:
    // The stored transfers that a return of the network resumed.
    void transfersResumed(const QStringList &taskIds);

private:
    ResumeOnReconnect() = default;

    bool m_watching = false;
    int m_reachabilityToken = 0;
    bool m_wentOffline = false;   // lost since the last return
};
