#include "KRWindowController.h"

#include <QCloseEvent>
#include <QScreen>

KRWindowController::KRWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {}

void KRWindowController::loadWindow()
{
    if (m_loaded)
        return;
    m_loaded = true;
    windowDidLoad();
}

void KRWindowController::goCloseWindow()
{
    close();
}

void KRWindowController::windowDidLoad()
{
    // A window that set its own size keeps it; the others fit their controls.
    if (!testAttribute(Qt::WA_Resized))
        adjustSize();
    if (const QScreen *screen = this->screen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void KRWindowController::setVisible(bool visible)
{
    // Before the base shows it, so that the controls made while loading show
    // with the window.
    if (visible)
        loadWindow();
    QWidget::setVisible(visible);
}

bool KRWindowController::hideOnUserClose(QCloseEvent *event)
{
    if (!event->spontaneous())
        return false;
    event->ignore();
    hide();
    return true;
}
