#pragma once

#include "KRWindowController.h"

// The signed-in user's main window.
class WebMainWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit WebMainWindowController(QWidget *parent = nullptr);

    // Restyles the header when the registry fronts the window again.
    void refreshMainHeadView();
    // Loads the signed-in user's data afresh.
    void Refresh();
};
