#include "KRTransferListWindowController.h"

#include "TitledWindow.h"

KRTransferListWindowController::KRTransferListWindowController(QWidget *parent) : KRWindowController(parent) {}

void KRTransferListWindowController::windowDidLoad()
{
    TitledWindow::build(this, QStringLiteral("Transfers"));
    KRWindowController::windowDidLoad();
}
