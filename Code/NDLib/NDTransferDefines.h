#pragma once

#include <QtGlobal>

// Codes shared by the transfer engine, the sync engine, the transfer-task
// table and the transfer windows. The numbers are stored in the databases, so
// they never change.

// Direction of a transfer (`direction` of NDTaskInfo and NDTransferInfo).
enum NDTransferDirection : qint32 {
    NDTransferDirectionUpload = 1,               // file or folder chosen by the user
    NDTransferDirectionDownload = 2,             // file or folder chosen by the user
    NDTransferDirectionReserved = 3,             // has a manager, carried by no request
    NDTransferDirectionFolderDownloadChild = 4,  // item inside a folder download
    NDTransferDirectionFolderUploadChild = 5,    // file inside a folder upload (sub-task store)
    NDTransferDirectionSyncUpload = 6,
    NDTransferDirectionSyncDownload = 7,
};

// Uploads are 1, 5 and 6; every other direction is a download.
constexpr bool NDTransferIsUploadDirection(qint32 direction)
{
    return direction == NDTransferDirectionUpload || direction == NDTransferDirectionFolderUploadChild
        || direction == NDTransferDirectionSyncUpload;
}

// A sync folder's own transfers: 6 and 7.
constexpr bool NDTransferIsSyncDirection(qint32 direction)
{
    return direction == NDTransferDirectionSyncUpload || direction == NDTransferDirectionSyncDownload;
}

// State of a task (`task_state`).
enum NDTaskState : qint32 {
    NDTaskStateIdle = 0,          // new, has not run
    NDTaskStateTransferring = 1,
    NDTaskStatePaused = 2,        // known to the transfer windows, never set by the engine
    NDTaskStateStopped = 3,       // paused by the user, by pausing all, by quitting or by a reload
    NDTaskStateError = 4,         // error_Code and message say why
    NDTaskStateComplete = 5,
    NDTaskStateInstantDone = 6,   // display state: the server already held every block
};

// Error of the last failure (`error_Code`). Besides these, the field may hold
// a server reply's "state" value or an HTTP status. NDUtil::ErrorDescription
// gives their texts.
enum NDTransferErrorCode : qint64 {
    NDTransferErrorNetworkUnavailable = 17091801,
    NDTransferErrorRequestTimeout = 17091802,     // the network retries are spent
    NDTransferErrorPermissionDenied = 17091803,   // HTTP 403
    NDTransferErrorLocalSpace = 17091804,         // a block could not be written locally
    NDTransferErrorRemoteSpace = 17091805,
    NDTransferErrorLocalFileNotFound = 17091806,
    NDTransferErrorRemoteFileNotFound = 17091807, // HTTP 404
    NDTransferErrorOther = 17090001,
};
