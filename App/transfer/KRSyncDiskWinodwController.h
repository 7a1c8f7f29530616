#pragma once

#include "KRWindowController.h"

// The sync-folder window, made on first use and kept for the process. For
// now a titled, empty window.
class KRSyncDiskWinodwController : public KRWindowController
{
    Q_OBJECT

public:
    explicit KRSyncDiskWinodwController(QWidget *parent = nullptr);

protected:
    void windowDidLoad() override;
};
