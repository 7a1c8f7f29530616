#include "WebMainWindowController.h"

WebMainWindowController::WebMainWindowController(QWidget *parent) : KRWindowController(parent) {}

void WebMainWindowController::refreshMainHeadView() {}

void WebMainWindowController::Refresh() {}
