/*
 * Gives the window its title when it loads, before the base class's own windowDidLoad() runs.
 */
#include "KRSyncDiskWinodwController.h"

#include "TitledWindow.h"

KRSyncDiskWinodwController::KRSyncDiskWinodwController(QWidget *parent) : KRWindowController(parent) {}

void KRSyncDiskWinodwController::windowDidLoad()
{
    TitledWindow::build(this, QStringLiteral("Local synchronization"));
    KRWindowController::windowDidLoad();
}
