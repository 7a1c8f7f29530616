#pragma once

#include "KRWindowController.h"

// The sign-in window that start-up opens.
class WebLoginWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit WebLoginWindowController(QWidget *parent = nullptr);
};
