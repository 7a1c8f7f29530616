#pragma once

#include <QString>

// Names of the notifications that more than one file posts or observes,
// spelled once here so that posters and observers cannot drift apart by a
// letter. The sync engine's own names are in SyncDiskNotice
// (SyncDiskNotifications.h).
namespace Notice {

// Object: a snapshot (NDTaskInfo) of the task that changed; posted on the
// main thread.
inline QString taskStateChanged() { return QStringLiteral("TASK_STATE_CHANGED"); }
// Object: the record (NDTaskInfo) of the task to stop.
inline QString stopTransfer() { return QStringLiteral("stopTransfer"); }
// Posted on the main thread once every manager has loaded its stored tasks.
inline QString loadTask() { return QStringLiteral("LOADTASK"); }

// Posted before the session forgets the user, so observers still see who
// signed out.
inline QString logout() { return QStringLiteral("Logout"); }
// A window asks for sign-out on the web road.
inline QString webLogout() { return QStringLiteral("webLogoutNotification"); }
inline QString sessionExpires() { return QStringLiteral("SessionExpiresNotification"); }
// userInfo: {"region": the region's address}.
inline QString regionAddressChanged() { return QStringLiteral("KRegionAddressChanged"); }

// The legacy task engine's reports, on the main thread; object: a copy of
// the task's statistics.
inline QString legacyTaskChanged() { return QStringLiteral("task_changed"); }
inline QString legacyTaskFinished() { return QStringLiteral("task_finish"); }

// Object: the SyncDisk. Posted by the database when it stores a folder's
// state, below the sync engine that names it SyncDiskNotice::stateChanged().
inline QString syncDiskStateChanged() { return QStringLiteral("kSYNCDISK_STATE_CHANGED_NOTIFICATION"); }
// Object: the SyncDisk the user paused or started from a window.
inline QString syncDiskPause() { return QStringLiteral("kSYNCDISK_PAUSE_NOTIFICATION"); }
inline QString syncDiskStart() { return QStringLiteral("kSYNCDISK_START_NOTIFICATION"); }
// The sync engine removed local items of a folder.
inline QString syncDiskDeleteFileFinish() { return QStringLiteral("SyncDiskDeleteFileFinish"); }

// The windows' own.
inline QString refreshLoginWebView() { return QStringLiteral("kRefreshLoginWebView"); }
inline QString changeLanguage() { return QStringLiteral("kChangLanguage"); }
inline QString showRemotePath() { return QStringLiteral("com.rodovirara.sync.remotepath"); }

} // namespace Notice
