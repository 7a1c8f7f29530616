#pragma once

#include "KRWindowController.h"

// The transfer list: made at launch and kept hidden by the application
// delegate until the user asks for it.
class KRTransferListWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit KRTransferListWindowController(QWidget *parent = nullptr);
};
