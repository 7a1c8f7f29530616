#include "KRTransferListWindowController.h"

KRTransferListWindowController::KRTransferListWindowController(QWidget *parent) : KRWindowController(parent) {}
