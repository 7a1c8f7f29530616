#include "KRSyncDiskWinodwController.h"

KRSyncDiskWinodwController::KRSyncDiskWinodwController(QWidget *parent) : KRWindowController(parent) {}
