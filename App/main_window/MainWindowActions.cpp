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

MAIN_WINDOW_ANNOUNCED_ACTION(shareLinkAction)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenShareLink)
MAIN_WINDOW_ANNOUNCED_ACTION(goShowFileHistory)
MAIN_WINDOW_ANNOUNCED_ACTION(goShowProperties)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenShowProperties)

MAIN_WINDOW_ANNOUNCED_ACTION(goLock)
MAIN_WINDOW_ANNOUNCED_ACTION(goUnLock)

#undef MAIN_WINDOW_ANNOUNCED_ACTION
