/*
 * Maps a folder's working state to a text key and looks that key up in the current language.
 */
#include "SyncDiskStateText.h"

#include "NDUtilText.h"
#include "SyncDisk.h"

QString syncDiskStateText(qint32 workingState)
{
    const char *key = nullptr;
    switch (workingState) {
    case SyncDiskStateWaiting: key = "Sync_State_Waiting"; break;
    case SyncDiskStateRunning: key = "Sync_State_Running"; break;
    case SyncDiskStatePaused: key = "Sync_State_Paused"; break;
    case SyncDiskStateDone: key = "Sync_State_Done"; break;
    case SyncDiskStateDoneWithFailures: key = "Sync_State_DoneWithFailures"; break;
    case SyncDiskStateUnavailable: key = "Sync_State_Unavailable"; break;
    // Returning here keeps a null key from reaching the lookup below.
    default: return {};
    }
    return NDUtil::getLocalizedStringBy(QString::fromLatin1(key));
}
