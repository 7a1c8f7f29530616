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


MAIN_WINDOW_ANNOUNCED_ACTION(shareLinkAction)
MAIN_WINDOW_ANNOUNCED_ACTION(menuOpenShareLink)

#undef MAIN_WINDOW_ANNOUNCED_ACTION
