#include "EditOnLineWindowController.h"

#include "WebWindowSupport.h"

EditOnLineWindowController::EditOnLineWindowController(QWidget *parent) : KRWindowController(parent) {}

void EditOnLineWindowController::windowDidLoad()
{
    setWindowTitle(webWindowText("Online Editing"));
    resize(480, 320);
    KRWindowController::windowDidLoad();
}
