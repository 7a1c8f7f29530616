/*
 * Gives the sync folder dialog its title and starting size before the base class's load step runs.
 */
#include "CreateSyncFolderWindowController.h"

#include "WebWindowSupport.h"

CreateSyncFolderWindowController::CreateSyncFolderWindowController(QWidget *parent) : KRWindowController(parent) {}

void CreateSyncFolderWindowController::windowDidLoad()
{
    setWindowTitle(webWindowText("Create Sync Folder"));
    resize(480, 320);
    KRWindowController::windowDidLoad();
}
