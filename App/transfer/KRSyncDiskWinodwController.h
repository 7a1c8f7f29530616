#pragma once

#include "KRWindowController.h"

// The sync-folder window, made on first use and kept for the process.
class KRSyncDiskWinodwController : public KRWindowController
{
    Q_OBJECT

public:
    explicit KRSyncDiskWinodwController(QWidget *parent = nullptr);
};
