#include "WebLoginWindowController.h"

WebLoginWindowController::WebLoginWindowController(QWidget *parent) : KRWindowController(parent) {}
