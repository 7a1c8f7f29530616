// The main window's file actions whose work comes with later changes: each
// is a member of its own name that reports the call and what it acts on, so
// the toolbar, the menus and the tests reach them as they will reach the
// finished actions.
#include "MainWindowController.h"

#define MAIN_WINDOW_ANNOUNCED_ACTION(name)                                                                             \
    void MainWindowController::name(const QList<Entry> &entries)                                                       \
    {                                                                                                                  \
        emptyOperation(QStringLiteral(#name), entries);                                                                \
    }

MAIN_WINDOW_ANNOUNCED_ACTION(goUpload)
MAIN_WINDOW_ANNOUNCED_ACTION(downloadAction)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenDownload)

MAIN_WINDOW_ANNOUNCED_ACTION(deleteAction)
MAIN_WINDOW_ANNOUNCED_ACTION(goDelete)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenDelete)
MAIN_WINDOW_ANNOUNCED_ACTION(goDeleteFileForever)
MAIN_WINDOW_ANNOUNCED_ACTION(goRecoverFileFromDeleted)

MAIN_WINDOW_ANNOUNCED_ACTION(goCreateNewFolder)
MAIN_WINDOW_ANNOUNCED_ACTION(onSingleClickedCreateNewFile)

MAIN_WINDOW_ANNOUNCED_ACTION(previewAction)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenPreview)
MAIN_WINDOW_ANNOUNCED_ACTION(cadFilePreview)
MAIN_WINDOW_ANNOUNCED_ACTION(OWAPreviewFile)
MAIN_WINDOW_ANNOUNCED_ACTION(IBMDocsEditing)

MAIN_WINDOW_ANNOUNCED_ACTION(goCopyMove)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenCopyMove)
MAIN_WINDOW_ANNOUNCED_ACTION(goRename)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenRename)
MAIN_WINDOW_ANNOUNCED_ACTION(goShowFileHistory)
MAIN_WINDOW_ANNOUNCED_ACTION(goShowProperties)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenShowProperties)
MAIN_WINDOW_ANNOUNCED_ACTION(syncDiskQuickCreate)
MAIN_WINDOW_ANNOUNCED_ACTION(immediatelyShowCapacity)

MAIN_WINDOW_ANNOUNCED_ACTION(goLock)
MAIN_WINDOW_ANNOUNCED_ACTION(goUnLock)

MAIN_WINDOW_ANNOUNCED_ACTION(loadSyncDiskData)
MAIN_WINDOW_ANNOUNCED_ACTION(onSingleClickedCreateSyncFolder)

#undef MAIN_WINDOW_ANNOUNCED_ACTION
