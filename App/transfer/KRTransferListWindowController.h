#pragma once

#include "KRWindowController.h"

// The transfer list: made at launch and kept hidden by the application
// delegate until the user asks for it. For now a titled, empty window.
class KRTransferListWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit KRTransferListWindowController(QWidget *parent = nullptr);

protected:
    void windowDidLoad() override;
};
